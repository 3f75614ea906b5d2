// The channel's handlers: per-message typed handlers from the generated catalogue, the fallback,
// the bus status and interface handlers, the process-wide callbacks, and dispatch to them.
#include <linux/can/error.h>

#include "channel_state.hpp"

namespace canlib {

using channel::BusStatus;
using channel::InterfaceEvent;
using channel::ReceivedFrame;
using channel::Status;

namespace {

int message_index(canid_t word)
{
    // The whole identifier word: a flag bit (extended, remote, error) matches no message.
    switch (word) {
#define CANLIB_CHANNEL_CASE(message, identifier, length) \
    case identifier:                                     \
        return static_cast<int>(channel::MessageIndex::message);
        CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_CASE)
#undef CANLIB_CHANNEL_CASE
    default:
        return -1;
    }
}

template <typename Binding>
void call_process_callback(const can_frame& frame)
{
    const auto& callback = Binding::process_callback();
    if (!callback) {
        return;
    }
    typename Binding::raw_type raw;
    typename Binding::decoded_type decoded;
    Binding::unpack(frame, raw, decoded);
    callback(raw, decoded);
}

using ProcessCallbackCall = void (*)(const can_frame&);
constexpr std::array<ProcessCallbackCall, channel::message_count> kProcessCallbacks = {{
#define CANLIB_CHANNEL_PROCESS_CALLBACK(message, identifier, length) \
    &call_process_callback<channel::Message<frame::decoded::can1::message##_t>>,
    CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_PROCESS_CALLBACK)
#undef CANLIB_CHANNEL_PROCESS_CALLBACK
}};

}  // namespace

namespace channel::detail {
MessageHandler::~MessageHandler() = default;
}  // namespace channel::detail

Channel::State& Channel::handler_state()
{
    // A closed state keeps the handlers set before open or after close; open takes them over.
    if (!state_) {
        state_ = std::make_unique<State>();
    }
    return *state_;
}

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

std::size_t Channel::dispatch(const ReceivedFrame* frames, std::size_t count)
{
    // Needs only the handlers: frames read elsewhere may be dispatched by a closed channel.
    if (!state_) {
        return 0;
    }
    std::size_t messages = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if ((frames[i].frame.can_id & CAN_ERR_FLAG) != 0) {
            state_->take_error_frame(frames[i]);
        } else if (state_->deliver(frames[i])) {
            ++messages;
        }
    }
    return messages;
}

// The bus status after an error frame, told to its handler when anything in it changed.
void Channel::State::take_error_frame(const ReceivedFrame& frame)
{
    BusStatus after;
    bool changed;
    {
        std::lock_guard<std::mutex> lock(bus_mutex);
        after = channel::next_bus_status(bus, frame);
        changed = after.state != bus.state || after.restarted || after.tx_errors != bus.tx_errors ||
                  after.rx_errors != bus.rx_errors || after.counters_known != bus.counters_known ||
                  after.controller_overflows != bus.controller_overflows;
        bus = after;
    }
    if (changed && handlers.bus) {
        handlers.bus(after);
    }
}

// Hands a frame to its message's handler and process callback, or to the fallback; true for a
// catalogue message.
bool Channel::State::deliver(const ReceivedFrame& frame)
{
    // The catalogue is classic: an FD frame is no can1 message, whatever its identifier.
    const int index = frame.is_fd ? -1 : message_index(frame.frame.can_id);
    if (index < 0) {
        if (handlers.other) {
            handlers.other(frame);
        }
        return false;
    }
    if (const auto& handler = handlers.messages[static_cast<std::size_t>(index)]) {
        handler->deliver(frame);
    }
    if (handlers.process_callbacks) {
        kProcessCallbacks[static_cast<std::size_t>(index)](frame.frame);
    }
    return true;
}

}  // namespace canlib
