// Cyclic transmit by the kernel's broadcast manager (CAN_BCM): one socket per channel, connected to
// the interface, one TX_SETUP per message; started again on a new socket after a rebind.
#include <linux/can/bcm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel_state.hpp"

namespace canlib {

using channel::Operation;
using channel::Status;
using channel::detail::PeriodicMessage;

// Opens the socket into bcm and ties it to one interface, so that write_bcm can send its requests
// without an address. On success bcm holds the new descriptor; on either failure it is negative,
// which the other methods read as "not open". A socket already held in bcm must be closed first,
// as restart_periodic does, or its descriptor leaks.
Status Channel::State::open_bcm(int index)
{
    bcm = ::socket(PF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_BCM);
    if (bcm < 0) {
        return Status(Operation::periodic, interface(), errno, "socket CAN_BCM");
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index;
    if (::connect(bcm, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, since close may overwrite errno.
        const int error_number = errno;
        ::close(bcm);
        bcm = -1;
        return Status(Operation::periodic, interface(), error_number, "connect CAN_BCM");
    }
    return {};
}

// Sends one request on the connected socket. The callers hold periodic_mutex, so bcm can't be
// replaced during the write.
Status Channel::State::write_bcm(std::uint32_t opcode, std::uint32_t flags, const can_frame& frame,
                                 std::chrono::microseconds period, const char* what)
{
    // One request: the head, then (but for a delete) one frame.
    bcm_msg_head head{};
    head.opcode = opcode;
    head.flags = flags;
    head.can_id = frame.can_id;
    // The period is split into seconds and microseconds: 1,500,000 us gives tv_sec 1 and tv_usec
    // 500,000. The count and ival1 stay zero, so the kernel repeats at ival2 from the start,
    // without end.
    head.ival2.tv_sec = static_cast<decltype(head.ival2.tv_sec)>(period.count() / 1'000'000);
    head.ival2.tv_usec = static_cast<decltype(head.ival2.tv_usec)>(period.count() % 1'000'000);
    head.nframes = opcode == TX_DELETE ? 0 : 1;
    alignas(can_frame) unsigned char request[sizeof head + sizeof frame];
    std::memcpy(request, &head, sizeof head);
    std::memcpy(request + sizeof head, &frame, sizeof frame);
    const std::size_t size = opcode == TX_DELETE ? sizeof head : sizeof request;
    if (::write(bcm, request, size) != static_cast<ssize_t>(size)) {
        return Status(Operation::periodic, interface(), errno, what);
    }
    return {};
}

// After a rebind the old broadcast manager socket is tied to the vanished interface: start the
// cyclic messages again on a new one (link_mutex held).
Status Channel::State::restart_periodic(int index)
{
    // Taken while link_mutex is already held, so code that holds periodic_mutex must not wait for
    // link_mutex, or the two could deadlock.
    std::lock_guard<std::mutex> lock(periodic_mutex);
    // No socket means there is no running cycle to carry over.
    if (bcm < 0) {
        return {};
    }
    ::close(bcm);
    bcm = -1;
    if (Status status = open_bcm(index); !status) {
        return status;
    }
    Status first_failure;
    for (const PeriodicMessage& message : periodic) {
        const Status status =
            write_bcm(TX_SETUP, SETTIMER | STARTTIMER | TX_CP_CAN_ID, message.frame, message.period, "TX_SETUP");
        // A status is true while it is ok, so this keeps only the first failure; the loop still
        // tries the remaining messages.
        if (!status && first_failure) {
            first_failure = status;
        }
    }
    return first_failure;
}

namespace {

// Compares the whole can_id, flag bits included: standard 0x123 and extended 0x123 (with
// CAN_EFF_FLAG) are two different messages.
auto find_periodic(std::vector<PeriodicMessage>& periodic, canid_t can_id)
{
    return std::find_if(periodic.begin(), periodic.end(),
                        [&](const PeriodicMessage& message) { return message.frame.can_id == can_id; });
}

}  // namespace

Status Channel::start_periodic(const can_frame& frame, std::chrono::microseconds period)
{
    if (!is_open()) {
        return Status(Operation::periodic, "", EBADF);
    }
    State& state = *state_;
    if (period.count() <= 0) {
        return Status(Operation::periodic, state.interface(), EINVAL, "(period)");
    }
    if (state.adopted) {
        return Status(Operation::periodic, state.interface(), EOPNOTSUPP);
    }
    std::lock_guard<std::mutex> lock(state.periodic_mutex);
    // The socket is opened by the first start, not with the channel. An index of 0 means the
    // lookup failed, and ENODEV is reported unless lookup put another reason in error_number.
    if (state.bcm < 0) {
        int error_number = ENODEV;
        const int index = state.lookup(error_number);
        if (index == 0) {
            return Status(Operation::periodic, state.interface(), error_number);
        }
        if (Status status = state.open_bcm(index); !status) {
            return status;
        }
    }
    // The iterator stays valid until it is used below, because the mutex is held and nothing
    // changes the vector in between.
    auto known = find_periodic(state.periodic, frame.can_id);
    if (Status status = state.write_bcm(TX_SETUP, SETTIMER | STARTTIMER | TX_CP_CAN_ID, frame, period, "TX_SETUP"); !status) {
        return status;
    }
    // Recorded only after the kernel took the request, so a restart repeats accepted messages
    // only. Starting a known can_id again replaces its frame and period, which keeps one entry per
    // can_id.
    if (known != state.periodic.end()) {
        *known = PeriodicMessage{frame, period};
    } else {
        state.periodic.push_back(PeriodicMessage{frame, period});
    }
    return {};
}

Status Channel::update_periodic(const can_frame& frame)
{
    if (!is_open()) {
        return Status(Operation::periodic, "", EBADF);
    }
    State& state = *state_;
    std::lock_guard<std::mutex> lock(state.periodic_mutex);
    auto known = find_periodic(state.periodic, frame.can_id);
    if (known == state.periodic.end() || state.bcm < 0) {
        return Status(Operation::periodic, state.interface(), ENOENT, "update of a message not started");
    }
    // No SETTIMER or STARTTIMER: the kernel swaps the content and keeps the running cycle.
    if (Status status = state.write_bcm(TX_SETUP, TX_CP_CAN_ID, frame, known->period, "TX_SETUP"); !status) {
        return status;
    }
    // Stored so that a restart after a rebind sends the new content; a refused update leaves the
    // old frame in place.
    known->frame = frame;
    return {};
}

Status Channel::stop_periodic(canid_t can_id)
{
    if (!is_open()) {
        return Status(Operation::periodic, "", EBADF);
    }
    State& state = *state_;
    std::lock_guard<std::mutex> lock(state.periodic_mutex);
    auto known = find_periodic(state.periodic, can_id);
    if (known == state.periodic.end() || state.bcm < 0) {
        return Status(Operation::periodic, state.interface(), ENOENT, "stop of a message not started");
    }
    // Only the can_id matters here: write_bcm copies it into the head, and a delete sends the head
    // alone.
    can_frame frame{};
    frame.can_id = can_id;
    const Status status = state.write_bcm(TX_DELETE, 0, frame, std::chrono::microseconds(0), "TX_DELETE");
    // Forgotten even when the delete fails, so that no restart brings the message back; a second
    // stop then gives ENOENT.
    state.periodic.erase(known);
    return status;
}

}  // namespace canlib
