// canlib::Channel's socket work: opening with options, batched receive with time stamps and drop
// counts, dispatch, transmit with results, interface loss and return, cyclic transmit.
#include "channel.hpp"

#include <fcntl.h>
#include <linux/can/bcm.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

namespace canlib {

using channel::BusState;
using channel::BusStatus;
using channel::InterfaceEvent;
using channel::InterfaceState;
using channel::Operation;
using channel::ReceivedFrame;
using channel::ReceiveResult;
using channel::Status;
using Clock = std::chrono::steady_clock;

namespace {

// How often a missing or downed interface is looked for while the channel waits.
constexpr std::chrono::milliseconds kInterfaceCheckInterval{100};

// Room for every control message a frame can carry: one time stamp form and the drop counter.
constexpr std::size_t kControlSize =
    CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(std::uint32_t));

// ---- the catalogue, from the generated list ----

int message_index(canid_t word)
{
    // The whole identifier word: a flag bit (extended, remote, error) matches no message.
    switch (word) {
// The case labels are expanded from the message list, so two messages with the same identifier
// stop the build instead of shadowing one another.
#define CANLIB_CHANNEL_CASE(message, identifier, length) \
    case identifier:                                     \
        return static_cast<int>(channel::MessageIndex::message);
        CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_CASE)
#undef CANLIB_CHANNEL_CASE
    default:
        // Callers use a non-negative result directly as an index into the handler and callback
        // tables, so -1 has to be tested before any lookup.
        return -1;
    }
}

// One instance of this is made for each message. It looks the application's callback up on each
// call, so a callback set or cleared later takes effect with the next frame, and it skips the
// unpacking when none is set.
template <typename Binding>
void call_process_callback(const can_frame& frame)
{
    const auto& callback = Binding::process_callback();
    if (!callback) {
        return;
    }
    // Both structures live on this stack frame: a callback that receives them by reference must
    // copy what it wants to keep after it returns.
    typename Binding::raw_type raw;
    typename Binding::decoded_type decoded;
    Binding::unpack(frame, raw, decoded);
    callback(raw, decoded);
}

using ProcessCallbackCall = void (*)(const can_frame&);
// Indexed by the result of message_index(), so the entries have to stand in the order of
// channel::MessageIndex. The length channel::message_count catches a list with too many entries,
// but not one in another order.
constexpr std::array<ProcessCallbackCall, channel::message_count> kProcessCallbacks = {{
#define CANLIB_CHANNEL_PROCESS_CALLBACK(message, identifier, length) \
    &call_process_callback<channel::Message<frame::decoded::can1::message##_t>>,
    CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_PROCESS_CALLBACK)
#undef CANLIB_CHANNEL_PROCESS_CALLBACK
}};

// ---- small helpers ----

int milliseconds_until(Clock::time_point deadline, Clock::time_point now)
{
    // The latest time point stands for "no limit" (see deadline_after) and becomes -1, which
    // poll() takes as waiting without end. It is tested before the subtraction, since it is a
    // marker and not a real time.
    if (deadline == Clock::time_point::max()) {
        return -1;
    }
    // Rounded up: with 200 us left the wait is 1 ms. Rounding down would give 0, and the caller's
    // loop would spin through the last millisecond. A passed deadline gives 0; a very long one is
    // capped to fit an int, and the caller's loop then waits again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

// Turns a relative time-out into one fixed point, so that loops which wake early or retry do not
// start the time over. Negative means no limit; 0 gives a deadline that has passed by the first
// check, hence one try without waiting.
Clock::time_point deadline_after(int timeout_us)
{
    if (timeout_us < 0) {
        return Clock::time_point::max();
    }
    return Clock::now() + std::chrono::microseconds(timeout_us);
}

// Waits for `events` on the descriptor for at most `wait_ms` (-1: no limit); the revents, 0 on time-out.
short wait_for(int descriptor, short events, int wait_ms)
{
    pollfd waiting{descriptor, events, 0};
    // A failed poll, one interrupted by a signal included, looks like a time-out here. The callers
    // go round their loop and try the socket again, so they need no distinction.
    const int ready = ::poll(&waiting, 1, wait_ms);
    return ready > 0 ? waiting.revents : 0;
}

void sleep_for(std::chrono::microseconds pause)
{
    // Split because tv_nsec must stay below one second: 1,500,000 us becomes 1 s and 500,000,000
    // ns. A signal may end the sleep early; the remainder is not slept, as the callers look at the
    // clock again.
    timespec interval{static_cast<time_t>(pause.count() / 1'000'000), static_cast<long>(pause.count() % 1'000'000) * 1000};
    ::nanosleep(&interval, nullptr);
}

channel::Timestamp to_timestamp(const timespec& stamp)
{
    return channel::Timestamp(std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec));
}

// The option's length comes from the type of the argument, so the caller must pass exactly the
// type the kernel expects: an int for the switches, not a bool.
template <typename Value>
bool set_option(int descriptor, int level, int name, const Value& value)
{
    return ::setsockopt(descriptor, level, name, &value, sizeof value) == 0;
}

// The event's position in pending_status and delivered_status and its bit in pending_events and
// delivered_events. This is separate from the enumerator's own value, which is what goes into
// ReceiveResult::interface_events.
unsigned event_bit(InterfaceEvent event)
{
    switch (event) {
    case InterfaceEvent::went_down:
        return 0;
    case InterfaceEvent::came_up:
        return 1;
    case InterfaceEvent::lost:
        return 2;
    case InterfaceEvent::rebound:
        break;
    }
    return 3;
}

// The order in which handlers hear of events gathered in one receive. Events are kept as bits,
// without their sequence, so this order is fixed: an interface that vanished and returned reads as
// down, lost, rebound, up.
constexpr std::array<InterfaceEvent, 4> kEventsInOrder = {InterfaceEvent::went_down, InterfaceEvent::lost,
                                                          InterfaceEvent::rebound, InterfaceEvent::came_up};


