// vxbus.Bus over canlib::Channel: receive with time stamps and drops, handlers, send and periodic
// send. Every wait releases the interpreter and wakes at least every 100 ms to let Ctrl-C through.
#include <Python.h>
#include <pybind11/stl.h>

#include <linux/can.h>
#include <linux/can/error.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "channel.hpp"
#include "frame.hpp"

namespace vxbus {

namespace {

namespace channel = canlib::channel;

// The longest wait between two looks at the interpreter's signals (Ctrl-C).
constexpr int signal_check_us = 100'000;

// A copy of the channel's bus status in types Python can read. It owns its strings and numbers, so
// a BusState that a handler keeps does not change when later error frames arrive. The error
// counters mean something when counters_known is set.
struct BusStateView {
    std::string state;
    bool restarted = false;
    bool counters_known = false;
    unsigned tx_errors = 0;
    unsigned rx_errors = 0;
    std::uint32_t error_classes = 0;
    std::uint64_t controller_overflows = 0;
    std::optional<double> timestamp;
};

// Nanoseconds since the clock's epoch to float seconds. A count of zero stands for "no time stamp"
// and becomes None in Python, so that a frame without one does not look as if it came in 1970.
std::optional<double> seconds_of(channel::Timestamp time)
{
    const auto count = time.time_since_epoch().count();
    if (count == 0) {
        return std::nullopt;
    }
    // A count of 1436509052249713000 gives 1436509052.249713. A double of that size has steps of
    // about 0.24 microseconds, so the last nanosecond digits do not survive.
    return static_cast<double>(count) * 1e-9;
}

// Used both for the bus_state property and for the on_bus_state handler, so the two show a status
// in the same form.
BusStateView view_of(const channel::BusStatus& status)
{
    BusStateView view;
    view.state = channel::to_string(status.state);
    view.restarted = status.restarted;
    view.counters_known = status.counters_known;
    view.tx_errors = status.tx_errors;
    view.rx_errors = status.rx_errors;
    view.error_classes = status.error_classes;
    view.controller_overflows = status.controller_overflows;
    view.timestamp = seconds_of(status.time);
    return view;
}

// Turns a failed channel status into a Python BusError and throws it. It creates Python objects,
// so the caller must hold the interpreter lock: send and fill therefore call it after their
// unlocked block has ended.
[[noreturn]] void raise_status(const channel::Status& status)
{
    // Two arguments, number and text, are the form from which OSError fills errno and strerror, so
    // Python code can compare error.errno with the constants of the errno module.
    const py::object instance = exceptions().bus(status.error_number(), status.message());
    instance.attr("interface") = std::string(status.interface_name());
    instance.attr("operation") = std::string(channel::to_string(status.operation()));
    // The instance is set as the current Python error first, because error_already_set picks up
    // whatever error is current when it is constructed. Raising the type with a plain message
    // would lose the two attributes added above.
    PyErr_SetObject(exceptions().bus.ptr(), instance.ptr());
    throw py::error_already_set();
}

// Seconds (None: no limit) to the channel's microseconds, clamped so that nothing overflows.
std::optional<std::chrono::steady_clock::time_point> deadline_of(const py::object& timeout)
{
    // No deadline at all, which fill takes as waiting in full slices without end.
    if (timeout.is_none()) {
        return std::nullopt;
    }
    const double seconds = timeout.cast<double>();
    // NaN needs its own test, since every comparison with it is false and it would pass the check
    // for negative values.
    if (std::isnan(seconds) || seconds < 0) {
        throw py::value_error("timeout must be a number of seconds >= 0, or None");
    }
    // 1e9 seconds, some 31 years, is 1e18 nanoseconds and still fits a 64-bit count with room for
    // the current time. Infinity is capped here as well, so the cast below stays defined.
    const double capped = std::min(seconds, 1e9);
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(capped));
}

// Seconds to the int of microseconds that the channel's send takes. Unlike deadline_of it knows no
// None: send waits a bounded time, by default 0.
int wait_us_of(double seconds)
{
    if (std::isnan(seconds) || seconds < 0) {
        throw py::value_error("timeout must be a number of seconds >= 0");
    }
    // The cap of 2000 seconds gives 2000000000, just below the largest 32-bit int, 2147483647. A
    // timeout of 0.25 gives 250000, and a longer one than the cap is shortened without an error.
    return static_cast<int>(std::min(seconds, 2000.0) * 1e6);
}

// A frame to send: a classic record, or a CAN FD one (is_fd).
struct OutgoingFrame {
    // Tells which of the two records below is filled; the other stays zero. The send in Bus picks
    // the channel's overload by it.
    bool is_fd = false;
    can_frame classic{};
    canfd_frame fd{};
};

// The lengths a CAN FD frame can have on the bus (its DLC codes 0 to 15).
bool is_fd_length(std::size_t length)
{
    // Lengths 0 to 8 are covered by the comparison below, so the table lists just the steps above
    // them: 8 passes, 9 does not, 12 does.
    static constexpr std::size_t lengths[] = {12, 16, 20, 24, 32, 48, 64};
    return length <= CAN_MAX_DLEN || std::find(std::begin(lengths), std::end(lengths), length) != std::end(lengths);
}

// A vxbus.Frame or a python-can Message (same attribute names) as the record to send.
OutgoingFrame frame_of_object(const py::handle& object)
{
    // Both kinds of object are first read into these plain values, so the checks below are written
    // once and apply alike to a Frame and to a python-can Message.
    std::string data;
    bool extended = false;
    bool remote = false;
    bool error = false;
    bool fd = false;
    bool bitrate_switch = false;
    bool error_state_indicator = false;
    unsigned requested = 0;  // a remote frame's length
    std::uint32_t frame_id = 0;
    if (py::isinstance<Frame>(object)) {
        const Frame& source = object.cast<const Frame&>();
        frame_id = source.frame_id;
        extended = source.is_extended_id;
        remote = source.is_remote_frame;
        error = source.is_error_frame;
        fd = source.is_fd;
        bitrate_switch = source.bitrate_switch;
        error_state_indicator = source.error_state_indicator;
        requested = source.dlc;
        data = source.data;
    } else {
        // Any object with these attributes will do, no python-can import is needed. A missing one
        // of them raises Python's AttributeError, while the two FD flags below default to false
        // when the object lacks them.
        frame_id = object.attr("arbitration_id").cast<std::uint32_t>();
        extended = object.attr("is_extended_id").cast<bool>();
        remote = object.attr("is_remote_frame").cast<bool>();
        error = object.attr("is_error_frame").cast<bool>();
        fd = py::bool_(object.attr("is_fd"));
        bitrate_switch = py::bool_(py::getattr(object, "bitrate_switch", py::bool_(false)));
        error_state_indicator = py::bool_(py::getattr(object, "error_state_indicator", py::bool_(false)));
        requested = object.attr("dlc").cast<unsigned>();
        data = payload_bytes(object.attr("data"));
    }
    // Checked before the identifier, because the identifier of an error frame holds error classes,
    // and a complaint about its width would mislead. Frames received with error_frames=True and
    // passed back to send end here.
    if (error) {
        raise(exceptions().frame, "error frames cannot be sent, only data and remote frames");
    }
    // The limit is 0x1FFFFFFF or 0x7FF, so 0x800 without is_extended_id is refused. The check must
    // come before the flags are joined on: bits above the 29th would otherwise land in the
    // extended, remote and error flags of the same word.
    if (frame_id > (extended ? CAN_EFF_MASK : CAN_SFF_MASK)) {
        raise(exceptions().frame, "identifier " + format_id(frame_id) + " does not fit " +
                                      (extended ? "29 bits" : "11 bits (is_extended_id=False)"));
    }
    const canid_t can_id = frame_id | (extended ? CAN_EFF_FLAG : 0u) | (remote ? CAN_RTR_FLAG : 0u);
    OutgoingFrame frame;
    if (fd) {
        if (remote) {
            raise(exceptions().frame, "CAN FD has no remote frames");
        }
        // This also bounds the copy below: an accepted length is at most 64, the size of the
        // record's data array, and fits its one-byte length field.
        if (!is_fd_length(data.size())) {
            raise(exceptions().frame, "a CAN FD frame holds 0 to 8, 12, 16, 20, 24, 32, 48 or 64 bytes, not " +
                                          std::to_string(data.size()));
        }
        frame.is_fd = true;
        frame.fd.can_id = can_id;
        frame.fd.len = static_cast<std::uint8_t>(data.size());
        frame.fd.flags = static_cast<std::uint8_t>((bitrate_switch ? CANFD_BRS : 0) |
                                                    (error_state_indicator ? CANFD_ESI : 0));
        std::memcpy(frame.fd.data, data.data(), data.size());
        return frame;
    }
    // A classic record has no place for these two flags, so they are refused instead of being
    // dropped without a word.
    if (bitrate_switch || error_state_indicator) {
        raise(exceptions().frame, "bitrate_switch and error_state_indicator belong to CAN FD frames (is_fd=True)");
    }
    if (data.size() > CAN_MAX_DLEN) {
        raise(exceptions().frame, "a classic frame holds at most 8 bytes, not " + std::to_string(data.size()) +
                                      " (is_fd=True sends a CAN FD frame)");
    }
    frame.classic.can_id = can_id;
    // A remote frame carries no data but does state the length it asks for, so that comes from
    // dlc, capped at 8. For a data frame the dlc attribute is ignored and the real number of bytes
    // counts.
    frame.classic.can_dlc = static_cast<std::uint8_t>(remote ? std::min(requested, 8u) : data.size());
    if (!remote) {
        std::memcpy(frame.classic.data, data.data(), data.size());
    }
    return frame;
}

// Declared ahead because PeriodicSend calls into Bus, and Bus must be complete for that. The
// bodies of update and stop therefore follow the definition of Bus.
class Bus;

// A cyclic message that the kernel's broadcast manager sends; returned by Bus.send_periodic.
class PeriodicSend {
public:
    PeriodicSend(py::object bus, const MessageInfo* message, std::uint32_t can_id, double period)
        : bus_(std::move(bus)), message_(message), can_id_(can_id), period_(period)
    {
    }
    void update(const py::object& values, bool raw, bool allow_out_of_range, const py::kwargs& signals);
    void stop();
    bool active() const { return active_; }
    double period() const { return period_; }
    const MessageInfo* message() const { return message_; }

private:
    // An owning reference to the Python Bus, not a C++ pointer: while a PeriodicSend exists, the
    // Bus and the channel that runs its cycle are not destroyed, even if the script has let go of
    // its own reference.
    py::object bus_;
    // Not owned. It must stay valid as long as this object, since update encodes by it and the
    // texts take the name from it.
    const MessageInfo* message_;
    // The identifier word as it stands in the sent frame, flag bits included; stop hands it to the
    // channel to name the cycle.
    std::uint32_t can_id_;
    double period_;
    // True from the start, because the object is created after the channel has accepted the cycle.
    // It turns false in stop and does not come back.
    bool active_ = true;
};

// Received frames go from the channel through fill into pending_, and from there one by one to
// recv, as a list to recv_batch, or through deliver to the handlers in run. These three share the
// queue, so a frame taken by one is not seen by the others. Python objects are touched with the
// interpreter lock held; it is released just around the channel's receive and send calls. Handlers
// thus run in the thread that called recv, recv_batch or run.
class Bus {
public:
    Bus(const std::string& interface, const py::object& database, const py::object& filters, bool receive_own,
        bool loopback, int receive_buffer_bytes, const std::string& timestamps, bool rebind, bool error_frames,
        std::size_t batch_size)
        : database_(&resolve_database(database)), error_frames_(error_frames)
    {
        channel::Options options;
        options.receive_own = receive_own;
        options.loopback = loopback;
        options.receive_buffer_bytes = receive_buffer_bytes;
        options.rebind = rebind;
        // A batch size of 0 would leave no room to receive anything, so it counts as 1.
        options.batch_size = std::max<std::size_t>(batch_size, 1);
        if (timestamps == "software") {
            options.timestamps = channel::Timestamps::software;
        } else if (timestamps == "hardware") {
            options.timestamps = channel::Timestamps::hardware;
        } else if (timestamps == "none") {
            options.timestamps = channel::Timestamps::none;
        } else {
            throw py::value_error("timestamps must be 'software', 'hardware' or 'none'");
        }
        if (!filters.is_none()) {
            // Needs database_, which the initializer list has already set, to look up filters
            // given as message names or identifiers.
            options.filters = filters_of(filters);
        }
        // The options, filters among them, are handed over with the open, so there is no separate
        // step after it in which unfiltered frames could queue up. On failure the exception leaves
        // the constructor and no Bus object results.
        const channel::Status status = channel_.open(interface, options);
        if (!status) {
            raise_status(status);
        }
        // Handlers belong to an open channel's state.
        channel_.on_bus_status([this](const channel::BusStatus& changed) { bus_changes_.push_back(changed); });
        // The callback above captures this, so a Bus must keep its address; the atomic members
        // already rule out copying and moving it. The reservation makes room for one batch up
        // front.
        pending_.reserve(options.batch_size);
    }

