// The channel's statuses and the names of its operations, bus states and interface events.
#include <cstring>

#include <algorithm>

#include "channel.hpp"

namespace canlib::channel {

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
    // Reached only by a value that names no enumerator. The switch has no default, so compilers
    // can warn when a new enumerator lacks a name.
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

// Copies the interface name but keeps only the pointer to detail, so detail must outlive the
// status, as a string literal does.
Status::Status(Operation operation, std::string_view interface_name, int error_number, const char* detail) noexcept
    : error_(error_number), operation_(operation), detail_(detail)
{
    // One byte is left for the terminator, and a longer name is cut. The view need not end in a
    // null, so the terminator is written separately.
    const std::size_t length = std::min(interface_name.size(), sizeof interface_ - 1);
    std::memcpy(interface_, interface_name.data(), length);
    interface_[length] = '\0';
}

// Joins operation, detail, interface and the errno text, leaving out an empty detail or interface.
// Operation::periodic with "(period)", can0 and EINVAL gives "periodic send (period) on can0:
// Invalid argument"; with no detail, no interface and EBADF it is "periodic send: Bad file
// descriptor".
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

}  // namespace canlib::channel
