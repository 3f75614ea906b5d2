// The kernel's frame records in the log library's form.
#include "kernel_frames.hpp"

#include <cstring>

namespace canlib::logs {

Frame from_kernel_frame(const can_frame& frame) noexcept
{
    Frame out;
    const canid_t word = frame.can_id;
    out.extended = (word & CAN_EFF_FLAG) != 0;
    out.id = word & (out.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    out.length = frame.can_dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : frame.can_dlc;
    if ((word & CAN_ERR_FLAG) != 0) {
        out.type = FrameType::error;
        out.id = word & CAN_ERR_MASK;
        out.extended = true;
    } else if ((word & CAN_RTR_FLAG) != 0) {
        out.type = FrameType::remote;
        return out;
    }
    std::memcpy(out.data.data(), frame.data, out.length);
    return out;
}

Frame from_kernel_frame(const canfd_frame& frame) noexcept
{
    Frame out;
    out.type = FrameType::fd;
    out.extended = (frame.can_id & CAN_EFF_FLAG) != 0;
    out.id = frame.can_id & (out.extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    // The log's nibble, as candump writes it: 1 BRS, 2 ESI, 4 FDF (set by newer kernels).
    out.fd_flags = static_cast<std::uint8_t>(frame.flags & 0x0F);
    out.length = frame.len > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : frame.len;
    std::memcpy(out.data.data(), frame.data, out.length);
    return out;
}

}  // namespace canlib::logs
