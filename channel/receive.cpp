// Receiving: the batched receive (one recvmmsg into storage made at open, time stamps and drop
// counts from each frame's control messages), its waits and errors, and the handler-driven loops.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel_state.hpp"
#include "control_messages.hpp"
#include "waiting.hpp"

namespace canlib {

using channel::InterfaceState;
using channel::Operation;
using channel::ReceiveResult;
using channel::Status;
using channel::detail::Clock;
using channel::detail::kControlSize;

ReceiveResult Channel::receive_batch(ReceivedFrame* frames, std::size_t capacity, int timeout_us)
{
    if (!is_open()) {
        ReceiveResult result;
        result.status = Status(Operation::receive, "", EBADF);
        return result;
    }
    State& state = *state_;
    state.delivered_events = 0;
    const ReceiveResult result = state.receive_batch(frames, capacity, timeout_us);
    // Every receive tells the interface handler, so that loops over batches hear of the changes too.
    state.tell_interface_events();
    return result;
}

ReceiveResult Channel::State::receive_batch(ReceivedFrame* into, std::size_t capacity, int timeout_us)
{
    ReceiveResult result;
    if (into == nullptr) {
        into = frames.data();
        capacity = frames.size();
    }
    // Never more than the channel's own message headers, however large the caller's storage.
    capacity = std::min(capacity, frames.size());
    result.frames = into;
    if (capacity == 0) {
        return result;
    }
    const Clock::time_point deadline = channel::detail::deadline_after(timeout_us);
    short last_wake = 0;  // what the last wait returned for
    for (;;) {
        take_events(result);
        watch_interface(result);
        if (link.load() != InterfaceState::lost && read_batch(into, capacity, last_wake, result)) {
            return result;
        }
        if (!wait_for_frames(deadline, last_wake, result)) {
            return result;
        }
    }
}

// One recvmmsg of what is queued; true when the receive is over (frames, or a failure, in result).
bool Channel::State::read_batch(ReceivedFrame* into, std::size_t capacity, short last_wake, ReceiveResult& result)
{
    for (std::size_t i = 0; i < capacity; ++i) {
        vectors[i].iov_base = &into[i].frame;
        messages[i].msg_hdr.msg_controllen = kControlSize;
        messages[i].msg_hdr.msg_flags = 0;
    }
    const int got = ::recvmmsg(socket, messages.data(), static_cast<unsigned>(capacity), MSG_DONTWAIT, nullptr);
    if (got > 0) {
        keep_whole_records(into, static_cast<std::size_t>(got), result);
        seen_traffic();
        take_events(result);
        return true;
    }
    if (got < 0 && take_receive_error(errno, result)) {
        return true;
    }
    if ((last_wake & (POLLHUP | POLLNVAL)) != 0) {
        // Woken for a hang-up or a closed descriptor with nothing to read: waiting again would
        // return at once, over and over.
        result.status = Status(Operation::receive, interface(), (last_wake & POLLNVAL) != 0 ? EBADF : EPIPE);
        return true;
    }
    return false;
}

// Takes each datagram's time stamps and drop counter, and moves the whole frame records together
// at the front; the rest are counted as malformed.
void Channel::State::keep_whole_records(ReceivedFrame* into, std::size_t received, ReceiveResult& result)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < received; ++i) {
        const mmsghdr& message = messages[i];
        const channel::detail::ControlMessages carried = channel::detail::parse_control_messages(messages[i].msg_hdr);
        if (carried.has_drop_counter) {
            account_drops(carried.drop_counter, result);
        }
        if (message.msg_len == 0 && empty_read_is_hang_up) {
            // End of stream (a frame is never empty): the peer of an adopted socket hung up.
            result.status = Status(Operation::receive, interface(), EPIPE);
            break;
        }
        const RecordKind kind = record_kind(message);
        if (kind == RecordKind::malformed) {
            ++result.malformed;
            continue;
        }
        ReceivedFrame& frame = into[kept];
        if (kept != i) {
            std::memcpy(&frame.fd_frame, &into[i].fd_frame, message.msg_len);
        }
        frame.is_fd = kind == RecordKind::fd;
        frame.time = carried.time;
        frame.hardware_time = carried.hardware_time;
        count_controller_overflow(frame, result);
        ++kept;
    }
    result.count = kept;
}

