// Opening a channel: the raw socket and its options, an adopted descriptor, the receive storage,
// closing, and what a channel tells about itself.
#include <fcntl.h>
#include <linux/can/raw.h>
#include <linux/net_tstamp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "channel_state.hpp"
#include "control_messages.hpp"

namespace canlib {

using channel::BusStatus;
using channel::InterfaceState;
using channel::Operation;
using channel::ReceivedFrame;
using channel::Status;
using channel::detail::kControlSize;

// The special members are defaulted here, where State is a complete type, because destroying or
// replacing state_ needs its definition. A moved-from channel has no state left and so reads as
// closed.
Channel::Channel() noexcept = default;
Channel::~Channel() = default;
Channel::Channel(Channel&& other) noexcept = default;
Channel& Channel::operator=(Channel&& other) noexcept = default;

namespace {

// The option's length is the size of the argument's type, so callers must pass the type the kernel
// expects: a literal 1 goes as an int. On failure errno is still the call's own and must be read
// before anything else runs.
template <typename Value>
bool set_option(int descriptor, int level, int name, const Value& value)
{
    return ::setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

// Sizes the four arrays alike and links them by index. The messages hold raw pointers into vectors
// and control, so resizing either later would leave them dangling. iov_base and msg_controllen
// stay zero here.
void prepare_receive_storage(Channel::Options& options, std::vector<ReceivedFrame>& frames, std::vector<mmsghdr>& messages,
                             std::vector<iovec>& vectors, std::vector<unsigned char>& control)
{
    // recvmmsg takes at most UIO_MAXIOV (1024) messages a call.
    const std::size_t batch = std::min<std::size_t>(std::max<std::size_t>(options.batch_size, 1), 1024);
    // The clamped value goes back into the options so that it agrees with the arrays: 0 becomes 1,
    // and 5000 becomes 1024.
    options.batch_size = batch;
    frames.assign(batch, ReceivedFrame{});
    messages.assign(batch, mmsghdr{});
    vectors.assign(batch, iovec{});
    control.assign(batch * kControlSize, 0);
    for (std::size_t i = 0; i < batch; ++i) {
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        // Each message gets its own slice of control, message 2 starting at 2 * kControlSize, so
        // one frame's stamps cannot overwrite another's.
        messages[i].msg_hdr.msg_control = control.data() + i * kControlSize;
        vectors[i].iov_len = sizeof(canfd_frame);  // either record; a longer datagram is flagged MSG_TRUNC
    }
}

// The options that any socket takes: time stamps and the drop counter.
Status set_common_options(int descriptor, std::string_view name, const Channel::Options& options)
{
    switch (options.timestamps) {
    case channel::Timestamps::none:
        break;
    case channel::Timestamps::software:
        if (!set_option(descriptor, SOL_SOCKET, SO_TIMESTAMPNS, 1)) {
            return Status(Operation::set_option, name, errno, "SO_TIMESTAMPNS");
        }
        break;
    case channel::Timestamps::hardware: {
        // The two RX flags ask for stamps to be made, the other two for them to be reported.
        // Software stamps are included because parse_control_messages takes time from them and
        // only hardware_time from the device.
        const int flags = SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                          SOF_TIMESTAMPING_SOFTWARE;
        if (!set_option(descriptor, SOL_SOCKET, SO_TIMESTAMPING, flags)) {
            return Status(Operation::set_option, name, errno, "SO_TIMESTAMPING");
        }
        break;
    }
    }
    if (!set_option(descriptor, SOL_SOCKET, SO_RXQ_OVFL, 1)) {
        return Status(Operation::set_option, name, errno, "SO_RXQ_OVFL");
    }
    return {};
}

// Reads the size back because the kernel doubles a requested value and may cap it: 65536 asked for
// within the limit reads as 131072. Zero is returned when the query fails.
int granted_receive_buffer(int descriptor)
{
    int granted = 0;
    socklen_t size = sizeof granted;
    ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    return granted;
}

}  // namespace

Status Channel::open(std::string_view interface_name, const Options& options)
{
    // The old socket goes first, so a failed open leaves the channel closed and not on its former
    // interface.
    close();
    // The new state is built apart from state_. An early return therefore leaves the handlers set
    // so far in place.
    auto state = std::make_unique<State>();
    if (interface_name.size() >= sizeof state->name) {
        // It would not fit ifr_name with its terminating zero; a cut name could be another interface.
        return Status(Operation::open, interface_name, ENAMETOOLONG);
    }
    if (interface_name.empty()) {
        return Status(Operation::lookup, interface_name, ENODEV);
    }
    std::memcpy(state->name, interface_name.data(), interface_name.size());
    state->options = options;
    const std::string_view name = state->interface();

    const int type = SOCK_RAW | SOCK_CLOEXEC | (options.non_blocking ? SOCK_NONBLOCK : 0);
    state->socket = ::socket(PF_CAN, type, CAN_RAW);
    if (state->socket < 0) {
        return Status(Operation::open, name, errno, "socket CAN_RAW");
    }
    const int descriptor = state->socket;

    // lookup writes the error only when its ioctl fails, so the preset value covers an index of 0
    // without one.
    int error_number = ENODEV;
    const int index = state->lookup(error_number);
    if (index == 0) {
        // Binding to index 0 would listen on every CAN interface.
        return Status(Operation::lookup, name, error_number);
    }
    // The filters and the options below are set before bind_to. An unbound CAN_RAW socket receives
    // nothing, so no frame can be queued under the default filter or without its time stamp.
    if (Status status = state->install_filters(); !status) {
        return status;
    }
    // Error frames have a mask of their own: the identifier filters above do not select them.
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, options.error_classes)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_ERR_FILTER");
    }
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_LOOPBACK, options.loopback ? 1 : 0)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_LOOPBACK");
    }
    // Loopback lets other sockets on this host see the frames sent here; this option adds the
    // sending socket itself, and has no effect while loopback is off.
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, options.receive_own ? 1 : 0)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_RECV_OWN_MSGS");
    }
    // On every raw socket where asked, whatever the MTU now: the kernel passes a classic interface's
    // frames as ever, and an MTU raised while the interface was down brings FD frames without a reopen.
    if (options.fd_frames && !set_option(descriptor, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, 1)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_FD_FRAMES");
    }
    state->fd_socket = options.fd_frames;
    // Zero or a negative size keeps the system's default buffer.
    if (options.receive_buffer_bytes > 0) {
        // SO_RCVBUFFORCE passes net.core.rmem_max but needs CAP_NET_ADMIN; SO_RCVBUF is capped by it.
        if (!set_option(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, options.receive_buffer_bytes) &&
            !set_option(descriptor, SOL_SOCKET, SO_RCVBUF, options.receive_buffer_bytes)) {
            return Status(Operation::set_option, name, errno, "SO_RCVBUF");
        }
    }
    if (Status status = set_common_options(descriptor, name, options); !status) {
        return status;
    }
    if (Status status = state->bind_to(index); !status) {
        return status;
    }
    // check_up compares later lookups with this index to tell the same interface come up again
    // from a new one of the same name.
    state->bound_index = index;
    // Subscribed after binding: a change from here on is an event. Without rtnetlink the watcher
    // stays closed and the channel looks the name up while the interface is away.
    state->link_watcher.open(name);
    state->receive_buffer = granted_receive_buffer(descriptor);
    // Read after the watcher is opened, so a change in between is not missed. An interface that is
    // down can still be bound: open succeeds and the state starts as down, with no went_down
    // event.
    state->link.store(state->is_up() ? channel::InterfaceState::up : channel::InterfaceState::down);
    prepare_receive_storage(state->options, state->frames, state->messages, state->vectors, state->control);
    // Handlers move over only once nothing can fail any more.
    if (state_) {
        state->handlers = std::move(state_->handlers);
    }
    state_ = std::move(state);
    return {};
}