// What is needed to start a cyclic message again: the kernel's own copy goes with the broadcast
// manager socket when a rebind replaces it.
struct PeriodicMessage {
    can_frame frame;
    std::chrono::microseconds period;
};

}  // namespace

// ---- Status -----------------------------------------------------------------------------------------

namespace channel {

const char* to_string(Operation operation) noexcept
{
    switch (operation) {
    case Operation::none:
        return "none";
    case Operation::open:
        return "open";
    case Operation::lookup:
        return "look up";
    case Operation::set_option:
        return "set option";
    case Operation::bind:
        return "bind";
    case Operation::receive:
        return "receive";
    case Operation::send:
        return "send";
    case Operation::periodic:
        return "periodic send";
    case Operation::rebind:
        return "rebind";
    case Operation::interface:
        return "interface";
    }
    return "?";
}

const char* to_string(BusState state) noexcept
{
    switch (state) {
    case BusState::error_active:
        return "error-active";
    case BusState::error_warning:
        return "error-warning";
    case BusState::error_passive:
        return "error-passive";
    case BusState::bus_off:
        return "bus-off";
    }
    return "?";
}

const char* to_string(InterfaceEvent event) noexcept
{
    switch (event) {
    case InterfaceEvent::went_down:
        return "down";
    case InterfaceEvent::came_up:
        return "up";
    case InterfaceEvent::lost:
        return "lost";
    case InterfaceEvent::rebound:
        return "rebound";
    }
    return "?";
}

// The name is copied and cut to fit with its terminating zero. The detail is kept as a pointer, so
// it must outlive the status; the calls here pass string literals.
Status::Status(Operation operation, std::string_view interface_name, int error_number, const char* detail) noexcept
    : error_(error_number), operation_(operation), detail_(detail)
{
    const std::size_t length = std::min(interface_name.size(), sizeof interface_ - 1);
    std::memcpy(interface_, interface_name.data(), length);
    interface_[length] = '\0';
}

// Puts the parts together and leaves out the empty ones: a failed filter option on can0 reads "set
// option CAN_RAW_FILTER on can0: Invalid argument", and one without detail or interface reads
// "receive: Bad file descriptor".
std::string Status::message() const
{
    if (ok()) {
        return "ok";
    }
    std::string text = to_string(operation_);
    if (detail_ != nullptr && *detail_ != '\0') {
        text += ' ';
        text += detail_;
    }
    if (interface_[0] != '\0') {
        text += " on ";
        text += interface_;
    }
    return text + ": " + std::generic_category().message(error_);
}

// Works out the bus state after one error frame from the state before it. It touches nothing
// shared: dispatch() calls it with bus_mutex held and stores the result. What the frame does not
// tell, such as the counters, is carried over.
BusStatus next_bus_status(const BusStatus& before, const ReceivedFrame& error_frame) noexcept
{
    const can_frame& frame = error_frame.frame;
    const canid_t classes = frame.can_id & CAN_ERR_MASK;
    BusStatus after = before;
    // This flag belongs to a single frame, so it is cleared first; otherwise one restart would be
    // reported again with each later error frame.
    after.restarted = false;
    after.error_classes = classes;
    after.time = error_frame.time;
    if ((classes & CAN_ERR_CRTL) != 0) {
        const std::uint8_t controller = frame.data[1];
        // The worst condition is tested first, since several bits may be set together: with both a
        // warning and a passive bit, the state is error-passive. With none of these bits it stays
        // as it was.
        if ((controller & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) != 0) {
            after.state = BusState::error_passive;
        } else if ((controller & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) != 0) {
            after.state = BusState::error_warning;
        } else if ((controller & CAN_ERR_CRTL_ACTIVE) != 0) {
            after.state = BusState::error_active;
        }
    }
    // Comes after the controller bits so that bus-off wins over a warning or passive state told in
    // the same frame. The restart below comes later still, so a frame with both ends as
    // error-active.
    if ((classes & CAN_ERR_BUSOFF) != 0) {
        after.state = BusState::bus_off;
    }
    if ((classes & CAN_ERR_RESTARTED) != 0) {
        after.state = BusState::error_active;
        after.restarted = true;
    }
    // Without this class bit, bytes 6 and 7 are not counters. Reading them regardless would
    // overwrite known counts with unrelated data.
    if ((classes & CAN_ERR_CNT) != 0) {
        after.counters_known = true;
        after.tx_errors = frame.data[6];
        after.rx_errors = frame.data[7];
    }
    return after;
}

namespace detail {
MessageHandler::~MessageHandler() = default;
}  // namespace detail

}  // namespace channel

// ---- the channel's state ------------------------------------------------------------------------------

struct Channel::State {
    // -1 means closed. A closed State may still exist, holding the handlers and the last name and
    // totals, so is_open() tests this and not just the pointer.
    int socket = -1;
    char name[IFNAMSIZ] = {};
    // The descriptor came from adopt(). It may have no interface behind it, so looking for the
    // interface, rebinding and cyclic transmit are refused or skipped for it.
    bool adopted = false;
    Options options;
    int receive_buffer = 0;

    // Receive storage, made once at open: nothing is allocated per call.
    std::vector<ReceivedFrame> frames;
    // Entry i of messages, of vectors and of the control slices belong together and point at each
    // other. These vectors must not be resized after prepare_receive_storage(), or those pointers
    // dangle.
    std::vector<mmsghdr> messages;
    std::vector<iovec> vectors;
    std::vector<unsigned char> control;
    std::uint32_t drop_counter = 0;  // the kernel's counter as last seen
    std::atomic<std::uint64_t> dropped_total{0};

    // The application's handlers: they outlive close and a new open.
    struct Handlers {
        // Indexed by message_index(); an empty entry means that nobody asked for the message.
        std::array<std::unique_ptr<channel::detail::MessageHandler>, channel::message_count> messages;
        std::function<void(const ReceivedFrame&)> other;
        std::function<void(const BusStatus&)> bus;
        std::function<void(InterfaceEvent, const Status&)> interface;
        bool process_callbacks = false;
    } handlers;

