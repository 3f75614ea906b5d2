// Replay offsets without overflow.
#include "replay_timing.hpp"

#include "option_values.hpp"

namespace vxbus {

std::optional<std::int64_t> replay_offset(const canlib::logs::TimeStamp& first, const canlib::logs::TimeStamp& at,
                                          double speed)
{
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(at.seconds, first.seconds, &seconds)) {
        return std::nullopt;
    }
    // As a double: the range check comes before any conversion back to an integer, and a double
    // keeps nanoseconds exactly over any span shorter than a hundred days.
    const double log_offset = static_cast<double>(seconds) * 1e9 +
                              (static_cast<double>(at.nanoseconds) - static_cast<double>(first.nanoseconds));
    if (log_offset <= 0) {
        return 0;
    }
    const double wall_offset = log_offset / speed;
    if (!(wall_offset <= static_cast<double>(kLongestDuration.count()))) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(wall_offset);
}

}  // namespace vxbus
