// Sending one frame, classic or CAN FD: the result of every write, waits for room in the transmit
// queue, interface loss, and FD frames an interface cannot carry.
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "channel_state.hpp"
#include "waiting.hpp"

namespace canlib {

using channel::Operation;
using channel::Status;
using channel::detail::Clock;
using channel::detail::SendStep;

Status Channel::send(const can_frame& frame, int wait_us)
{
    if (!is_open()) {
        return Status(Operation::send, "", EBADF);
    }
    return state_->send_record(&frame, sizeof frame, wait_us, nullptr);
}

Status Channel::send(const canfd_frame& frame, int wait_us)
{
    static constexpr const char* kWhat = "CAN FD frame";
    if (!is_open()) {
        return Status(Operation::send, "", EBADF, kWhat);
    }
    State& state = *state_;
    if (frame.len > CANFD_MAX_DLEN) {
        return Status(Operation::send, state.interface(), EINVAL, "CAN FD frame (length over 64)");
    }
    if (!state.fd_socket) {
        return Status(Operation::send, state.interface(), EOPNOTSUPP, "CAN FD frame (CAN FD is off for this channel)");
    }
    Status status = state.send_record(&frame, sizeof frame, wait_us, kWhat);
    // The kernel refuses an FD frame on a classic interface with EINVAL: say why.
    if (status.error_number() == EINVAL && !state.adopted && state.interface_mtu() < static_cast<int>(CANFD_MTU)) {
        return Status(Operation::send, state.interface(), EMSGSIZE,
                      "CAN FD frame (the interface's MTU carries classic frames only)");
    }
    return status;
}

bool Channel::carries_fd() const noexcept
{
    if (!is_open() || !state_->fd_socket) {
        return false;
    }
    return state_->adopted || state_->interface_mtu() >= static_cast<int>(CANFD_MTU);
}

int Channel::State::interface_mtu() const
{
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
    return ::ioctl(socket, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : 0;
}

// Writes one frame record; `what` names it in the status ("CAN FD frame"), or nullptr for classic.
Status Channel::State::send_record(const void* record, std::size_t size, int wait_us, const char* what)
{
    const Clock::time_point deadline = channel::detail::deadline_after(wait_us);
    // A qdisc that drops says ENOBUFS but leaves the socket writable: poll would return at once, so
    // such waits are pauses that grow from 50 us to 5 ms.
    std::chrono::microseconds pause{50};
    bool rebound = false;
    for (;;) {
        const ssize_t sent = ::send(socket, record, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(size)) {
            return {};
        }
        if (sent >= 0) {
            return Status(Operation::send, interface(), EIO, what != nullptr ? what : "(short write)");
        }
        int error_number = errno;
        switch (send_failed(error_number, deadline, pause, rebound)) {
        case SendStep::again:
            continue;
        case SendStep::rebound:
            rebound = true;
            continue;
        case SendStep::report:
            return Status(Operation::send, interface(), error_number, what);
        }
    }
}

// One failed write: wait for room and try again, bind again after a loss, or report (error_number
// then holds the reason to report).
SendStep Channel::State::send_failed(int& error_number, Clock::time_point deadline, std::chrono::microseconds& pause,
                                     bool rebound)
{
    if (error_number == EINTR) {
        return SendStep::again;
    }
    if (error_number == ENOBUFS || error_number == EAGAIN) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return SendStep::report;
        }
        if (error_number == EAGAIN) {
            // The socket's send buffer is full: it says when there is room again.
            channel::detail::wait_for(socket, POLLOUT, channel::detail::milliseconds_until(deadline, now));
        } else {
            channel::detail::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::microseconds>(deadline - now)));
            pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
        return SendStep::again;
    }
    if (error_number == ENETDOWN) {
        note_down(error_number);
        return SendStep::report;
    }
    if ((error_number == ENXIO || error_number == ENODEV) && !adopted) {
        note_lost(ENODEV);
        error_number = ENODEV;
        if (options.rebind && !rebound && rebind()) {
            return SendStep::rebound;
        }
    }
    return SendStep::report;
}

}  // namespace canlib
