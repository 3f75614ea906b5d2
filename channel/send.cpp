// Sending one frame: the result of every write, waits for room in the transmit queue, interface loss.
#include <cerrno>

#include "channel_state.hpp"
#include "waiting.hpp"

namespace canlib {

using channel::Status;
using channel::ReceiveResult;

using channel::Operation;
using channel::detail::Clock;
using channel::detail::deadline_after;
using channel::detail::milliseconds_until;
using channel::detail::sleep_for;
using channel::detail::wait_for;

Status Channel::send(const can_frame& frame, int wait_us)
{
    if (!is_open()) {
        return Status(Operation::send, "", EBADF);
    }
    State& state = *state_;
    const Clock::time_point deadline = deadline_after(wait_us);
    // A qdisc that drops says ENOBUFS but leaves the socket writable: poll would return at once, so
    // such waits are pauses that grow from 50 us to 5 ms.
    std::chrono::microseconds pause{50};
    bool rebound = false;
    for (;;) {
        const ssize_t sent = ::send(state.socket, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(sizeof frame)) {
            return {};
        }
        if (sent >= 0) {
            return Status(Operation::send, state.interface(), EIO, "(short write)");
        }
        const int error_number = errno;
        switch (error_number) {
        case EINTR:
            continue;
        case ENOBUFS:
        case EAGAIN: {
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
                return Status(Operation::send, state.interface(), error_number);
            }
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            if (error_number == EAGAIN) {
                // The socket's send buffer is full: it says when there is room again.
                wait_for(state.socket, POLLOUT, milliseconds_until(deadline, now));
            } else {
                sleep_for(std::min(pause, left));
                pause = std::min(pause * 2, std::chrono::microseconds(5000));
            }
            continue;
        }
        case ENETDOWN:
            state.note_down(error_number);
            return Status(Operation::send, state.interface(), error_number);
        case ENXIO:
        case ENODEV:
            if (state.adopted) {
                return Status(Operation::send, state.interface(), error_number);
            }
            state.note_lost(ENODEV);
            if (state.options.rebind && !rebound && state.rebind()) {
                rebound = true;
                continue;
            }
            return Status(Operation::send, state.interface(), ENODEV);
        default:
            return Status(Operation::send, state.interface(), error_number);
        }
    }
}

}  // namespace canlib
