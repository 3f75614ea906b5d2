// The channel state's life and its drop accounting: closing its sockets, the kernel's drop counter.
#include "channel_state.hpp"

#include <linux/sock_diag.h>
#include <unistd.h>

namespace canlib {

using channel::ReceiveResult;

void Channel::State::shut() noexcept
{
    if (bcm >= 0) {
        ::close(bcm);
        bcm = -1;
    }
    if (socket >= 0) {
        ::close(socket);
        socket = -1;
    }
    periodic.clear();
    link_watcher.close();
}

// A frame carries the kernel's drop counter as it was when the frame was queued, so a frame queued
// before a loss carries an older count: only an increase is news.
void Channel::State::account_drops(std::uint32_t counter, ReceiveResult& result)
{
    const std::uint32_t increase = counter - drop_counter;  // unsigned: right across the wrap
    if (increase == 0 || increase > 0x7FFFFFFFu) {
        return;
    }
    drop_counter = counter;
    result.dropped += increase;
    dropped_total.fetch_add(increase, std::memory_order_relaxed);
}

// Frames dropped after the last one queued show on no frame: when the queue is empty, ask the
// counter itself (one getsockopt, only on calls that found nothing).
void Channel::State::refresh_drops(ReceiveResult& result)
{
    std::uint32_t memory_info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory_info;
    if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory_info, &size) == 0 &&
        size >= (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
        account_drops(memory_info[SK_MEMINFO_DROPS], result);
    }
}

}  // namespace canlib
