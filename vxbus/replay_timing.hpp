// When a replayed frame goes: its log time after the first frame's, divided by the speed, in
// checked arithmetic, so that no time stamp or speed can overflow the computation.
#pragma once

#include <cstdint>
#include <optional>

#include "candump_log.hpp"

namespace vxbus {

// Nanoseconds after the first frame at which a frame stamped `at` goes at `speed` (finite, above
// 0); 0 for a frame stamped before the first (several interfaces merged out of order). nullopt when
// the offset exceeds the longest duration the tool handles (a year): such a log cannot be replayed.
std::optional<std::int64_t> replay_offset(const canlib::logs::TimeStamp& first, const canlib::logs::TimeStamp& at,
                                          double speed);

}  // namespace vxbus