    // The next frame, waiting up to timeout seconds (None: no limit); None when the time ran out.
    py::object recv(const py::object& timeout)
    {
        const auto deadline = deadline_of(timeout);
        // Frames left from an earlier batch go out first, without a wait and whatever the timeout.
        // fill may be called just when none are left, because it begins by clearing the queue.
        while (next_ == pending_.size()) {
            if (!fill(deadline)) {
                return py::none();
            }
        }
        return py::cast(frame_of(pending_[next_++]));
    }

    // Whatever is queued (at least one frame unless the time runs out), as a list.
    py::list recv_batch(const py::object& timeout)
    {
        const auto deadline = deadline_of(timeout);
        py::list frames;
        if (next_ == pending_.size()) {
            // The result can be ignored: when fill returns false the queue is empty, and the loop
            // below then leaves the list empty.
            fill(deadline);
        }
        for (; next_ < pending_.size(); ++next_) {
            frames.append(frame_of(pending_[next_]));
        }
        return frames;
    }

    // Receives and hands frames to the handlers until timeout seconds have passed (None: until
    // stop() or Ctrl-C). Returns the number of frames handed to a handler.
    std::size_t run(const py::object& timeout)
    {
        const auto deadline = deadline_of(timeout);
        // A stop() that ended an earlier run must not end this one at once.
        stopping_ = false;
        std::size_t handled = 0;
        while (!stopping_) {
            while (next_ < pending_.size() && !stopping_) {
                // next_ moves on before the handler runs. If the handler raises, the exception
                // leaves run, the frame is not delivered a second time, and the frames behind it
                // wait in pending_ for the next recv or run.
                if (deliver(pending_[next_++])) {
                    ++handled;
                }
            }
            if (stopping_ || !fill(deadline)) {
                break;
            }
        }
        return handled;
    }

