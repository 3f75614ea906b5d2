// Parsing the control messages of a received frame: SCM_TIMESTAMPNS, SCM_TIMESTAMPING, SO_RXQ_OVFL.
#include "control_messages.hpp"

#include <cstring>

namespace canlib::channel::detail {

namespace {

// Seconds and nanoseconds are joined as durations, so 2 s and 5 ns give 2,000,000,005 ns before
// the conversion to Timestamp.
Timestamp to_timestamp(const timespec& stamp)
{
    return Timestamp(std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec));
}

// Reads one control message's payload; memcpy because CMSG_DATA need not be aligned for the type.
template <typename Value>
Value payload_of(cmsghdr* message)
{
    Value value;
    std::memcpy(&value, CMSG_DATA(message), sizeof value);
    return value;
}

void take_socket_message(cmsghdr* message, ControlMessages& parsed)
{
    switch (message->cmsg_type) {
    case SCM_TIMESTAMPNS:
        parsed.time = to_timestamp(payload_of<timespec>(message));
        break;
    case SCM_TIMESTAMPING: {
        // The kernel's three stamps are software in ts[0], a retired one in ts[1] and raw hardware
        // in ts[2]. A stamp it does not have is zero, so hardware_time stays zero for it.
        const auto stamps = payload_of<scm_timestamping>(message);
        parsed.time = to_timestamp(stamps.ts[0]);
        parsed.hardware_time = std::chrono::seconds(stamps.ts[2].tv_sec) + std::chrono::nanoseconds(stamps.ts[2].tv_nsec);
        break;
    }
    case SO_RXQ_OVFL:
        // Tells a counter that was really delivered from the default zero of drop_counter.
        parsed.has_drop_counter = true;
        parsed.drop_counter = payload_of<std::uint32_t>(message);
        break;
    default:
        break;
    }
}

}  // namespace

ControlMessages parse_control_messages(msghdr& header) noexcept
{
    ControlMessages parsed;
    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr; message = CMSG_NXTHDR(&header, message)) {
        // Type numbers are unique only within one level, so the level is checked first.
        if (message->cmsg_level == SOL_SOCKET) {
            take_socket_message(message, parsed);
        }
    }
    return parsed;
}

}  // namespace canlib::channel::detail
