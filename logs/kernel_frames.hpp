// Frames as the kernel hands them over (can_frame, canfd_frame) in the log library's form, so that
// every live path decodes through the same catalogue look-up as a log does.
#pragma once

#include <linux/can.h>

#include "candump_log.hpp"

namespace canlib::logs {

// A classic frame: extended, remote and error frames by their flag bits; a length code past 8 reads
// the 8 payload bytes.
Frame from_kernel_frame(const can_frame& frame) noexcept;
// A CAN FD frame: its length up to 64 and its flags nibble (BRS, ESI, FDF) as candump writes it.
Frame from_kernel_frame(const canfd_frame& frame) noexcept;

}  // namespace canlib::logs
