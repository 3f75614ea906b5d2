// Deadlines and waits of the channel: micro- and millisecond bounds, poll on one descriptor, pauses.
#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace canlib::channel::detail {

using Clock = std::chrono::steady_clock;

// A deadline `timeout_us` from now; negative: none.
inline Clock::time_point deadline_after(int timeout_us)
{
    if (timeout_us < 0) {
        return Clock::time_point::max();
    }
    return Clock::now() + std::chrono::microseconds(timeout_us);
}

// Whole milliseconds left, rounded up so that a wait never ends early; -1 for no deadline.
inline int milliseconds_until(Clock::time_point deadline, Clock::time_point now)
{
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

// Waits for `events` on the descriptor for at most `wait_ms` (-1: no limit); the revents, 0 on time-out.
inline short wait_for(int descriptor, short events, int wait_ms)
{
    pollfd waiting{descriptor, events, 0};
    const int ready = ::poll(&waiting, 1, wait_ms);
    return ready > 0 ? waiting.revents : 0;
}

inline void sleep_for(std::chrono::microseconds pause)
{
    timespec interval{static_cast<time_t>(pause.count() / 1'000'000), static_cast<long>(pause.count() % 1'000'000) * 1000};
    ::nanosleep(&interval, nullptr);
}

}  // namespace canlib::channel::detail
