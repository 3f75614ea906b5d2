// What the live subcommands share: frames between the kernel's form and the log's, time stamps, and
// a stop request from Ctrl-C or a termination signal.
#pragma once

#include <linux/can.h>

#include <vector>

#include "candump_log.hpp"
#include "channel.hpp"
#include "message_values.hpp"

namespace vxbus {

canlib::logs::Frame from_can_frame(const can_frame& frame) noexcept;
// A received frame, classic or CAN FD (its length up to 64 and its flags: BRS, ESI, FDF).
canlib::logs::Frame from_received_frame(const canlib::channel::ReceivedFrame& frame) noexcept;
// False for frames that a classic can_frame cannot carry (CAN FD).
bool to_can_frame(const canlib::logs::Frame& frame, can_frame& out) noexcept;
// False for frames that are not CAN FD.
bool to_canfd_frame(const canlib::logs::Frame& frame, canfd_frame& out) noexcept;
// Microseconds, as candump writes them.
canlib::logs::TimeStamp to_time_stamp(canlib::channel::Timestamp time) noexcept;
canlib::logs::TimeStamp now_time_stamp() noexcept;

// The kernel filters that pass only these messages' data frames (--only).
std::vector<can_filter> only_filters(const std::vector<const canlib::logs::MessageInfo*>& messages);

// SIGINT, SIGTERM and SIGHUP ask the running subcommand to stop (it checks stop_requested()).
void install_stop_handlers();
bool stop_requested() noexcept;
// The signal that asked to stop, 0 if none.
int stop_signal() noexcept;

}  // namespace vxbus