// A classic record, an FD record where FD frames are on, or neither. A longer datagram arrives cut
// to the storage's size and flagged as truncated.
Channel::State::RecordKind Channel::State::record_kind(const mmsghdr& message) const
{
    if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0) {
        return RecordKind::malformed;
    }
    if (message.msg_len == CAN_MTU) {
        return RecordKind::classic;
    }
    return message.msg_len == CANFD_MTU && fd_socket ? RecordKind::fd : RecordKind::malformed;
}

// An error frame that says the controller lost frames: they never reached the socket, so they show
// in no drop counter; count them beside it.
void Channel::State::count_controller_overflow(const ReceivedFrame& frame, ReceiveResult& result)
{
    if (channel::detail::is_controller_overflow(frame)) {
        ++result.controller_overflows;
        controller_overflows_total.fetch_add(1, std::memory_order_relaxed);
    }
}

// A failed recvmmsg: true when it ends the receive (interface down or gone, or another failure),
// false when the queue was merely empty.
bool Channel::State::take_receive_error(int error_number, ReceiveResult& result)
{
    if (error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR) {
        return false;
    }
    if (error_number == ENETDOWN) {
        note_down(error_number);
        take_events(result);
        result.status = Status(Operation::interface, interface(), error_number);
        return true;
    }
    if (error_number == ENODEV) {
        note_lost(error_number);
        if (options.rebind) {
            check_due();
            rebind();
        }
        take_events(result);
        if (link.load() == InterfaceState::lost) {
            result.status = Status(Operation::interface, interface(), error_number);
        }
        return true;
    }
    result.status = Status(Operation::receive, interface(), error_number);
    return true;
}

// Nothing queued: waits, in slices while the interface is away so that its return is seen. False
// when the deadline has passed (the result then says how the interface is).
bool Channel::State::wait_for_frames(Clock::time_point deadline, short& last_wake, ReceiveResult& result)
{
    const Clock::time_point now = Clock::now();
    if (now >= deadline && link_watcher.is_open() && link.load() == InterfaceState::up) {
        // Nothing queued and no more waiting: what the notifications say is news now (an event
        // loop that polls link_handle() calls receive(0) for it). Before a wait there is no need:
        // pending notifications end the wait at once.
        take_link_events(result);
        if (link.load() != InterfaceState::up) {
            return true;
        }
    }
    if (now >= deadline) {
        finish_at_deadline(result);
        return false;
    }
    int wait_ms = channel::detail::milliseconds_until(deadline, now);
    const bool notified = link_watcher.is_open();
    if (link.load() != InterfaceState::up && !adopted && (!notified || retry_due())) {
        const int slice = static_cast<int>(channel::detail::kInterfaceCheckInterval.count());
        wait_ms = wait_ms < 0 ? slice : std::min(wait_ms, slice);
    }
    if (notified) {
        // Frames (unless the socket is unbound) or news of the link, whichever comes first.
        pollfd waiting[2] = {{link_watcher.native_handle(), POLLIN, 0}, {socket, POLLIN, 0}};
        const nfds_t count = link.load() == InterfaceState::lost ? 1 : 2;
        const bool woken = ::poll(waiting, count, wait_ms) > 0;
        link_news = woken && waiting[0].revents != 0;
        last_wake = woken && count == 2 ? waiting[1].revents : 0;
    } else if (link.load() == InterfaceState::lost) {
        // An unbound socket never becomes readable; only the clock matters.
        channel::detail::sleep_for(std::chrono::milliseconds(wait_ms));
    } else {
        last_wake = channel::detail::wait_for(socket, POLLIN, wait_ms);
    }
    return true;
}

void Channel::State::finish_at_deadline(ReceiveResult& result)
{
    refresh_drops(result);
    const InterfaceState state = link.load();
    if (state == InterfaceState::lost) {
        result.status = Status(Operation::interface, interface(), ENODEV);
    } else if (state == InterfaceState::down) {
        result.status = Status(Operation::interface, interface(), ENETDOWN);
    }
}

ReceiveResult Channel::receive(int timeout_us)
{
    ReceiveResult result = receive_batch(nullptr, 0, timeout_us);
    if (!is_open()) {
        return result;
    }
    dispatch(result.frames, result.count);
    return result;
}

Status Channel::run(const std::atomic<bool>& running, int slice_us)
{
    while (running.load()) {
        const ReceiveResult result = receive(slice_us);
        if (!result.status && result.status.operation() != Operation::interface) {
            return result.status;
        }
    }
    return {};
}

}  // namespace canlib
