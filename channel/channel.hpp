// canlib::Channel: a raw SocketCAN socket for applications, with kernel time stamps, batched receive,
// CAN FD, reported drops and bus errors, per-channel typed handlers, transmit results and cyclic transmit.
#pragma once

#include <linux/can.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "can_link.hpp"
#include "channel_messages.hpp"

#if defined(__GNUC__)
#define CANLIB_CHANNEL_EXPORT __attribute__((visibility("default")))
#else
#define CANLIB_CHANNEL_EXPORT
#endif

namespace canlib {

namespace channel {

// What a status is about.
enum class Operation : std::uint8_t {
    none,          // success
    open,          // creating the socket, checking the name
    lookup,        // finding the interface by name
    set_option,    // a socket option (the status names it)
    bind,
    receive,
    send,
    periodic,      // the broadcast manager's cyclic transmit
    rebind,        // binding again to an interface of the same name
    interface,     // the interface went down or away
};
CANLIB_CHANNEL_EXPORT const char* to_string(Operation operation) noexcept;

// The result of an operation: success, or the operation, the interface and the system's reason.
// Holds no allocated memory, so the send and receive paths can return it freely.
class CANLIB_CHANNEL_EXPORT Status {
public:
    Status() noexcept = default;
    // `detail` names the option or step ("SO_RCVBUF"); it must be a string that outlives the status.
    Status(Operation operation, std::string_view interface_name, int error_number, const char* detail = nullptr) noexcept;