    // Guards bus, which dispatch() writes and bus_status() may read from another thread.
    mutable std::mutex bus_mutex;
    BusStatus bus;

    // Interface state; changes are made under link_mutex and picked up by the receiving thread.
    std::mutex link_mutex;
    // Written under link_mutex but read without it on the fast paths. A decision to change it must
    // therefore be checked again once the lock is held.
    std::atomic<InterfaceState> link{InterfaceState::up};
    std::atomic<bool> events_pending{false};
    // One bit for each kind of event, by event_bit(), with its status at the same index in
    // pending_status.
    unsigned pending_events = 0;
    std::array<Status, 4> pending_status;
    Clock::time_point last_check{};

    // Guards bcm and periodic. rebind() takes it while it holds link_mutex, so code that holds
    // this one must not go on to take link_mutex: the opposite order could deadlock.
    std::mutex periodic_mutex;
    // One broadcast manager socket for all cyclic messages, opened by the first start_periodic();
    // -1 until then.
    int bcm = -1;
    std::vector<PeriodicMessage> periodic;

    ~State() { shut(); }

    // May run more than once: close() calls it, and the destructor again. It closes an adopted
    // descriptor too, so adopt() takes ownership. Closing the broadcast manager socket ends its
    // cyclic messages in the kernel. Handlers, name and drop total stay.
    void shut() noexcept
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
    }

    std::string_view interface() const { return name; }

    // A frame carries the kernel's drop counter as it was when the frame was queued, so a frame
    // queued before a loss carries an older count: only an increase is news.
    void account_drops(std::uint32_t counter, ReceiveResult& result)
    {
        // From 0xFFFFFFFE to 3 this gives 5. An older count, say 8 after 10, gives 0xFFFFFFFE; the
        // test below takes such an upper-half value as a step back and ignores it, so no loss is
        // counted twice.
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
    void refresh_drops(ReceiveResult& result)
    {
        // SO_MEMINFO fills an array indexed by the SK_MEMINFO_ constants and returns the size it
        // wrote. A kernel that returns a shorter array has no drop entry, and a failure is
        // ignored: the loss then shows with the next frame.
        std::uint32_t memory_info[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof memory_info;
        if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory_info, &size) == 0 &&
            size >= (SK_MEMINFO_DROPS + 1) * sizeof(std::uint32_t)) {
            account_drops(memory_info[SK_MEMINFO_DROPS], result);
        }
    }

    // Records an interface change for the receiving thread (link_mutex held).
    void note(InterfaceEvent event, const Status& status)
    {
        // The same event noted twice before it is collected stays one bit, with the later status.
        pending_events |= 1u << event_bit(event);
        pending_status[event_bit(event)] = status;
        // Set last and with release, so a receiver that sees the flag without the lock goes on to
        // find the event.
        events_pending.store(true, std::memory_order_release);
    }

    void note_down(int error_number)
    {
        std::lock_guard<std::mutex> lock(link_mutex);
        // Repeated ENETDOWN errors make one event, not many, and a lost interface is not turned
        // back into one that is merely down: lost needs a rebind, down only needs to come up.
        if (link.load() == InterfaceState::up) {
            link.store(InterfaceState::down);
            note(InterfaceEvent::went_down, Status(Operation::interface, interface(), error_number));
        }
    }

    void note_lost(int error_number)
    {
        std::lock_guard<std::mutex> lock(link_mutex);
        // Both an up and a down interface can be lost. Sender and receiver may each meet the error
        // for one loss; whoever comes second finds the state set and adds no event.
        if (link.load() != InterfaceState::lost) {
            link.store(InterfaceState::lost);
            note(InterfaceEvent::lost, Status(Operation::interface, interface(), error_number));
        }
    }

    // Moves the events noted so far into the result.
    void take_events(ReceiveResult& result)
    {
        // The usual case, checked on each receive without taking the lock.
        if (!events_pending.load(std::memory_order_acquire)) {
            return;
        }
        std::lock_guard<std::mutex> lock(link_mutex);
        for (const InterfaceEvent event : kEventsInOrder) {
            if ((pending_events & (1u << event_bit(event))) != 0) {
                result.interface_events = static_cast<std::uint8_t>(result.interface_events | static_cast<unsigned>(event));
            }
        }
        for (unsigned bit = 0; bit < pending_status.size(); ++bit) {
            if ((pending_events & (1u << bit)) != 0) {
                delivered_status[bit] = pending_status[bit];
            }
        }
        // Added to, not replaced: one receive_batch() may collect events several times while it
        // waits, and receive() reports them together afterwards. receive_batch() clears the set
        // when it starts.
        delivered_events |= pending_events;
        pending_events = 0;
        events_pending.store(false, std::memory_order_release);
    }
    // The events taken during the current receive, for the interface handler (receiving thread only).
    unsigned delivered_events = 0;
    std::array<Status, 4> delivered_status;

    // Limits the interface checks to one per interval. A true answer also starts the next
    // interval, so ask this last in a condition, when the check will really follow.
    bool check_due()
    {
        const auto now = Clock::now();
        if (now - last_check < kInterfaceCheckInterval) {
            return false;
        }
        last_check = now;
        return true;
    }

    // Used at open and again on each rebind. A null pointer with length 0 is how CAN_RAW is given
    // an empty filter list, which lets no data frame through.
    Status install_filters() const
    {
        const auto& filters = options.filters;
        if (::setsockopt(socket, SOL_CAN_RAW, CAN_RAW_FILTER, filters.empty() ? nullptr : filters.data(),
                         static_cast<socklen_t>(filters.size() * sizeof(can_filter))) != 0) {
            return Status(Operation::set_option, interface(), errno, "CAN_RAW_FILTER");
        }
        return {};
    }

    // Gives the interface's index as it is now; an interface removed and made again under the same
    // name gets a new one. 0 is never a real index, so it signals failure, and error_number is
    // written just in that case.
    int lookup(int& error_number) const
    {
        ifreq request{};
        std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
        if (::ioctl(socket, SIOCGIFINDEX, &request) != 0) {
            error_number = errno;
            return 0;
        }
        return request.ifr_ifindex;
    }

    // An interface that cannot be asked, because it is gone for instance, counts as not up.
    bool is_up() const
    {
        ifreq request{};
        std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
        return ::ioctl(socket, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
    }

    // While down: has it come up again?
    void check_up()
    {
        if (is_up()) {
            std::lock_guard<std::mutex> lock(link_mutex);
            // Checked again under the lock: a sending thread may have found the interface lost
            // since the flags were read, and up must not overwrite lost.
            if (link.load() == InterfaceState::down) {
                link.store(InterfaceState::up);
                note(InterfaceEvent::came_up, Status());
            }
        }
    }

    // A frame arrived while the interface was thought down: it is up.
    void seen_traffic()
    {
        // The first test keeps the lock out of the normal receive path; the second guards against
        // a change by another thread between the two.
        if (link.load() == InterfaceState::down) {
            std::lock_guard<std::mutex> lock(link_mutex);
            if (link.load() == InterfaceState::down) {
                link.store(InterfaceState::up);
                note(InterfaceEvent::came_up, Status());
            }
        }
    }

    Status bind_to(int index)
    {
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = index;
        if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return Status(Operation::bind, interface(), errno);
        }
        return {};
    }

    // Ties the same socket to the interface that now bears the name, so the descriptor that
    // callers poll stays the same. Receiver, sender and application may all call it; link_mutex
    // lets one through at a time. On failure before the state is stored, the link stays as it was
    // and a later try can succeed.
    Status rebind()
    {
        if (adopted) {
            return Status(Operation::rebind, interface(), EOPNOTSUPP);
        }
        std::lock_guard<std::mutex> lock(link_mutex);
        int error_number = ENODEV;
        const int index = lookup(error_number);
        if (index == 0) {
            return Status(Operation::rebind, interface(), error_number);
        }
        // The kernel forgets a socket's filters when its interface is unregistered.
        if (Status status = install_filters(); !status) {
            return status;
        }
        // Binding comes after the filters, so the socket starts listening on the new interface
        // with the application's filters in place.
        if (Status status = bind_to(index); !status) {
            return status;
        }
        // The old interface's error may still be pending on the socket (a send to no interface fails
        // before it is taken); reading SO_ERROR takes it, so it is not mistaken for the new one's.
        int stale_error = 0;
        socklen_t size = sizeof stale_error;
        ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &stale_error, &size);
        // The interface may be back but not yet up. The state is then down, and check_up() reports
        // the came_up event later. A rebound event is noted just after a loss, so a rebind() on an
        // interface that was never lost makes none.
        const InterfaceState before = link.load();
        link.store(is_up() ? InterfaceState::up : InterfaceState::down);
        if (before == InterfaceState::lost) {
            note(InterfaceEvent::rebound, Status());
        }
        // The receive socket is bound and its state stored by now, so a failure from here concerns
        // the cyclic messages alone.
        return restart_periodic(index);
    }

    // ---- broadcast manager ----

    Status open_bcm(int index)
    {
        // A broadcast manager socket is connected, not bound, to its interface; the connection
        // fixes where its cyclic messages go.
        bcm = ::socket(PF_CAN, SOCK_DGRAM | SOCK_CLOEXEC, CAN_BCM);
        if (bcm < 0) {
            return Status(Operation::periodic, interface(), errno, "socket CAN_BCM");
        }
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = index;
        if (::connect(bcm, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // Saved before close(), which may change errno.
            const int error_number = errno;
            ::close(bcm);
            bcm = -1;
            return Status(Operation::periodic, interface(), error_number, "connect CAN_BCM");
        }
        return {};
    }

    Status write_bcm(std::uint32_t opcode, std::uint32_t flags, const can_frame& frame, std::chrono::microseconds period,
                     const char* what)
    {
        // One request: the head, then (but for a delete) one frame.
        bcm_msg_head head{};
        head.opcode = opcode;
        head.flags = flags;
        head.can_id = frame.can_id;
        // ival2 is the interval used without end; ival1 and count stay 0, as no limited first
        // phase is wanted. A period of 1,500,000 us becomes 1 s and 500,000 us. The kernel takes
        // the interval only when the flags contain SETTIMER.
        head.ival2.tv_sec = static_cast<decltype(head.ival2.tv_sec)>(period.count() / 1'000'000);
        head.ival2.tv_usec = static_cast<decltype(head.ival2.tv_usec)>(period.count() % 1'000'000);
        head.nframes = opcode == TX_DELETE ? 0 : 1;
        // The kernel expects the head and its frames in one write, without a gap. The array is
        // aligned for the frame, and both parts are copied in bytewise.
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
    Status restart_periodic(int index)
    {
        // Taken second, after link_mutex, which the caller holds. The cyclic methods take this
        // lock alone, which keeps the order free of deadlock.
        std::lock_guard<std::mutex> lock(periodic_mutex);
        if (bcm < 0) {
            return {};
        }
        ::close(bcm);
        bcm = -1;
        if (Status status = open_bcm(index); !status) {
            return status;
        }
        // One message that cannot start does not keep the others from starting; the first failure
        // is the one returned.
        Status first_failure;
        for (const PeriodicMessage& message : periodic) {
            const Status status =
                write_bcm(TX_SETUP, SETTIMER | STARTTIMER | TX_CP_CAN_ID, message.frame, message.period, "TX_SETUP");
            if (!status && first_failure) {
                first_failure = status;
            }
        }
        return first_failure;
    }
};

// ---- opening and closing ----------------------------------------------------------------------------

Channel::Channel() noexcept = default;
// Destroying the State closes the sockets through shut(). These members are defined here, where
// State is a complete type, as its unique_ptr requires.
Channel::~Channel() = default;
// Moving hands over the State itself, so the descriptor and the pointers inside the receive
// storage stay valid. The channel moved from is left closed, without handlers.
Channel::Channel(Channel&& other) noexcept = default;
Channel& Channel::operator=(Channel&& other) noexcept = default;

namespace {

void prepare_receive_storage(Channel::Options& options, std::vector<ReceivedFrame>& frames, std::vector<mmsghdr>& messages,
                             std::vector<iovec>& vectors, std::vector<unsigned char>& control)
{
    // recvmmsg takes at most UIO_MAXIOV (1024) messages a call.
    const std::size_t batch = std::min<std::size_t>(std::max<std::size_t>(options.batch_size, 1), 1024);
    // The size really used is written back: a batch size of 0 becomes 1, and 5000 becomes 1024.
    options.batch_size = batch;
    frames.assign(batch, ReceivedFrame{});
    messages.assign(batch, mmsghdr{});
    vectors.assign(batch, iovec{});
    control.assign(batch * kControlSize, 0);
    // Links what stays the same from call to call. The frame addresses are missing here because
    // the caller may bring its own buffer; receive_batch() fills them in. CMSG_SPACE pads its
    // sizes, so each control slice starts aligned.
    for (std::size_t i = 0; i < batch; ++i) {
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = control.data() + i * kControlSize;
        vectors[i].iov_len = sizeof(can_frame);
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
        // The RX flags ask for stamps to be made, the other two for them to be reported. Both
        // kinds are requested, so a frame from a controller without a hardware clock still has its
        // software time.
        const int flags = SOF_TIMESTAMPING_RX_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                          SOF_TIMESTAMPING_SOFTWARE;
        if (!set_option(descriptor, SOL_SOCKET, SO_TIMESTAMPING, flags)) {
            return Status(Operation::set_option, name, errno, "SO_TIMESTAMPING");
        }
        break;
    }
    }
    // Makes the kernel attach its drop counter to received frames, which account_drops() turns
    // into losses.
    if (!set_option(descriptor, SOL_SOCKET, SO_RXQ_OVFL, 1)) {
        return Status(Operation::set_option, name, errno, "SO_RXQ_OVFL");
    }
    return {};
}

// The kernel's own figure, which may differ from the requested one: Linux doubles the request for
// its bookkeeping and caps SO_RCVBUF. 0 if it cannot be read.
int granted_receive_buffer(int descriptor)
{
    int granted = 0;
    socklen_t size = sizeof granted;
    ::getsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &granted, &size);
    return granted;
}

}  // namespace

