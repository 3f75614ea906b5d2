// Frame and time conversions, and the stop request of the live subcommands.
#include "bus_frames.hpp"

#include <signal.h>

#include <atomic>
#include <cstring>

#include "kernel_frames.hpp"

namespace vxbus {

namespace {

// Translates CAN frames and times between the kernel's form and the log's, builds kernel filters
// for chosen messages, and keeps the stop request. The conversions towards the kernel return false
// for a frame that the target struct cannot hold. The stop request is one variable: the signal
// handler writes it and the two query functions read it, so it stays 0 until
// install_stop_handlers() has run and a signal arrives.
volatile sig_atomic_t g_stop_signal = 0;

// Only stores the number, since little else is allowed in a signal handler. A later signal
// overwrites an earlier one: SIGINT then SIGTERM leaves SIGTERM.
void request_stop(int signal_number)
{
    g_stop_signal = signal_number;
}

}  // namespace

canlib::logs::Frame from_can_frame(const can_frame& frame) noexcept
{
    return canlib::logs::from_kernel_frame(frame);
}

canlib::logs::Frame from_received_frame(const canlib::channel::ReceivedFrame& frame) noexcept
{
    return frame.is_fd ? canlib::logs::from_kernel_frame(frame.fd_frame) : canlib::logs::from_kernel_frame(frame.frame);
}

bool to_canfd_frame(const canlib::logs::Frame& frame, canfd_frame& out) noexcept
{
    // Cleared before the checks, so a refused frame leaves `out` all zero and the bytes past the
    // length are 0 in an accepted one.
    std::memset(&out, 0, sizeof out);
    if (frame.type != canlib::logs::FrameType::fd || frame.length > CANFD_MAX_DLEN) {
        return false;
    }
    // The flag keeps equal numbers apart: extended 0x123 becomes 0x80000123, standard 0x123 stays
    // 0x123.
    out.can_id = frame.id | (frame.extended ? CAN_EFF_FLAG : 0u);
    out.len = frame.length;
    out.flags = static_cast<std::uint8_t>(frame.fd_flags & 0x0F);
    std::memcpy(out.data, frame.data.data(), frame.length);
    return true;
}

bool to_can_frame(const canlib::logs::Frame& frame, can_frame& out) noexcept
{
    std::memset(&out, 0, sizeof out);
    if (frame.type == canlib::logs::FrameType::fd || frame.length > CAN_MAX_DLEN) {
        return false;
    }
    out.can_id = frame.id;
    if (frame.extended) {
        out.can_id |= CAN_EFF_FLAG;
    }
    if (frame.type == canlib::logs::FrameType::remote) {
        out.can_id |= CAN_RTR_FLAG;
    } else if (frame.type == canlib::logs::FrameType::error) {
        // Assigns the whole word again, which also drops an extended flag set above.
        out.can_id = (frame.id & CAN_ERR_MASK) | CAN_ERR_FLAG;
    }
    out.can_dlc = frame.length;
    // A remote frame keeps its length in can_dlc but carries no payload.
    if (frame.type != canlib::logs::FrameType::remote) {
        std::memcpy(out.data, frame.data.data(), frame.length);
    }
    return true;
}

canlib::logs::TimeStamp to_time_stamp(canlib::channel::Timestamp time) noexcept
{
    const auto since_epoch = time.time_since_epoch().count();  // nanoseconds
    canlib::logs::TimeStamp stamp;
    stamp.seconds = since_epoch / 1000000000;
    auto nanoseconds = since_epoch % 1000000000;
    // Division truncates towards zero, so a time before the epoch leaves a negative remainder. For
    // -1 ns: 0 s and -1 become -1 s and 999999999, cut to 999999000 below.
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        stamp.seconds -= 1;
    }
    // candump prints microseconds; the written digits are the truncated microseconds.
    stamp.nanoseconds = static_cast<std::uint32_t>(nanoseconds / 1000 * 1000);
    stamp.fraction_digits = 6;
    return stamp;
}

canlib::logs::TimeStamp now_time_stamp() noexcept
{
    return to_time_stamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::vector<can_filter> only_filters(const std::vector<const canlib::logs::MessageInfo*>& messages)
{
    std::vector<can_filter> filters;
    for (const auto* message : messages) {
        // frame_id carries CAN_EFF_FLAG for an extended identifier, as can_id does.
        const bool extended = (message->frame_id & CAN_EFF_FLAG) != 0;
        // Both flags are in the mask, so they must match too: for standard 0x123 the mask is
        // 0xC00007FF, which rejects extended 0x123 and remote frames.
        filters.push_back(
            can_filter{message->frame_id, (extended ? CAN_EFF_MASK : CAN_SFF_MASK) | CAN_EFF_FLAG | CAN_RTR_FLAG});
    }
    return filters;
}

void install_stop_handlers()
{
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocking wait returns with EINTR and sees the request
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool stop_requested() noexcept
{
    return g_stop_signal != 0;
}

int stop_signal() noexcept
{
    return g_stop_signal;
}

}  // namespace vxbus
