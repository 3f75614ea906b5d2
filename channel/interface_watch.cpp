// Interface loss and return: noting down and lost, looking the name up while it is away, binding
// again, and handing the changes to the receiving thread.
#include <linux/can/raw.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "channel_state.hpp"

namespace canlib {

using channel::InterfaceEvent;
using channel::InterfaceState;
using channel::Operation;
using channel::ReceiveResult;
using channel::Status;
using channel::detail::event_bit;

unsigned channel::detail::event_bit(InterfaceEvent event) noexcept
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

// Records an interface change for the receiving thread (link_mutex held).
void Channel::State::note(InterfaceEvent event, const Status& status)
{
    pending_events |= 1u << event_bit(event);
    pending_status[event_bit(event)] = status;
    events_pending.store(true, std::memory_order_release);
}

void Channel::State::note_down(int error_number)
{
    std::lock_guard<std::mutex> lock(link_mutex);
    if (link.load() == InterfaceState::up) {
        link.store(InterfaceState::down);
        note(InterfaceEvent::went_down, Status(Operation::interface, interface(), error_number));
    }
}

void Channel::State::note_lost(int error_number)
{
    std::lock_guard<std::mutex> lock(link_mutex);
    if (link.load() != InterfaceState::lost) {
        link.store(InterfaceState::lost);
        note(InterfaceEvent::lost, Status(Operation::interface, interface(), error_number));
    }
}

// Moves the events noted so far into the result.
void Channel::State::take_events(ReceiveResult& result)
{
    if (!events_pending.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(link_mutex);
    for (const InterfaceEvent event : channel::detail::kEventsInOrder) {
        if ((pending_events & (1u << event_bit(event))) != 0) {
            result.interface_events = static_cast<std::uint8_t>(result.interface_events | static_cast<unsigned>(event));
        }
    }
    for (unsigned bit = 0; bit < pending_status.size(); ++bit) {
        if ((pending_events & (1u << bit)) != 0) {
            delivered_status[bit] = pending_status[bit];
        }
    }
    delivered_events |= pending_events;
    pending_events = 0;
    events_pending.store(false, std::memory_order_release);
}

// Tells the interface handler the events taken during this receive, in order.
void Channel::State::tell_interface_events()
{
    if (delivered_events == 0 || !handlers.interface) {
        return;
    }
    for (const InterfaceEvent event : channel::detail::kEventsInOrder) {
        if ((delivered_events & (1u << event_bit(event))) != 0) {
            handlers.interface(event, delivered_status[event_bit(event)]);
        }
    }
}

bool Channel::State::check_due()
{
    const auto now = channel::detail::Clock::now();
    if (now - last_check < channel::detail::kInterfaceCheckInterval) {
        return false;
    }
    last_check = now;
    return true;
}

// The link's notifications: went away, came back (bound again when Options::rebind), down, up.
void Channel::State::take_link_events(ReceiveResult& result)
{
    ::canlib::link::LinkEvent event;
    int error_number = 0;
    // The kernel takes an interface down before it deletes it: a down that the removal follows is
    // the loss alone, as the socket itself tells it.
    bool down_pending = false;
    while (link_watcher.next(event, error_number)) {
        if (down_pending && event.change != ::canlib::link::LinkChange::removed &&
            event.change != ::canlib::link::LinkChange::changed) {
            note_down(ENETDOWN);
            down_pending = false;
        }
        switch (event.change) {
        case ::canlib::link::LinkChange::removed:
            down_pending = false;
            note_lost(ENODEV);
            break;
        case ::canlib::link::LinkChange::added:
            note_lost(ENODEV);  // another interface of the name: the bound one is gone for sure
            if (options.rebind) {
                rebind();
            }
            break;
        case ::canlib::link::LinkChange::went_down:
            down_pending = true;
            break;
        case ::canlib::link::LinkChange::went_up:
            if (link.load() == InterfaceState::down) {
                check_up();
            }
            break;
        case ::canlib::link::LinkChange::changed:
            break;
        }
    }
    if (down_pending) {
        note_down(ENETDOWN);
    }
    take_events(result);
}

// With notifications, the name is looked up again only where one was acted on and did not take
// (a rebind that failed, an up that the socket's interface did not match).
bool Channel::State::retry_due() const
{
    const InterfaceState state = link.load();
    return (state == InterfaceState::lost && options.rebind && link_watcher.exists()) ||
           (state == InterfaceState::down && link_watcher.is_up());
}

// While the interface is away or down, looks for it: on its notifications where there are, else
// at most every check interval.
void Channel::State::watch_interface(ReceiveResult& result)
{
    if (adopted) {
        return;
    }
    if (link_watcher.is_open()) {
        // While up, the socket itself reports down and loss: the notifications are read only after
        // a wait said they came (and on calls that find nothing), never per batch of frames.
        if (link.load() != InterfaceState::up || link_news) {
            link_news = false;
            take_link_events(result);
        }
        if (!retry_due()) {
            return;
        }
    }
    const InterfaceState state = link.load();
    if (state == InterfaceState::lost && options.rebind && check_due()) {
        rebind();
        take_events(result);
    } else if (state == InterfaceState::down && check_due()) {
        check_up();
        take_events(result);
    }
}

Status Channel::State::install_filters() const
{
    const auto& filters = options.filters;
    if (::setsockopt(socket, SOL_CAN_RAW, CAN_RAW_FILTER, filters.empty() ? nullptr : filters.data(),
                     static_cast<socklen_t>(filters.size() * sizeof(can_filter))) != 0) {
        return Status(Operation::set_option, interface(), errno, "CAN_RAW_FILTER");
    }
    return {};
}

int Channel::State::lookup(int& error_number) const
{
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
    if (::ioctl(socket, SIOCGIFINDEX, &request) != 0) {
        error_number = errno;
        return 0;
    }
    return request.ifr_ifindex;
}

bool Channel::State::is_up() const
{
    ifreq request{};
    std::memcpy(request.ifr_name, name, sizeof request.ifr_name);
    return ::ioctl(socket, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_UP) != 0;
}

// While down: has it come up again? An interface of that name with another index is a new one:
// the one the socket is bound to went away meanwhile, and only a rebind reaches the new one.
void Channel::State::check_up()
{
    int error_number = ENODEV;
    if (lookup(error_number) != bound_index) {
        note_lost(ENODEV);
        return;
    }
    if (is_up()) {
        std::lock_guard<std::mutex> lock(link_mutex);
        if (link.load() == InterfaceState::down) {
            link.store(InterfaceState::up);
            note(InterfaceEvent::came_up, Status());
        }
    }
}

// A frame arrived while the interface was thought down: it is up.
void Channel::State::seen_traffic()
{
    if (link.load() == InterfaceState::down) {
        std::lock_guard<std::mutex> lock(link_mutex);
        if (link.load() == InterfaceState::down) {
            link.store(InterfaceState::up);
            note(InterfaceEvent::came_up, Status());
        }
    }
}

Status Channel::State::bind_to(int index)
{
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = index;
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Status(Operation::bind, interface(), errno);
    }
    return {};
}

Status Channel::State::rebind()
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
    if (Status status = bind_to(index); !status) {
        return status;
    }
    bound_index = index;
    // The old interface's error may still be pending on the socket (a send to no interface fails
    // before it is taken); reading SO_ERROR takes it, so it is not mistaken for the new one's.
    int stale_error = 0;
    socklen_t size = sizeof stale_error;
    ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &stale_error, &size);
    const InterfaceState before = link.load();
    link.store(is_up() ? InterfaceState::up : InterfaceState::down);
    if (before == InterfaceState::lost) {
        note(InterfaceEvent::rebound, Status());
    }
    return restart_periodic(index);
}

}  // namespace canlib