// Builds a new State on the side and puts it in place as the last step. A failure on the way
// destroys it and closes its socket, and the channel is left closed, since the old socket is
// closed first. The socket is bound after its filters and options are set, so no frame is queued
// under the defaults.
Status Channel::open(std::string_view interface_name, const Options& options)
{
    close();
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

    int error_number = ENODEV;
    const int index = state->lookup(error_number);
    if (index == 0) {
        // Binding to index 0 would listen on every CAN interface.
        return Status(Operation::lookup, name, error_number);
    }
    if (Status status = state->install_filters(); !status) {
        return status;
    }
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, options.error_classes)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_ERR_FILTER");
    }
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_LOOPBACK, options.loopback ? 1 : 0)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_LOOPBACK");
    }
    if (!set_option(descriptor, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, options.receive_own ? 1 : 0)) {
        return Status(Operation::set_option, name, errno, "CAN_RAW_RECV_OWN_MSGS");
    }
    // 0 or less keeps the system's default size.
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
    state->receive_buffer = granted_receive_buffer(descriptor);
    // Binding to an interface that is down succeeds, so the state is asked for here;
    // receive_batch() then watches for it to come up.
    state->link.store(state->is_up() ? channel::InterfaceState::up : channel::InterfaceState::down);
    prepare_receive_storage(state->options, state->frames, state->messages, state->vectors, state->control);
    // The handlers move over just before the old State is dropped, so a failed open leaves them
    // where they were.
    if (state_) {
        state->handlers = std::move(state_->handlers);
    }
    state_ = std::move(state);
    return {};
}