    bool ok() const noexcept { return error_ == 0; }
    explicit operator bool() const noexcept { return ok(); }
    Operation operation() const noexcept { return operation_; }
    const char* interface_name() const noexcept { return interface_; }
    const char* detail() const noexcept { return detail_ ? detail_ : ""; }
    // The errno value; compare with std::errc (status.code() == std::errc::no_buffer_space).
    int error_number() const noexcept { return error_; }
    std::error_code code() const noexcept { return {error_, std::generic_category()}; }
    // "send on vcan0: No buffer space available", "set option SO_RCVBUFFORCE on can0: ...", "ok".
    std::string message() const;

private:
    int error_ = 0;
    Operation operation_ = Operation::none;
    char interface_[16] = {};  // IFNAMSIZ: a name and its terminating zero
    const char* detail_ = nullptr;
};

// Kernel time stamps of received frames.
enum class Timestamps : std::uint8_t {
    none,
    software,  // SO_TIMESTAMPNS: the kernel's receive time, system clock
    hardware,  // SO_TIMESTAMPING: software as above, and the interface's own where it stamps frames
};

struct Options {
    // Receive filters; the default passes every frame. An empty list receives nothing.
    std::vector<can_filter> filters{can_filter{0, 0}};
    // Error frame classes to receive (CAN_RAW_ERR_FILTER); they drive the bus status.
    can_err_mask_t error_classes = CAN_ERR_MASK;
    // Receive buffer in bytes as given to SO_RCVBUFFORCE where allowed, otherwise SO_RCVBUF (capped
    // by net.core.rmem_max); the kernel doubles it, and each queued classic frame takes about 768
    // bytes of the doubled figure. 0 keeps the system default. README.md sizes it for a loaded bus.
    int receive_buffer_bytes = 0;
    Timestamps timestamps = Timestamps::software;
    bool loopback = true;        // CAN_RAW_LOOPBACK: other sockets of this host see our frames
    bool receive_own = false;    // CAN_RAW_RECV_OWN_MSGS: this socket sees its own frames
    bool non_blocking = false;   // O_NONBLOCK on the descriptor (the channel itself never blocks past a time-out)
    // Bind again on its own when an interface of the same name comes back. With false, call rebind().
    bool rebind = true;
    // Frames one receive call takes at most (the channel-owned batch; 1 to 1024).
    std::size_t batch_size = 64;
    // CAN FD (CAN_RAW_FD_FRAMES): FD frames are received, and may be sent where the interface's MTU
    // is CANFD_MTU; a classic interface passes classic frames only. An adopted descriptor then
    // yields canfd_frame records as well as can_frame records. Off, the kernel hands this socket no
    // FD frames at all (and counts none as dropped): turn it off only where FD frames mean nothing.
    bool fd_frames = true;
};

using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct ReceivedFrame {
    // As received. A classic frame is `frame` (can_dlc is the length on the bus); a CAN FD frame
    // (is_fd) is `fd_frame`: len up to 64, flags CANFD_BRS and CANFD_ESI (and CANFD_FDF where the
    // kernel sets it). Both share the identifier word, the length byte and the first 8 data bytes;
    // past a classic frame's 8 bytes, fd_frame holds nothing of it.
    union {
        can_frame frame;
        canfd_frame fd_frame;
    };
    Timestamp time;   // kernel receive time; zero when time stamps are off
    std::chrono::nanoseconds hardware_time;  // the interface's clock (Timestamps::hardware), else zero
    bool is_fd = false;  // a CAN FD frame (a CANFD_MTU record)
};

enum class BusState : std::uint8_t { error_active, error_warning, error_passive, bus_off };
CANLIB_CHANNEL_EXPORT const char* to_string(BusState state) noexcept;

// The controller's state as told by error frames.
struct BusStatus {
    BusState state = BusState::error_active;
    bool restarted = false;        // this error frame says the controller restarted (after bus-off)
    bool counters_known = false;   // tx_errors and rx_errors come from the frame
    std::uint8_t tx_errors = 0;
    std::uint8_t rx_errors = 0;
    canid_t error_classes = 0;     // CAN_ERR_* bits of the last error frame
    Timestamp time{};              // time stamp of the last error frame
    // Error frames that said the controller lost frames (CAN_ERR_CRTL_RX_OVERFLOW or TX_OVERFLOW),
    // counted since the status began: frames lost before they reached the socket.
    std::uint64_t controller_overflows = 0;
};
// The status after an error frame, given the one before it.
CANLIB_CHANNEL_EXPORT BusStatus next_bus_status(const BusStatus& before, const ReceivedFrame& error_frame) noexcept;

enum class InterfaceState : std::uint8_t { up, down, lost };
enum class InterfaceEvent : std::uint8_t { went_down = 1, came_up = 2, lost = 4, rebound = 8 };
CANLIB_CHANNEL_EXPORT const char* to_string(InterfaceEvent event) noexcept;

struct ReceiveResult {
    Status status;                          // a failure (interface down or lost) or ok
    const ReceivedFrame* frames = nullptr;  // the batch: the caller's storage or the channel's
    std::size_t count = 0;                  // frames in the batch
    std::uint32_t dropped = 0;              // frames the kernel dropped since the previous call
    std::uint32_t malformed = 0;            // datagrams that were not one whole frame record (skipped)
    // Error frames in this batch that say the controller lost frames (RX or TX overflow); how many
    // frames each stands for the controller does not tell.
    std::uint32_t controller_overflows = 0;
    std::uint8_t interface_events = 0;      // InterfaceEvent bits that happened since the previous call
};

namespace detail {
// A per-channel handler of one message: unpacks, decodes and calls the application's callable.
class CANLIB_CHANNEL_EXPORT MessageHandler {
public:
    virtual ~MessageHandler();
    virtual void deliver(const ReceivedFrame& frame) = 0;
};

template <typename Decoded>
class TypedHandler final : public MessageHandler {
public:
    using Binding = Message<Decoded>;
    using Raw = typename Binding::raw_type;
    using Callable = std::function<void(const ReceivedFrame&, const Raw&, const Decoded&)>;
    explicit TypedHandler(Callable callable) : callable_(std::move(callable)) {}
    void deliver(const ReceivedFrame& frame) override
    {
        Raw raw;
        Decoded decoded;
        Binding::unpack(frame.frame, raw, decoded);
        callable_(frame, raw, decoded);
    }

private:
    Callable callable_;
};
}  // namespace detail

}  // namespace channel

// Threads: send (both forms) may run on any number of threads at once, and concurrently with one
// thread that receives (receive, receive_batch, dispatch, run); the periodic operations and
// rebind may run on any thread. Handlers run on the receiving thread: the interface handler inside
// receive and receive_batch, the others inside receive or dispatch.
// Setting handlers, open, close, set_non_blocking and moving must not overlap any other operation
// (set handlers before receiving, or on the receiving thread between receive calls).
// Nothing is printed and nothing is thrown on the receive or the send path; every failure is a
// channel::Status. Receiving, dispatching and sending allocate nothing.
//
// Interface loss: the kernel tells a bound socket when its interface goes down or is deleted, and the
// next receive or send takes the news (a channel that only sends cyclically notices nothing). The
// channel also follows the kernel's link notifications for the name (rtnetlink, canlib::link), so
// that it hears of down, up, removal and return inside its waits without polling, and by default
// binds to an interface of the same name when one comes back, with the same filters and cyclic
// messages (Options::rebind; otherwise call rebind()). Where rtnetlink cannot be used (a library
// built without it, no netlink socket) it looks the name up at most every 100 ms while the
// interface is down or gone instead (an ioctl or two, nothing when all is well). An interface of
// that name with another index is a new one, so a down interface that is re-created is reported
// lost, never up. Each change is reported once, as ReceiveResult::interface_events and through
// on_interface. An event loop that waits on native_handle() itself also waits on
// link_handle() and calls receive(0) when that is readable, or, without one, now and then while
// interface_state() is not up (an unbound socket never becomes readable).
class CANLIB_CHANNEL_EXPORT Channel {
public:
    using Status = channel::Status;
    using Options = channel::Options;
    using ReceivedFrame = channel::ReceivedFrame;
    using ReceiveResult = channel::ReceiveResult;