    void stop() { stopping_ = true; }

    void on(const py::object& message, const py::object& handler)
    {
        // The map is keyed by the address of the MessageInfo. deliver searches with the pointer
        // that message_of_frame returns, so both lookups must lead to the same object in the
        // database; a copy of a MessageInfo would not be found.
        const MessageInfo& info = resolve_message(*database_, message);
        if (handler.is_none()) {
            handlers_.erase(&info);
        } else {
            // A second handler for the same message replaces the first.
            handlers_[&info] = handler;
        }
    }

    void send(const py::object& message, const py::object& values, bool raw, bool allow_out_of_range,
              double timeout, const py::kwargs& signals)
    {
        OutgoingFrame frame;
        // An object counts as a frame if it is a Frame or has an arbitration_id. Anything else,
        // such as a name or a number, is looked up as a message of the database and encoded from
        // the signal values.
        if (py::isinstance<Frame>(message) || py::hasattr(message, "arbitration_id")) {
            if (!values.is_none() || !signals.empty()) {
                throw py::type_error("signal values go with a message name, not with a frame");
            }
            frame = frame_of_object(message);
        } else {
            const MessageInfo& info = resolve_message(*database_, message);
            if (is_fd(info)) {
                frame.is_fd = true;
                frame.fd = encoded_fd_frame(info, values, raw, allow_out_of_range, signals);
            } else {
                frame.classic = encoded_frame(info, values, raw, allow_out_of_range, signals);
            }
        }
        const int wait_us = wait_us_of(timeout);
        channel::Status status;
        {
            // By now the frame is a plain C record, so the wait for room in the transmit queue
            // touches no Python object and other threads can run. status is declared outside the
            // block so that the error is raised after the lock is held again.
            py::gil_scoped_release unlocked;
            status = frame.is_fd ? channel_.send(frame.fd, wait_us) : channel_.send(frame.classic, wait_us);
        }
        if (!status) {
            raise_status(status);
        }
    }