// Takes over an open descriptor, closing it with the channel, from the moment it is found
// non-negative. The link state starts as up, since no interface is asked.
Status Channel::adopt(int descriptor, std::string_view label, const Options& options)
{
    close();
    if (descriptor < 0) {
        return Status(Operation::open, label, EBADF);
    }
    auto state = std::make_unique<State>();
    state->socket = descriptor;
    state->adopted = true;
    // A long label is cut, where open() refuses one: here it serves messages and is not used to
    // look up an interface.
    std::memcpy(state->name, label.data(), std::min(label.size(), sizeof state->name - 1));
    state->options = options;
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    if (options.non_blocking) {
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    }
    // Both results are dropped, so a descriptor that knows none of these options, such as one of a
    // socket pair, is still adopted.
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

Channel::State& Channel::handler_state()
{
    if (!is_open()) {
        state_ = std::make_unique<State>();  // closed, to keep handlers set before open
    }
    return *state_;
}

const char* Channel::interface_name() const noexcept
{
    return state_ ? state_->name : "";
}

int Channel::native_handle() const noexcept
{
    return is_open() ? state_->socket : -1;
}

// Changes the descriptor's mode for code that uses it directly. receive_batch() and send() pass
// MSG_DONTWAIT and do their own waiting, so their time-outs work the same in either mode.
Status Channel::set_non_blocking(bool non_blocking)
{
    if (!is_open()) {
        return Status(Operation::set_option, "", EBADF, "O_NONBLOCK");
    }
    const int flags = ::fcntl(state_->socket, F_GETFL);
    const int wanted = non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    if (flags < 0 || ::fcntl(state_->socket, F_SETFL, wanted) != 0) {
        return Status(Operation::set_option, state_->interface(), errno, "O_NONBLOCK");
    }
    state_->options.non_blocking = non_blocking;
    return {};
}

int Channel::receive_buffer_bytes() const noexcept
{
    return state_ ? state_->receive_buffer : 0;
}

// A closed channel reports its interface as lost.
channel::InterfaceState Channel::interface_state() const noexcept
{
    return is_open() ? state_->link.load() : InterfaceState::lost;
}

BusStatus Channel::bus_status() const noexcept
{
    if (!is_open()) {
        return {};
    }
    std::lock_guard<std::mutex> lock(state_->bus_mutex);
    return state_->bus;
}

// Counts since the last successful open, and can still be read after close(). It is atomic so that
// another thread may read it during a receive.
std::uint64_t Channel::dropped_total() const noexcept
{
    return state_ ? state_->dropped_total.load() : 0;
}

// ---- handlers -----------------------------------------------------------------------------------------

void Channel::set_handler(std::size_t index, std::unique_ptr<channel::detail::MessageHandler> handler)
{
    auto& messages = handler_state().handlers.messages;
    if (index < messages.size()) {
        messages[index] = std::move(handler);
    }
}

void Channel::on_other(std::function<void(const ReceivedFrame&)> handler)
{
    handler_state().handlers.other = std::move(handler);
}

void Channel::on_bus_status(std::function<void(const BusStatus&)> handler)
{
    handler_state().handlers.bus = std::move(handler);
}

void Channel::on_interface(std::function<void(InterfaceEvent, const Status&)> handler)
{
    handler_state().handlers.interface = std::move(handler);
}

void Channel::use_process_callbacks(bool use)
{
    handler_state().handlers.process_callbacks = use;
}

// ---- receiving ----------------------------------------------------------------------------------------

ReceiveResult Channel::receive_batch(ReceivedFrame* frames, std::size_t capacity, int timeout_us)
{
    // Each round collects events, looks after a missing interface, tries to read and then waits.
    // It returns with the first frames it gets and does not wait to fill the batch. The receive
    // storage is shared by all calls, so one thread at a time may receive.
    ReceiveResult result;
    if (!is_open()) {
        result.status = Status(Operation::receive, "", EBADF);
        return result;
    }
    State& state = *state_;
    // Without a buffer from the caller the frames go into the channel's own storage, which the
    // next receive overwrites. A caller's larger buffer is used just up to the batch size, as
    // there are no more message headers.
    if (frames == nullptr) {
        frames = state.frames.data();
        capacity = state.frames.size();
    }
    capacity = std::min(capacity, state.frames.size());
    result.frames = frames;
    if (capacity == 0) {
        return result;
    }
    const Clock::time_point deadline = deadline_after(timeout_us);
    state.delivered_events = 0;
    short last_wake = 0;  // what the last wait returned for

    for (;;) {
        state.take_events(result);
        if (!state.adopted) {
            const InterfaceState link = state.link.load();
            // The settings are tested before check_due(), since asking it uses up the interval. A
            // failed rebind is not reported here: the state stays lost and the next interval tries
            // again.
            if (link == InterfaceState::lost && state.options.rebind && state.check_due()) {
                state.rebind();
                state.take_events(result);
            } else if (link == InterfaceState::down && state.check_due()) {
                state.check_up();
                state.take_events(result);
            }
        }

        if (state.link.load() != InterfaceState::lost) {
            for (std::size_t i = 0; i < capacity; ++i) {
                state.vectors[i].iov_base = &frames[i].frame;
                // The kernel overwrites this length with the one it used. Without resetting it, a
                // message with little or no control data would leave too little room for the next
                // time stamp and drop counter in the same slot.
                state.messages[i].msg_hdr.msg_controllen = kControlSize;
                state.messages[i].msg_hdr.msg_flags = 0;
            }
            const int got = ::recvmmsg(state.socket, state.messages.data(), static_cast<unsigned>(capacity), MSG_DONTWAIT,
                                       nullptr);
            if (got > 0) {
                std::size_t kept = 0;
                // Drops malformed messages by moving later frames forward: if message 1 of 3 is
                // bad, frame 2 is copied to place 1 and the count is 2. The control data is still
                // read by i, while times are written to the kept place.
                for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
                    msghdr& header = state.messages[i].msg_hdr;
                    ReceivedFrame& frame = frames[kept];
                    if (kept != i) {
                        frame.frame = frames[i].frame;
                    }
                    // Cleared because the storage is reused: a frame without a stamp would
                    // otherwise show the time of an earlier one.
                    frame.time = channel::Timestamp{};
                    frame.hardware_time = std::chrono::nanoseconds{0};
                    for (cmsghdr* message = CMSG_FIRSTHDR(&header); message != nullptr;
                         message = CMSG_NXTHDR(&header, message)) {
                        if (message->cmsg_level != SOL_SOCKET) {
                            continue;
                        }
                        if (message->cmsg_type == SCM_TIMESTAMPNS) {
                            timespec stamp;
                            std::memcpy(&stamp, CMSG_DATA(message), sizeof stamp);
                            frame.time = to_timestamp(stamp);
                        } else if (message->cmsg_type == SCM_TIMESTAMPING) {
                            scm_timestamping stamps;
                            std::memcpy(&stamps, CMSG_DATA(message), sizeof stamps);
                            // Entry 0 is the software time and entry 2 the raw hardware time. The
                            // latter is zero when the controller gives none.
                            frame.time = to_timestamp(stamps.ts[0]);
                            frame.hardware_time = std::chrono::seconds(stamps.ts[2].tv_sec) +
                                                  std::chrono::nanoseconds(stamps.ts[2].tv_nsec);
                        } else if (message->cmsg_type == SO_RXQ_OVFL) {
                            std::uint32_t drop_counter;
                            std::memcpy(&drop_counter, CMSG_DATA(message), sizeof drop_counter);
                            // Done before the length is checked, so a malformed message still
                            // contributes its drop count.
                            state.account_drops(drop_counter, result);
                        }
                    }
                    if (state.messages[i].msg_len == 0) {
                        // End of stream (a frame is never empty): the peer of an adopted socket hung up.
                        result.status = Status(Operation::receive, state.interface(), EPIPE);
                        break;
                    }
                    // A message longer than can_frame is cut to fit and marked with MSG_TRUNC, so
                    // its length alone would look right.
                    if (state.messages[i].msg_len != sizeof(can_frame) || (header.msg_flags & MSG_TRUNC) != 0) {
                        ++result.malformed;
                        continue;
                    }
                    ++kept;
                }
                result.count = kept;
                state.seen_traffic();
                state.take_events(result);
                return result;
            }
            if (got < 0) {
                const int error_number = errno;
                if (error_number == ENETDOWN) {
                    state.note_down(error_number);
                    state.take_events(result);
                    // Reported at once instead of waiting for the time-out, so that the caller
                    // hears of it. The kernel clears the error once read, so later calls get to
                    // the wait below and watch for the interface to return.
                    result.status = Status(Operation::interface, state.interface(), error_number);
                    return result;
                }
                if (error_number == ENODEV) {
                    state.note_lost(error_number);
                    if (state.options.rebind) {
                        // Called for its side effect: it starts the interval, so that after a
                        // failed attempt here the next one waits its turn.
                        state.check_due();
                        state.rebind();
                    }
                    state.take_events(result);
                    // If the rebind worked, the call returns without frames and without an error;
                    // the lost and rebound events in the result tell what happened.
                    if (state.link.load() == InterfaceState::lost) {
                        result.status = Status(Operation::interface, state.interface(), error_number);
                    }
                    return result;
                }
                if (error_number != EAGAIN && error_number != EWOULDBLOCK && error_number != EINTR) {
                    result.status = Status(Operation::receive, state.interface(), error_number);
                    return result;
                }
            }
            if ((last_wake & (POLLHUP | POLLNVAL)) != 0) {
                // Woken for a hang-up or a closed descriptor with nothing to read: waiting again
                // would return at once, over and over.
                result.status = Status(Operation::receive, state.interface(), (last_wake & POLLNVAL) != 0 ? EBADF : EPIPE);
                return result;
            }
        }

        // Nothing queued: wait, in slices while the interface is away so that its return is seen.
        const Clock::time_point now = Clock::now();
        // Tested after the read, so a time-out of 0 still collects what is queued. An empty result
        // is a success while the interface is up; otherwise the status says what is wrong, even if
        // this call saw no change.
        if (now >= deadline) {
            state.refresh_drops(result);
            const InterfaceState link = state.link.load();
            if (link == InterfaceState::lost) {
                result.status = Status(Operation::interface, state.interface(), ENODEV);
            } else if (link == InterfaceState::down) {
                result.status = Status(Operation::interface, state.interface(), ENETDOWN);
            }
            return result;
        }
        int wait_ms = milliseconds_until(deadline, now);
        if (state.link.load() != InterfaceState::up && !state.adopted) {
            const int slice = static_cast<int>(kInterfaceCheckInterval.count());
            // An unlimited wait (-1) becomes 100 ms, and 250 ms left also become 100 ms, while 30
            // ms stay 30, so the deadline is kept.
            wait_ms = wait_ms < 0 ? slice : std::min(wait_ms, slice);
        }
        if (state.link.load() == InterfaceState::lost) {
            // An unbound socket never becomes readable; only the clock matters.
            sleep_for(std::chrono::milliseconds(wait_ms));
        } else {
            // The result is not acted on here: the next round reads first, so frames queued before
            // a hang-up are still delivered.
            last_wake = wait_for(state.socket, POLLIN, wait_ms);
        }
    }
}