// Takes over a descriptor made elsewhere, which need not be a CAN socket. Nothing is looked up,
// bound or watched, and marking it adopted turns off watch_interface, rebind and controller.
Status Channel::adopt(int descriptor, std::string_view label, const Options& options)
{
    close();
    if (descriptor < 0) {
        return Status(Operation::open, label, EBADF);
    }
    auto state = std::make_unique<State>();
    state->socket = descriptor;
    state->adopted = true;
    int type = 0;
    socklen_t type_size = sizeof type;
    // On a stream or seqpacket socket an empty read means the peer has closed; on a datagram
    // socket it can be just an empty datagram. If the type cannot be read, the flag stays false.
    state->empty_read_is_hang_up = ::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &type_size) == 0 &&
                                   (type == SOCK_STREAM || type == SOCK_SEQPACKET);
    // A label that is too long is cut, where open refuses it, because no interface is looked up by
    // it here. The last byte is left for the terminating zero.
    std::memcpy(state->name, label.data(), std::min(label.size(), sizeof state->name - 1));
    state->options = options;
    state->fd_socket = options.fd_frames;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    // Only ever switches non-blocking on: with the option false, the descriptor keeps the mode it
    // came with.
    if (options.non_blocking) {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }
    // The results of this call and the next are not looked at, so a descriptor that does not take
    // these options is adopted all the same.
    set_common_options(descriptor, state->interface(), options);
    state->install_filters();
    state->receive_buffer = granted_receive_buffer(descriptor);
    prepare_receive_storage(state->options, state->frames, state->messages, state->vectors, state->control);
    if (state_) {
        state->handlers = std::move(state_->handlers);
    }
    state_ = std::move(state);
    return {};
}