    // Static and shared by send, send_periodic and PeriodicSend.update, so a message is encoded
    // and checked the same way on all three paths.
    static can_frame encoded_frame(const MessageInfo& message, const py::object& values, bool raw,
                                   bool allow_out_of_range, const py::kwargs& signals)
    {
        const std::string payload = encode_values(message, values, signals, raw, allow_out_of_range);
        // send has already taken CAN FD messages the other way. The periodic calls come here
        // without asking, so for a message of more than 8 bytes this is where they raise.
        if (payload.size() > CAN_MAX_DLEN) {
            raise(exceptions().frame, std::string(message.name) + " has " + std::to_string(payload.size()) +
                                          " bytes: a classic frame holds at most 8");
        }
        can_frame frame{};
        frame.can_id = message.frame_id;
        frame.can_dlc = static_cast<std::uint8_t>(payload.size());
        std::memcpy(frame.data, payload.data(), payload.size());
        return frame;
    }

    // A message longer than 8 bytes as a CAN FD frame (without bit rate switch), its payload padded
    // with zero bytes to the next length the bus has.
    static canfd_frame encoded_fd_frame(const MessageInfo& message, const py::object& values, bool raw,
                                        bool allow_out_of_range, const py::kwargs& signals)
    {
        const std::string payload = encode_values(message, values, signals, raw, allow_out_of_range);
        std::size_t length = payload.size();
        // Steps up to the next length that exists on the bus: 9 bytes go out as 12, 33 as 48, and
        // 16 stay 16.
        while (!is_fd_length(length)) {
            ++length;
        }
        canfd_frame frame{};
        frame.can_id = message.frame_id;  // bit 31 of an extended message's frame_id is CAN_EFF_FLAG
        frame.len = static_cast<std::uint8_t>(length);
        // Copies the payload alone. The padding is zero because the record was zeroed when it was
        // created, and len above already counts it.
        std::memcpy(frame.data, payload.data(), payload.size());
        return frame;
    }

    void start_periodic(const can_frame& frame, double period)
    {
        // Written as a negation so that NaN is refused too: it is not greater than 0, while a test
        // for period <= 0 would let it through.
        if (!(period > 0) || period > 86400.0) {
            throw py::value_error("period must be more than 0 and at most a day, in seconds");
        }
        // 0.1 gives 100000 microseconds. A tiny period such as 1e-7 would round to 0, which is no
        // interval to repeat at, so the result is raised to 1.
        const auto microseconds = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(period * 1e6)));
        check(channel_.start_periodic(frame, std::chrono::microseconds(microseconds)));
    }
    void update_periodic(const can_frame& frame) { check(channel_.update_periodic(frame)); }
    void stop_periodic(std::uint32_t can_id) { check(channel_.stop_periodic(can_id)); }

    // From another thread while one waits in recv or run, the waiting thread closes the channel
    // at the end of its current slice (at most 100 ms), and its wait ends.
    void close()
    {
        // receiving_ is set while fill runs, so this branch also serves a handler called from
        // within fill, such as on_drop or on_bus_state: the channel is not closed under the code
        // still using it. A message handler in run is called outside fill and takes the direct
        // branch.
        if (receiving_.load()) {
            close_requested_ = true;
        } else {
            channel_.close();
        }
    }
    bool is_open() const { return channel_.is_open(); }
    std::string interface() const { return channel_.interface_name(); }
    const Database& database() const { return *database_; }
    int fileno() const { return channel_.native_handle(); }
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t controller_overflows() const { return controller_overflows_; }
    bool carries_fd() const { return channel_.carries_fd(); }
    BusStateView bus_state() const { return view_of(channel_.bus_status()); }
    std::string interface_state() const
    {
        // There is no default case, so a compiler that warns about unhandled enumerators points
        // here when a state is added. The text after the switch is for a value outside the
        // enumeration.
        switch (channel_.interface_state()) {
        case channel::InterfaceState::up: return "up";
        case channel::InterfaceState::down: return "down";
        case channel::InterfaceState::lost: return "lost";
        }
        return "?";
    }
    int receive_buffer_bytes() const { return channel_.receive_buffer_bytes(); }

    // None means no handler in all five. They are public for def_readwrite, so Python assigns them
    // directly, and an object that cannot be called is noticed at the first event, not at the
    // assignment.
    py::object other_handler = py::none();
    py::object bus_state_handler = py::none();
    py::object interface_handler = py::none();
    py::object drop_handler = py::none();
    py::object controller_overflow_handler = py::none();