// Sends error frames to the bus status, known messages to their handlers and the rest to
// on_other(). It returns the number of known messages, counted whether or not a handler is set.
// Handlers run on the calling thread, in frame order.
std::size_t Channel::dispatch(const ReceivedFrame* frames, std::size_t count)
{
    // Needs only the handlers: frames read elsewhere may be dispatched by a closed channel.
    if (!state_) {
        return 0;
    }
    State& state = *state_;
    std::size_t messages = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const ReceivedFrame& frame = frames[i];
        const canid_t word = frame.frame.can_id;
        // Tested first, because in an error frame the rest of the identifier holds error classes
        // and names no message.
        if ((word & CAN_ERR_FLAG) != 0) {
            BusStatus after;
            bool changed;
            {
                std::lock_guard<std::mutex> lock(state.bus_mutex);
                after = channel::next_bus_status(state.bus, frame);
                // Compared with the old state before that is replaced. Time and error classes are
                // left out, so repeated error frames that change neither state nor counters do not
                // call the handler again.
                changed = after.state != state.bus.state || after.restarted || after.tx_errors != state.bus.tx_errors ||
                          after.rx_errors != state.bus.rx_errors || after.counters_known != state.bus.counters_known;
                state.bus = after;
            }
            // Called after the lock is released, with a copy: a handler may call bus_status(),
            // which takes the same mutex.
            if (changed && state.handlers.bus) {
                state.handlers.bus(after);
            }
            continue;
        }
        const int index = message_index(word);
        if (index < 0) {
            if (state.handlers.other) {
                state.handlers.other(frame);
            }
            continue;
        }
        ++messages;
        if (const auto& handler = state.handlers.messages[static_cast<std::size_t>(index)]) {
            handler->deliver(frame);
        }
        // In addition to the handler, not instead of it: a message may reach both.
        if (state.handlers.process_callbacks) {
            kProcessCallbacks[static_cast<std::size_t>(index)](frame.frame);
        }
    }
    return messages;
}