    Channel() noexcept;  // closed; every operation reports EBADF. Handlers may be set before open.
    ~Channel();          // closes the socket
    Channel(Channel&& other) noexcept;
    Channel& operator=(Channel&& other) noexcept;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Opens a raw CAN socket on the interface (at most 15 characters) with the options. On failure
    // the channel stays closed: a name that is not found is never bound to every interface.
    Status open(std::string_view interface_name, const Options& options = Options());
    // Takes over a descriptor that yields whole can_frame records per datagram (a socketpair, a
    // socket opened elsewhere); `label` stands for the interface in statuses. Only the filters and
    // the options that the descriptor takes are set; failures to set them are not reported.
    Status adopt(int descriptor, std::string_view label, const Options& options = Options());
    // Closes the sockets (cyclic messages stop); the handlers stay for the next open.
    void close() noexcept;

    bool is_open() const noexcept;
    const char* interface_name() const noexcept;
    // For epoll or poll: readable when frames are queued; POLLERR when the interface went down or away.
    int native_handle() const noexcept;
    Status set_non_blocking(bool non_blocking);
    // The receive buffer the kernel granted (SO_RCVBUF as read back), in bytes.
    int receive_buffer_bytes() const noexcept;
    channel::InterfaceState interface_state() const noexcept;
    // For epoll or poll beside native_handle(): readable when the kernel tells of a change of the
    // interface's link (call receive(0) to take it); -1 where rtnetlink is unavailable.
    int link_handle() const noexcept;
    // The controller as its driver tells it now: state, error counters, bitrate, data bitrate, FD,
    // restart-ms (one rtnetlink request; not for the receive path). BusStatus is what error frames said.
    link::LinkStatus controller(link::LinkInfo& info) const;
    channel::BusStatus bus_status() const noexcept;
    std::uint64_t dropped_total() const noexcept;  // every drop the kernel counted since open
    // Every controller overflow error frame received since open (ReceiveResult::controller_overflows).
    std::uint64_t controller_overflows_total() const noexcept;
    // Whether the interface takes CAN FD frames now: FD frames on and its MTU CANFD_MTU (one ioctl).
    bool carries_fd() const noexcept;