private:
    std::vector<can_filter> filters_of(const py::object& filters) const
    {
        std::vector<can_filter> result;
        for (const py::handle item : filters) {
            if (py::isinstance<py::tuple>(item)) {
                // A pair goes to the kernel as it is, flag bits included. Its rule is that a frame
                // passes when its identifier word and the filter's agree in all bits set in the
                // mask.
                const auto pair = item.cast<std::pair<std::uint32_t, std::uint32_t>>();
                result.push_back({pair.first, pair.second});
            } else {
                // A message by name, identifier or Message: exactly its data frames.
                const MessageInfo& message = resolve_message(*database_, item);
                // The two flags belong to the mask so that frame format and kind must match as
                // well. For the standard identifier 0x123 the mask is 0xC00007FF: an extended
                // frame with the same low bits and a remote request for 0x123 both fail it.
                const canid_t id_mask = is_extended(message) ? CAN_EFF_MASK : CAN_SFF_MASK;
                result.push_back({message.frame_id, id_mask | CAN_EFF_FLAG | CAN_RTR_FLAG});
            }
        }
        return result;
    }

    static void check(const channel::Status& status)
    {
        if (!status) {
            raise_status(status);
        }
    }

    Frame frame_of(const channel::ReceivedFrame& received) const
    {
        Frame frame;
        const canid_t word = received.frame.can_id;
        // The frame carries its database along, so that decoding it later uses the one this Bus
        // was opened with.
        frame.database = database_;
        frame.timestamp = seconds_of(received.time);
        frame.interface = channel_.interface_name();
        frame.is_extended_id = (word & CAN_EFF_FLAG) != 0;
        frame.is_remote_frame = (word & CAN_RTR_FLAG) != 0;
        frame.is_error_frame = (word & CAN_ERR_FLAG) != 0;
        // An error frame does not set the extended flag, yet its identifier bits are error classes
        // and not an 11-bit identifier, so the wide mask is kept for it.
        frame.frame_id = word & (frame.is_extended_id || frame.is_error_frame ? CAN_EFF_MASK : CAN_SFF_MASK);
        if (received.is_fd) {
            frame.is_fd = true;
            frame.bitrate_switch = (received.fd_frame.flags & CANFD_BRS) != 0;
            frame.error_state_indicator = (received.fd_frame.flags & CANFD_ESI) != 0;
            // For CAN FD this dlc is the length in bytes, so 64 and not the code 15. The cap keeps
            // the copy below inside the record's data array whatever len says.
            frame.dlc = std::min<unsigned>(received.fd_frame.len, CANFD_MAX_DLEN);
            frame.data.assign(reinterpret_cast<const char*>(received.fd_frame.data), frame.dlc);
            return frame;
        }
        frame.dlc = std::min<unsigned>(received.frame.can_dlc, CAN_MAX_DLEN);
        // A remote frame keeps the requested length in dlc while data stays empty, so for it the
        // two disagree on purpose.
        if (!frame.is_remote_frame) {
            frame.data.assign(reinterpret_cast<const char*>(received.frame.data), frame.dlc);
        }
        return frame;
    }

    // One receive from the channel into pending_, waiting in slices until deadline; false when the
    // time ran out with nothing received. Raises on Ctrl-C and on failures other than the interface
    // going away (which the channel rides out, reported through on_interface).
    bool fill(const std::optional<std::chrono::steady_clock::time_point>& deadline)
    {
        // The interpreter lock does not keep a second thread out, since it is released during the
        // wait below. The exchange tests and sets in one step, and the second thread gets an error
        // instead of sharing pending_.
        if (receiving_.exchange(true)) {
            throw py::value_error("another thread is receiving on this Bus");
        }
        // Clears the flag on each way out, also when a handler or Ctrl-C throws. It is created
        // after the check above, so a refused thread does not clear the flag of the one that is
        // receiving.
        struct Release {
            std::atomic<bool>& flag;
            ~Release() { flag = false; }
        } release{receiving_};
        // Whatever was still queued is lost here, which is why callers come with next_ at the end
        // of pending_.
        pending_.clear();
        next_ = 0;
        for (;;) {
            int slice_us = signal_check_us;
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                    *deadline - std::chrono::steady_clock::now());
                // With 250 ms left the slice is 100000 microseconds, with 30 ms left 30000. Past
                // the deadline it is 0, so a timeout of 0 still takes what has already arrived.
                slice_us = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, signal_check_us));
            }
            channel::ReceiveResult result;
            {
                py::gil_scoped_release unlocked;
                result = channel_.receive_batch(slice_us);
            }
            // Comes before the status check, so that drops and overflows are counted, and
            // interface events told, even when the same result carries a failure that raises.
            report(result);
            if (!result.status && result.status.operation() != channel::Operation::interface) {
                raise_status(result.status);
            }
            for (std::size_t i = 0; i < result.count; ++i) {
                const channel::ReceivedFrame& frame = result.frames[i];
                if ((frame.frame.can_id & CAN_ERR_FLAG) != 0) {
                    // Updates the channel's bus status; its handler queues the change for on_bus_state.
                    channel_.dispatch(&frame, 1);
                    // The frame has done its work by updating the status. It does not enter the
                    // queue, so a wait that saw nothing else goes on.
                    if (!error_frames_) {
                        continue;
                    }
                }
                pending_.push_back(frame);
            }
            // Called after the loop, when the received frames are already in pending_. If the
            // handler raises, they are still there for the next call.
            report_bus_changes();
            // The exchange takes the request back, so it acts once. Frames of this last slice are
            // discarded, and the false result ends the wait as a timeout would.
            if (close_requested_.exchange(false)) {
                channel_.close();
                pending_.clear();
                return false;
            }
            if (!pending_.empty()) {
                return true;
            }
            // Python's signal handlers run in the interpreter, not during the wait in C++, so they
            // get their turn here after each empty slice. A nonzero result means that one raised,
            // for Ctrl-C a KeyboardInterrupt, which is passed on.
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            // Tested after a receive and not before it, so even an expired deadline gets one look
            // at the socket.
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                return false;
            }
            // Without this, a wait with no deadline on a closed channel could go round without
            // end.
            if (!channel_.is_open()) {
                raise_status(channel::Status(channel::Operation::receive, "", EBADF));
            }
        }
    }

    void report(const channel::ReceiveResult& result)
    {
        // The total grows whether or not there is a handler; the handler is given just the
        // increase of this one receive.
        dropped_ += result.dropped;
        if (result.dropped != 0 && !drop_handler.is_none()) {
            drop_handler(result.dropped);
        }
        controller_overflows_ += result.controller_overflows;
        if (result.controller_overflows != 0 && !controller_overflow_handler.is_none()) {
            controller_overflow_handler(result.controller_overflows);
        }
        if (result.interface_events != 0 && !interface_handler.is_none()) {
            // One result can hold several events as bits, which do not tell their order. They are
            // told in this fixed one, losses before returns, so a quick down and up within one
            // slice leaves a handler with "up" as the last word.
            for (const auto event : {channel::InterfaceEvent::went_down, channel::InterfaceEvent::lost,
                                     channel::InterfaceEvent::came_up, channel::InterfaceEvent::rebound}) {
                if ((result.interface_events & static_cast<std::uint8_t>(event)) != 0) {
                    interface_handler(channel::to_string(event), result.status ? "" : result.status.message());
                }
            }
        }
    }

    void report_bus_changes()
    {
        std::vector<channel::BusStatus> changes;
        // The queue is emptied even without a handler, or it would grow with each change. The loop
        // walks a local list, so a handler that causes further changes does not disturb it.
        changes.swap(bus_changes_);
        if (!bus_state_handler.is_none()) {
            for (const channel::BusStatus& status : changes) {
                bus_state_handler(view_of(status));
            }
        }
    }

    // True when a handler took the frame.
    bool deliver(const channel::ReceivedFrame& received)
    {
        const canid_t word = received.frame.can_id;
        // A CAN FD frame carries only a message longer than 8 bytes (the log library's rule); other
        // frames go to on_other.
        const bool data = (word & (CAN_RTR_FLAG | CAN_ERR_FLAG)) == 0;
        const bool extended = (word & CAN_EFF_FLAG) != 0;
        // Remote and error frames are not looked up, since their identifiers come without signal
        // data to decode. The flag bits are masked off and the frame format passed separately, so
        // a standard and an extended identifier of the same number stay apart.
        const MessageInfo* message =
            data ? database_->message_of_frame(word & (extended ? CAN_EFF_MASK : CAN_SFF_MASK), extended,
                                               received.is_fd)
                 : nullptr;
        const unsigned length = received.is_fd ? received.fd_frame.len : received.frame.can_dlc;
        // A frame shorter than its message cannot be decoded in full and is treated as unknown: 6
        // bytes for an 8-byte message go to on_other. A longer one is accepted.
        if (message != nullptr && length >= message->length) {
            const auto handler = handlers_.find(message);
            if (handler == handlers_.end()) {
                // A known message without a handler of its own is not passed to on_other, and run
                // does not count it.
                return false;
            }
            const Frame frame = frame_of(received);
            // The handler gets the frame and element 1 of the decoded pair, the signal values;
            // false asks for physical values, not raw ones. The frame is a copy made beforehand,
            // so a handler may call recv on this Bus although that refills pending_.
            handler->second(frame, decode_frame(frame, false)[1]);
            return true;
        }
        // Error frames stop here even with error_frames=True: in run they show through
        // on_bus_state, not on_other.
        if ((word & CAN_ERR_FLAG) == 0 && !other_handler.is_none()) {
            other_handler(frame_of(received));
            return true;
        }
        return false;
    }

    // Not owned and set once; the database must outlive the Bus.
    const Database* database_;
    canlib::Channel channel_;
    bool error_frames_;
    // One batch. The entries from next_ on are still to be handed out, and next_ ==
    // pending_.size() means that there are none. Both are changed with the interpreter lock held.
    std::vector<channel::ReceivedFrame> pending_;
    std::size_t next_ = 0;
    // Filled by the channel's callback while fill dispatches error frames, and emptied by
    // report_bus_changes in the same pass.
    std::vector<channel::BusStatus> bus_changes_;
    std::map<const MessageInfo*, py::object> handlers_;
    std::uint64_t dropped_ = 0;
    std::uint64_t controller_overflows_ = 0;
    // These three are atomic because other threads set or read them while one is waiting in fill.
    std::atomic<bool> receiving_{false};
    std::atomic<bool> close_requested_{false};
    std::atomic<bool> stopping_{false};
};