// The state object is kept after shutting, so the handlers pass to the next open or adopt, and the
// name and totals can still be read.
void Channel::close() noexcept
{
    if (state_) {
        state_->shut();
    }
}

bool Channel::is_open() const noexcept
{
    return state_ && state_->socket >= 0;
}

const char* Channel::interface_name() const noexcept
{
    return state_ ? state_->name : "";
}

int Channel::native_handle() const noexcept
{
    return is_open() ? state_->socket : -1;
}

Status Channel::set_non_blocking(bool non_blocking)
{
    if (!is_open()) {
        return Status(Operation::set_option, "", EBADF, "O_NONBLOCK");
    }
    const int flags = ::fcntl(state_->socket, F_GETFL);
    // The present flags are read first so that the others survive the change. If reading them
    // failed, the check below stops before this value is used.
    const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (flags < 0 || ::fcntl(state_->socket, F_SETFL, wanted) != 0) {
        return Status(Operation::set_option, state_->interface(), errno, "O_NONBLOCK");
    }
    // Kept in step with the descriptor, and only after the change has succeeded.
    state_->options.non_blocking = non_blocking;
    return {};
}

int Channel::receive_buffer_bytes() const noexcept
{
    return state_ ? state_->receive_buffer : 0;
}

// A closed channel reads as lost. The link state is atomic, so link_mutex is not needed for a
// plain read.
channel::InterfaceState Channel::interface_state() const noexcept
{
    return is_open() ? state_->link.load() : InterfaceState::lost;
}

BusStatus Channel::bus_status() const noexcept
{
    if (!is_open()) {
        return {};
    }
    // take_error_frame replaces the whole status under this mutex, so the copy never mixes the
    // state of one error frame with the counters of another.
    std::lock_guard<std::mutex> lock(state_->bus_mutex);
    return state_->bus;
}

// The total lives in the state: it can still be read after close, and the next successful open or
// adopt replaces it with that of a new state.
std::uint64_t Channel::dropped_total() const noexcept
{
    return state_ ? state_->dropped_total.load() : 0;
}

std::uint64_t Channel::controller_overflows_total() const noexcept
{
    return state_ ? state_->controller_overflows_total.load() : 0;
}

// ChannelsWait takes a negative value as the sign to poll only the socket and to look again at an
// interface that is not up.
int Channel::link_handle() const noexcept
{
    return is_open() ? state_->link_watcher.native_handle() : -1;
}

link::LinkStatus Channel::controller(link::LinkInfo& info) const
{
    // An adopted channel's name is only a label, and querying it could describe an unrelated
    // interface.
    if (!is_open() || state_->adopted) {
        return link::LinkStatus(link::LinkOperation::query, interface_name(), link::LinkError::no_such_interface, EBADF,
                                is_open() ? "an adopted descriptor has no link" : "the channel is not open");
    }
    return link::query(state_->interface(), info);
}

// Works whatever Options::rebind says, as that option governs only the automatic attempts. The
// check comes first because state_ may be null; an adopted descriptor is refused further down with
// EOPNOTSUPP.
Status Channel::rebind()
{
    if (!is_open()) {
        return Status(Operation::rebind, "", EBADF);
    }
    return state_->rebind();
}

}  // namespace canlib