    // ---- Handlers ----
    // For the message of decoded record type Decoded: callable(const ReceivedFrame&, const Raw&,
    // const Decoded&), records by reference. Replaces an earlier handler of that message.
    template <typename Decoded, typename Callable>
    void on(Callable&& callable)
    {
        set_handler(static_cast<std::size_t>(channel::Message<Decoded>::index),
                    std::make_unique<channel::detail::TypedHandler<Decoded>>(std::forward<Callable>(callable)));
    }
    template <typename Decoded>
    void clear_handler()
    {
        set_handler(static_cast<std::size_t>(channel::Message<Decoded>::index), nullptr);
    }
    // Frames of no catalogue message: extended, remote, unknown identifiers, and every CAN FD frame,
    // also one whose identifier is a can1 message (the catalogue is classic); not error frames.
    void on_other(std::function<void(const ReceivedFrame&)> handler);
    // After each error frame that changes the state or the counters, says the controller restarted,
    // or says it lost frames (BusStatus::controller_overflows).
    void on_bus_status(std::function<void(const channel::BusStatus&)> handler);
    // Each interface change, with the status that told it (ok for came_up and rebound); called from
    // receive and receive_batch alike.
    void on_interface(std::function<void(channel::InterfaceEvent, const Status&)> handler);
    // Also call the process-wide canlib::callback::can1::<msg> variables (records by value), after
    // this channel's handler of the message. Off by default.
    void use_process_callbacks(bool use);

    // ---- Receiving ----
    // Takes up to Options::batch_size queued frames, waiting up to timeout_us microseconds only when
    // none is queued (0 polls, negative waits without limit), and hands each to its handler.
    ReceiveResult receive(int timeout_us);
    // The same without handlers, into the caller's storage (up to min(capacity, batch_size) frames)
    // or, with no storage given, the channel's own (valid until the next receive).
    ReceiveResult receive_batch(ReceivedFrame* frames, std::size_t capacity, int timeout_us);
    ReceiveResult receive_batch(int timeout_us) { return receive_batch(nullptr, 0, timeout_us); }
    // Hands frames to their handlers: catalogue messages to theirs, error frames to the bus status,
    // the rest to on_other. Returns how many were catalogue messages.
    std::size_t dispatch(const ReceivedFrame* frames, std::size_t count);
    // The loop for the simple case: receives and dispatches until `running` turns false (checked at
    // least every slice_us). Interface loss does not end it; it returns the first other failure.
    Status run(const std::atomic<bool>& running, int slice_us = 100'000);

    // ---- Sending ----
    // Sends the message's standard data frame. When the transmit queue is full (ENOBUFS, EAGAIN)
    // it waits up to wait_us microseconds for room and then reports; it never drops a frame silently.
    template <typename Decoded>
    Status send(const Decoded& record, int wait_us = 0)
    {
        return send(channel::Message<Decoded>::make_frame(record), wait_us);
    }
    Status send(const can_frame& frame, int wait_us = 0);
    // Sends a CAN FD frame (len up to 64; flags CANFD_BRS, CANFD_ESI). On a channel without FD frames
    // or an interface whose MTU carries classic frames only, it is refused with a status that says so.
    Status send(const canfd_frame& frame, int wait_us = 0);

    // ---- Cyclic transmit by the kernel's broadcast manager (CAN_BCM) ----
    // Starts sending the frame every `period` (at least 1 microsecond); the first copy goes at once.
    template <typename Decoded>
    Status start_periodic(const Decoded& record, std::chrono::microseconds period)
    {
        return start_periodic(channel::Message<Decoded>::make_frame(record), period);
    }
    // Changes the content of a running cyclic message without restarting its cycle.
    template <typename Decoded>
    Status update_periodic(const Decoded& record)
    {
        return update_periodic(channel::Message<Decoded>::make_frame(record));
    }
    template <typename Decoded>
    Status stop_periodic()
    {
        return stop_periodic(channel::Message<Decoded>::frame_id);
    }
    Status start_periodic(const can_frame& frame, std::chrono::microseconds period);
    Status update_periodic(const can_frame& frame);
    Status stop_periodic(canid_t can_id);

    // Looks the interface up by name and binds to it again (automatic unless Options::rebind is false).
    Status rebind();

private:
    void set_handler(std::size_t index, std::unique_ptr<channel::detail::MessageHandler> handler);
    struct State;
    State& handler_state();

    std::unique_ptr<State> state_;
};

}  // namespace canlib