void PeriodicSend::update(const py::object& values, bool raw, bool allow_out_of_range, const py::kwargs& signals)
{
    if (!active_) {
        throw py::value_error(std::string("the periodic send of ") + message_->name + " is stopped");
    }
    // The encoding comes first, so values that are missing or out of range raise before the
    // channel is touched, and the running cycle keeps its old content. The period is not passed
    // on, as it does not change.
    bus_.cast<Bus&>().update_periodic(Bus::encoded_frame(*message_, values, raw, allow_out_of_range, signals));
}

void PeriodicSend::stop()
{
    if (active_) {
        // Cleared before the call, so a second stop(), such as the one at the end of a with block
        // after an explicit stop, does nothing, also when the first one raised.
        active_ = false;
        bus_.cast<Bus&>().stop_periodic(can_id_);
    }
}

}  // namespace

// BusState and PeriodicSend are registered before Bus, so that pybind11 knows their Python names
// when it writes the signatures of the Bus methods. In send and send_periodic the leading
// arguments are positional only, which leaves their names free for signals among the keywords.
void register_bus(py::module_& module)
{
    py::class_<BusStateView>(module, "BusState", R"doc(The controller's state as error frames told it.

state is 'error-active', 'error-warning', 'error-passive' or 'bus-off'; tx_errors and rx_errors
are the error counters when counters_known; restarted says the controller restarted after bus-off.)doc")
        .def_readonly("state", &BusStateView::state)
        .def_readonly("restarted", &BusStateView::restarted)
        .def_readonly("counters_known", &BusStateView::counters_known)
        .def_readonly("tx_errors", &BusStateView::tx_errors)
        .def_readonly("rx_errors", &BusStateView::rx_errors)
        .def_readonly("error_classes", &BusStateView::error_classes, "CAN_ERR_* bits of the last error frame.")
        .def_readonly("controller_overflows", &BusStateView::controller_overflows,
                      "Error frames so far that said the controller lost frames (RX or TX overflow).")
        .def_readonly("timestamp", &BusStateView::timestamp)
        .def("__repr__", [](const BusStateView& view) {
            // Counters appear when they are known: "<BusState error-warning tx 96 rx 0>",
            // otherwise just the state.
            return "<BusState " + view.state + (view.counters_known ? " tx " + std::to_string(view.tx_errors) + " rx " +
                                                                          std::to_string(view.rx_errors)
                                                                    : std::string()) +
                   (view.restarted ? " restarted" : "") + ">";
        });

    py::class_<PeriodicSend>(module, "PeriodicSend", R"doc(A message the kernel sends every period (CAN_BCM).

    >>> beat = bus.send_periodic("laptop_heartbeat", 0.1, counter=1)
    >>> beat.update(counter=2)     # new content, the cycle keeps its rhythm
    >>> beat.stop())doc")
        .def("update", &PeriodicSend::update, py::arg("values") = py::none(), py::pos_only(), py::kw_only(),
             py::arg("raw") = false, py::arg("allow_out_of_range") = false,
             "New signal values (as for encode), sent from the next period on.")
        .def("stop", &PeriodicSend::stop, "Stops the cyclic transmission.")
        .def_property_readonly("active", &PeriodicSend::active)
        .def_property_readonly("period", &PeriodicSend::period, "Seconds.")
        .def("__enter__", [](PeriodicSend& send) -> PeriodicSend& { return send; })
        .def("__exit__", [](PeriodicSend& send, const py::args&) { send.stop(); })
        .def("__repr__", [](const PeriodicSend& send) {
            char period[32];
            // %g drops trailing zeros, so 0.1 shows as "every 0.1 s", where std::to_string would
            // give 0.100000.
            std::snprintf(period, sizeof period, "%g", send.period());
            return "<PeriodicSend " + std::string(send.message()->name) + " every " + period + " s" +
                   (send.active() ? "" : " (stopped)") + ">";
        });

    py::class_<Bus>(module, "Bus", R"doc(A SocketCAN interface through the library's channel (canlib::Channel).

    >>> with vxbus.Bus("can0") as bus:
    ...     bus.send("inverter_velocity", inverter_1_velocity=1.5)
    ...     frame = bus.recv(timeout=1.0)            # a Frame with the kernel's time stamp, or None
    ...     for frame in bus:                        # waits without end; Ctrl-C interrupts
    ...         name, values = frame.decode()

Handlers instead of a loop of your own:

    >>> bus.on("ams_status", lambda frame, values: print(frame.timestamp, values["soc"]))
    >>> bus.on_bus_state = lambda state: print("bus", state.state)
    >>> bus.run(timeout=10.0)                        # hands frames to handlers for 10 s

database: the name or Database whose messages send, on, filters and the frames' decode() use, can1
by default (vxbus.databases() lists those built in):

    >>> body = vxbus.Bus("can0", database="second_bus")

filters: messages (names, identifiers) and/or (can_id, can_mask) pairs; all frames by default.
Waits release the interpreter (other threads run) and Ctrl-C interrupts them. dropped counts the
frames the kernel dropped because the receive queue was full (on_drop tells each increase); give
receive_buffer_bytes for a busy bus. controller_overflows counts the error frames that said the
controller itself lost frames (on_controller_overflow tells each increase; how many frames each
stands for the controller does not say).

CAN FD: frames received on an interface with the FD MTU are Frames with is_fd, bitrate_switch,
error_state_indicator and up to 64 bytes, as python-can names them. can1 holds classic frames
only: an FD frame is never decoded as a can1 message, even with a can1 identifier (decode()
raises FrameError, message is None, run() hands it to on_other). send() takes FD frames
(Frame(..., is_fd=True) or a python-can Message with is_fd) where carries_fd is true; on a
classic interface it raises BusError saying that the interface's MTU carries classic frames only. Error frames update bus_state; recv yields them only with
error_frames=True. The interface going down or away is survived (rebind=True binds again when it
comes back) and told to on_interface(event, reason). Failures raise BusError, naming the operation
and the interface.)doc")
        .def(py::init<const std::string&, const py::object&, const py::object&, bool, bool, int, const std::string&,
                      bool, bool, std::size_t>(),
             py::arg("interface"), py::kw_only(), py::arg("database") = py::none(), py::arg("filters") = py::none(),
             py::arg("receive_own") = false,
             py::arg("loopback") = true, py::arg("receive_buffer_bytes") = 0, py::arg("timestamps") = "software",
             py::arg("rebind") = true, py::arg("error_frames") = false, py::arg("batch_size") = 64)
        .def("recv", &Bus::recv, py::arg("timeout") = py::none(),
             "The next Frame, waiting up to timeout seconds (None: without limit); None if none came.")
        .def("recv_batch", &Bus::recv_batch, py::arg("timeout") = py::none(),
             "Every frame queued now, waiting up to timeout seconds for the first; [] if none came.")
        .def("__iter__", [](py::object bus) { return bus; })
        .def("__next__",
             [](Bus& bus) {
                 // A loop over a Bus that was closed in its own body ends quietly here; going on
                 // to recv would end in a BusError once the queue is empty.
                 if (!bus.is_open()) {
                     throw py::stop_iteration();
                 }
                 // Without a deadline, fill returns false just for a close request, so None cannot
                 // mean a timeout here.
                 py::object frame = bus.recv(py::none());
                 if (frame.is_none()) {  // closed from another thread
                     throw py::stop_iteration();
                 }
                 return frame;
             })
        .def(
            "send", &Bus::send, py::arg("message"), py::arg("values") = py::none(), py::pos_only(), py::kw_only(),
            py::arg("raw") = false, py::arg("allow_out_of_range") = false, py::arg("timeout") = 0.0,
            R"doc(Sends a message by name with signal values (as for encode), a Frame or a python-can Message.

    >>> bus.send("inverter_velocity", inverter_1_velocity=1.5)
    >>> bus.send(vxbus.Frame(0x123, b"\x01\x02"))
    >>> bus.send(vxbus.Frame(0x123, bytes(64), is_fd=True, bitrate_switch=True))  # CAN FD

When the transmit queue is full it waits up to timeout seconds for room, then raises BusError; a
frame is never dropped silently.)doc")
        .def(
            "send_periodic",
            [](py::object self, const py::object& message, double period, const py::object& values, bool raw,
               bool allow_out_of_range, const py::kwargs& signals) {
                // The lambda takes the Python object and not a Bus&, because the PeriodicSend it
                // returns must hold a reference to it.
                Bus& bus = self.cast<Bus&>();
                const MessageInfo& info = resolve_message(bus.database(), message);
                const can_frame frame = Bus::encoded_frame(info, values, raw, allow_out_of_range, signals);
                // Reached when the message was found and its values encoded, so a wrong name or
                // value starts no cycle. If the channel refuses, this raises and no PeriodicSend
                // is created.
                bus.start_periodic(frame, period);
                return PeriodicSend(self, &info, frame.can_id, period);
            },
            py::arg("message"), py::arg("period"), py::arg("values") = py::none(), py::pos_only(), py::kw_only(),
            py::arg("raw") = false, py::arg("allow_out_of_range") = false,
            "Has the kernel send the message every period seconds (the first at once) until PeriodicSend.stop() "
            "or the Bus closes; returns the PeriodicSend.")
        .def("on", &Bus::on, py::arg("message"), py::arg("handler"),
             "Calls handler(frame, values) for each frame of the message during run(); None removes it.")
        .def_readwrite("on_other", &Bus::other_handler,
                       "handler(frame) for frames of no message of the database during run() (extended, remote, CAN FD, "
                       "unknown).")
        .def_readwrite("on_bus_state", &Bus::bus_state_handler, "handler(BusState) after each change.")
        .def_readwrite("on_interface", &Bus::interface_handler,
                       "handler(event, reason): event is 'down', 'lost', 'up' or 'rebound'.")
        .def_readwrite("on_drop", &Bus::drop_handler, "handler(count) when the kernel dropped frames.")
        .def_readwrite("on_controller_overflow", &Bus::controller_overflow_handler,
                       "handler(count) when error frames said the controller lost frames.")
        .def("run", &Bus::run, py::arg("timeout") = py::none(),
             "Receives and calls the handlers for timeout seconds (None: until stop() or Ctrl-C); returns the "
             "number of frames handled.")
        .def("stop", &Bus::stop, "Ends run() after the current frame (from a handler or another thread).")
        .def_property_readonly("interface", &Bus::interface)
        .def_property_readonly(
            "database", [](const Bus& bus) { return DatabaseRef{&bus.database()}; },
            "The Database whose messages send, on, filters and the frames' decode() use (can1 unless given).")
        .def_property_readonly("dropped", &Bus::dropped, "Frames the kernel dropped since the Bus opened.")
        .def_property_readonly("controller_overflows", &Bus::controller_overflows,
                               "Error frames since the Bus opened that said the controller lost frames.")
        .def_property_readonly("carries_fd", &Bus::carries_fd,
                               "Whether the interface takes CAN FD frames now (its MTU is the FD one).")
        .def_property_readonly("bus_state", &Bus::bus_state)
        .def_property_readonly("interface_state", &Bus::interface_state, "'up', 'down' or 'lost'.")
        .def_property_readonly("receive_buffer_bytes", &Bus::receive_buffer_bytes)
        .def("fileno", &Bus::fileno, "The socket, for select/poll/selectors (readable when frames are queued).")
        .def("close", &Bus::close, "Closes the socket; from another thread it ends a waiting recv, run or loop.")
        .def("__enter__", [](py::object bus) { return bus; })
        .def("__exit__", [](Bus& bus, const py::args&) { bus.close(); })
        .def("__repr__", [](const Bus& bus) {
            // The interface state is asked for while the channel is open; after that the text says
            // "closed" instead.
            return "<Bus " + bus.interface() + (bus.is_open() ? " " + bus.interface_state() : std::string(" closed")) + ">";
        });
}

}  // namespace vxbus
