// Lookups and range rules over the generated reflection table of can1.
#include "catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "message_values.hpp"

namespace vxbus {

namespace {

// The logs library's catalogue does the lookups; the module's own record storage is checked once,
// before the first one.
const canlib::logs::Catalogue& catalogue()
{
    static const canlib::logs::Catalogue table = [] {
        for (const MessageInfo& message : canlib::reflection::can1::messages) {
            if (message.record_size > max_record_size) {
                throw std::logic_error(std::string("raw record of ") + message.name + " exceeds the module's storage");
            }
        }
        return canlib::logs::Catalogue();
    }();
    return table;
}

// The shortest text that reads back as the same double, as Python's repr prints it.
std::string format_number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

const std::array<MessageInfo, 117>& messages()
{
    return canlib::reflection::can1::messages;
}

const canlib::reflection::MessageDescription& description(const MessageInfo& message)
{
    return catalogue().description(message);
}

const canlib::reflection::SignalDescription& description(const MessageInfo& message, const SignalInfo& signal)
{
    return catalogue().description(message, signal);
}

const MessageInfo* find_message(std::string_view name)
{
    return catalogue().find(name);
}

const MessageInfo* find_message(std::uint32_t frame_id)
{
    return catalogue().find(frame_id);
}

const SignalInfo* find_signal(const MessageInfo& message, std::string_view name)
{
    return canlib::logs::Catalogue::find_signal(message, name);
}

std::vector<std::string_view> nearest_messages(std::string_view name)
{
    return catalogue().nearest_messages(name);
}

std::vector<std::string_view> nearest_signals(const MessageInfo& message, std::string_view name)
{
    return canlib::logs::Catalogue::nearest_signals(message, name);
}

std::size_t message_index(const MessageInfo& message)
{
    return static_cast<std::size_t>(&message - messages().data());
}

const SignalInfo* multiplexer_of(const MessageInfo& message)
{
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == MuxRole::multiplexer) {
            return &message.signals[i];
        }
    }
    return nullptr;
}

bool is_present(const SignalInfo& signal, const SignalInfo* multiplexer, const void* record)
{
    if (signal.mux_role != MuxRole::multiplexed || multiplexer == nullptr) {
        return true;
    }
    return multiplexer->get(record) == static_cast<std::int64_t>(signal.mux_value);
}

RawBounds sendable_bounds(const SignalInfo& signal)
{
    std::int64_t bits_min = 0;
    std::int64_t bits_max = 0;
    if (signal.is_signed) {
        bits_min = -(std::int64_t{1} << (signal.length - 1));
        bits_max = (std::int64_t{1} << (signal.length - 1)) - 1;
    } else {
        bits_max = (std::int64_t{1} << signal.length) - 1;
    }
    return {std::max(bits_min, signal.raw_min), std::min(bits_max, signal.raw_max)};
}

std::pair<double, double> physical_bounds(const SignalInfo& signal)
{
    const RawBounds raw = sendable_bounds(signal);
    const double low = signal.decode(raw.minimum);
    const double high = signal.decode(raw.maximum);
    return {std::min(low, high), std::max(low, high)};
}

std::optional<std::string> range_problem(const SignalInfo& signal, double physical)
{
    const auto [low, high] = physical_bounds(signal);
    const std::string allowed = " (allowed " + format_number(low) + " to " + format_number(high) + ")";
    if (!std::isfinite(physical)) {
        return std::string(signal.name) + " = " + format_number(physical) + " is not a number in range" + allowed;
    }
    // The codec's own arithmetic: a true division, then truncation toward zero.
    const double steps = std::trunc((physical - signal.offset) / signal.scale);
    const RawBounds raw = sendable_bounds(signal);
    if (!(steps >= static_cast<double>(raw.minimum) && steps <= static_cast<double>(raw.maximum))) {
        return std::string(signal.name) + " = " + format_number(physical) + " is out of range" + allowed;
    }
    return std::nullopt;
}

std::optional<std::string> raw_range_problem(const SignalInfo& signal, std::int64_t raw)
{
    const RawBounds bounds = sendable_bounds(signal);
    if (raw < bounds.minimum || raw > bounds.maximum) {
        return std::string(signal.name) + " = raw " + std::to_string(raw) + " is out of range (allowed raw " +
               std::to_string(bounds.minimum) + " to " + std::to_string(bounds.maximum) + ")";
    }
    return std::nullopt;
}

std::string format_id(std::uint32_t frame_id)
{
    char text[16];
    std::snprintf(text, sizeof text, frame_id <= max_standard_id ? "0x%03x" : "0x%08x", frame_id);
    return text;
}

}  // namespace vxbus