ReceiveResult Channel::receive(int timeout_us)
{
    ReceiveResult result = receive_batch(nullptr, 0, timeout_us);
    if (!is_open()) {
        return result;
    }
    State& state = *state_;
    // Interface events are delivered before the frames, so a handler can reset what it knows
    // before data from the returned interface arrives.
    if (result.interface_events != 0 && state.handlers.interface) {
        for (const InterfaceEvent event : kEventsInOrder) {
            if ((state.delivered_events & (1u << event_bit(event))) != 0) {
                state.handlers.interface(event, state.delivered_status[event_bit(event)]);
            }
        }
    }
    dispatch(result.frames, result.count);
    return result;
}

// Receives and dispatches until running turns false, which gives a success, or a receive fails.
// The flag is looked at between receives, so slice_us bounds how long a stop takes; a negative
// slice could wait without end on a silent bus.
Status Channel::run(const std::atomic<bool>& running, int slice_us)
{
    while (running.load()) {
        const ReceiveResult result = receive(slice_us);
        // A down or lost interface does not end the loop, as the next receive goes on looking for
        // its return. Other failures, such as a closed socket, do.
        if (!result.status && result.status.operation() != Operation::interface) {
            return result.status;
        }
    }
    return {};
}

// ---- sending ------------------------------------------------------------------------------------------

