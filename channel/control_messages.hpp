// The control messages a received frame carries: its kernel and hardware time stamps and the
// socket's drop counter, and the room one frame's messages take.
#pragma once

#include <linux/net_tstamp.h>
#include <sys/socket.h>
#include <time.h>

#include <linux/errqueue.h>  // after time.h: it needs struct timespec

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "channel.hpp"

namespace canlib::channel::detail {

// Room for every control message a frame can carry: one time stamp form and the drop counter.
inline constexpr std::size_t kControlSize =
    CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t));

struct ControlMessages {
    Timestamp time{};                                // zero when time stamps are off
    std::chrono::nanoseconds hardware_time{0};       // zero without hardware stamps
    bool has_drop_counter = false;
    std::uint32_t drop_counter = 0;                  // the kernel's count when the frame was queued
};

// Reads the time stamps and the drop counter of one received datagram.
ControlMessages parse_control_messages(msghdr& header) noexcept;

}  // namespace canlib::channel::detail