Status Channel::send(const can_frame& frame, int wait_us)
{
    // The first try is made whatever the time allowed; wait_us limits the retries, and a negative
    // value retries without limit. May run on another thread than the receiver: interface changes
    // found here are noted for the next receive.
    if (!is_open()) {
        return Status(Operation::send, "", EBADF);
    }
    State& state = *state_;
    const Clock::time_point deadline = deadline_after(wait_us);
    // A qdisc that drops says ENOBUFS but leaves the socket writable: poll would return at once, so
    // such waits are pauses that grow from 50 us to 5 ms.
    std::chrono::microseconds pause{50};
    // Allows one rebind for each call, so an interface that keeps vanishing cannot hold the sender
    // in this loop.
    bool rebound = false;
    for (;;) {
        // MSG_DONTWAIT keeps a blocking socket from waiting past the deadline, and MSG_NOSIGNAL
        // turns a hung-up peer of an adopted socket into an error instead of a SIGPIPE.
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
                // Never sleeps past the deadline: with 120 us left and a pause of 200 us, it
                // sleeps 120. The pause doubles with each try: 50, 100, 200 and so on, up to 5000.
                sleep_for(std::min(pause, left));
                pause = std::min(pause * 2, std::chrono::microseconds(5000));
            }
            continue;
        }
        case ENETDOWN:
            // Not waited out, even if time is left: the receiving side watches for the interface,
            // and the caller decides whether to send again.
            state.note_down(error_number);
            return Status(Operation::send, state.interface(), error_number);
        case ENXIO:
        case ENODEV:
            // There is no interface to find again by name, so the error goes back as it came.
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

// ---- cyclic transmit ----------------------------------------------------------------------------------

Status Channel::start_periodic(const can_frame& frame, std::chrono::microseconds period)
{
    // Starts a message or, if its identifier is already running, replaces its content and period.
    // The kernel does the sending from then on, so the timing does not depend on this process
    // being scheduled.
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
    // The whole identifier word is compared, flags included, so standard 0x100 and extended 0x100
    // are two messages.
    auto known = std::find_if(state.periodic.begin(), state.periodic.end(),
                              [&](const PeriodicMessage& message) { return message.frame.can_id == frame.can_id; });
    // The list is changed after the kernel has accepted the message, so a refused one is not
    // started by a later rebind.
    if (Status status = state.write_bcm(TX_SETUP, SETTIMER | STARTTIMER | TX_CP_CAN_ID, frame, period, "TX_SETUP"); !status) {
        return status;
    }
    if (known != state.periodic.end()) {
        *known = PeriodicMessage{frame, period};
    } else {
        state.periodic.push_back(PeriodicMessage{frame, period});
    }
    return {};
}

// Changes the data of a running message, found by its identifier, without disturbing its timing. A
// message that was not started fails with ENOENT; it is not started here.
Status Channel::update_periodic(const can_frame& frame)
{
    if (!is_open()) {
        return Status(Operation::periodic, "", EBADF);
    }
    State& state = *state_;
    std::lock_guard<std::mutex> lock(state.periodic_mutex);
    auto known = std::find_if(state.periodic.begin(), state.periodic.end(),
                              [&](const PeriodicMessage& message) { return message.frame.can_id == frame.can_id; });
    if (known == state.periodic.end() || state.bcm < 0) {
        return Status(Operation::periodic, state.interface(), ENOENT, "update of a message not started");
    }
    // No SETTIMER or STARTTIMER: the kernel swaps the content and keeps the running cycle.
    if (Status status = state.write_bcm(TX_SETUP, TX_CP_CAN_ID, frame, known->period, "TX_SETUP"); !status) {
        return status;
    }
    // Kept in step with the kernel, so that a rebind starts the message with its latest content.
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
    auto known = std::find_if(state.periodic.begin(), state.periodic.end(),
                              [&](const PeriodicMessage& message) { return message.frame.can_id == can_id; });
    if (known == state.periodic.end() || state.bcm < 0) {
        return Status(Operation::periodic, state.interface(), ENOENT, "stop of a message not started");
    }
    // A delete needs the identifier alone; write_bcm() sends the head without this frame.
    can_frame frame{};
    frame.can_id = can_id;
    const Status status = state.write_bcm(TX_DELETE, 0, frame, std::chrono::microseconds(0), "TX_DELETE");
    // Forgotten even if the delete failed, so a later rebind does not start the message again; the
    // failure is still returned.
    state.periodic.erase(known);
    return status;
}

// For applications that turn off automatic rebinding and choose the moment themselves. Events it
// causes reach the handler with the next receive.
Status Channel::rebind()
{
    if (!is_open()) {
        return Status(Operation::rebind, "", EBADF);
    }
    return state_->rebind();
}

}  // namespace canlib
