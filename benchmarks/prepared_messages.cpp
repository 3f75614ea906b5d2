// Realistic records, payloads and frames of every message, and the checks that they round-trip.
#include "prepared_messages.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace canlib::bench {

namespace {

// The local static is built on first use, so reports can be added even while other static objects
// are still being initialised.
std::vector<std::string>& failure_list()
{
    static std::vector<std::string> failures;
    return failures;
}

// Measures the declared raw bounds, without clipping them to the signal's bit width.
std::int64_t raw_span(const SignalInfo& signal)
{
    return signal.raw_max - signal.raw_min;
}

}  // namespace

void check_round_trip(const PreparedMessage& prepared)
{
    const MessageInfo& message = prepared.info();
    const SignalInfo* selected = selected_multiplexed_signal(message);
    ScratchRecord unpacked(message.record_size);
    // A failed init or unpack ends the check here, because comparing fields that were not filled
    // would only add misleading reports.
    if (message.init(unpacked.data()) != 0 ||
        message.unpack(unpacked.data(), prepared.payload().data(), prepared.payload().size()) != 0) {
        report_setup_failure(std::string(message.name) + ": unpack of the prepared payload failed");
        return;
    }
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const SignalInfo& signal = message.signals[i];
        // Comparing addresses works because `selected` points into the same `message.signals`
        // array. The prepared multiplexer value selects that one signal, so the others are not
        // expected to survive the round trip.
        if (signal.mux_role == reflection::MuxRole::multiplexed && &signal != selected) {
            continue;
        }
        if (signal.get(unpacked.data()) != signal.get(prepared.record())) {
            report_setup_failure(std::string(message.name) + "." + signal.name + ": packed " +
                                 std::to_string(signal.get(prepared.record())) + ", unpacked " +
                                 std::to_string(signal.get(unpacked.data())));
        }
    }
    const auto& payload = prepared.payload();
    // Two records full of zeros would pass the comparison above, so a payload without a single set
    // bit needs its own test.
    if (std::all_of(payload.begin(), payload.end(), [](std::uint8_t byte) { return byte == 0; })) {
        report_setup_failure(std::string(message.name) + ": the prepared payload is all zero");
    }
}

// Clips the raw bounds to what the bits can hold, then goes a fixed fraction into that range,
// picked by `salt` modulo 6. An unsigned 8-bit signal bounded 0 to 255 gives 159 with salt 0 (255
// * 0.625, truncated); a signed one bounded -128 to 127 gives -128 + 95 = -33 with salt 1.
std::int64_t realistic_raw(const SignalInfo& signal, std::size_t salt)
{
    const unsigned value_bits = signal.is_signed ? signal.length - 1 : signal.length;
    const std::int64_t width_min = signal.is_signed ? -(std::int64_t{1} << value_bits) : 0;
    const std::int64_t width_max = (std::int64_t{1} << value_bits) - 1;
    std::int64_t low = std::max(signal.raw_min, width_min);
    std::int64_t high = std::min(signal.raw_max, width_max);
    if (low >= high) {
        // Bounds that the bits cannot hold, or a single value (such as 0 ... 0): a bus peer still
        // sends any value of the bits, so take those.
        low = width_min;
        high = width_max;
    }
    // Fractions of the range below one half give negative values of symmetric signed ranges, so
    // sign extension is exercised as often as not.
    static constexpr double fractions[] = {0.625, 0.375, 0.875, 0.125, 0.75, 0.3};
    const double fraction = fractions[salt % (sizeof fractions / sizeof fractions[0])];
    std::int64_t value = low + static_cast<std::int64_t>(static_cast<double>(high - low) * fraction);
    // With bounds 0 to 1, the fraction 0.625 truncates to 0, so the upper bound 1 is used instead.
    if (value == 0) {
        value = high != 0 ? high : low;
    }
    return value;
}

const SignalInfo* selected_multiplexed_signal(const MessageInfo& message)
{
    const SignalInfo* selected = nullptr;
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const SignalInfo& signal = message.signals[i];
        // The strict comparison keeps the first signal in table order when two spans are equal, so
        // the choice is repeatable.
        if (signal.mux_role == reflection::MuxRole::multiplexed &&
            (selected == nullptr || raw_span(signal) > raw_span(*selected))) {
            selected = &signal;
        }
    }
    return selected;
}

// Keeps a pointer to `message`, which must outlive this object. The record size is rounded up to
// whole 8-byte words: 13 bytes take (13 + 7) / 8 = 2 words.
PreparedMessage::PreparedMessage(const MessageInfo& message, std::size_t salt)
    : info_(&message), record_((message.record_size + 7) / 8)
{
    const SignalInfo* selected = selected_multiplexed_signal(message);
    message.init(record_.data());
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const SignalInfo& signal = message.signals[i];
        const bool is_multiplexer = signal.mux_role == reflection::MuxRole::multiplexer;
        // The multiplexer gets the selected signal's `mux_value`, so record and payload agree on
        // which multiplexed signal is present. Adding the index to `salt` gives neighbouring
        // signals different fractions.
        signal.set(record_.data(), is_multiplexer && selected != nullptr ? std::int64_t{selected->mux_value}
                                                                          : realistic_raw(signal, i + salt));
    }
    if (message.pack(payload_.data(), record_.data(), payload_.size()) != static_cast<int>(message.length)) {
        report_setup_failure(std::string(message.name) + ": pack of the prepared record failed");
    }
}

can_frame PreparedMessage::frame() const
{
    can_frame frame{};
    frame.can_id = info_->frame_id;
    frame.can_dlc = static_cast<std::uint8_t>(info_->length);
    // Copies all 8 payload bytes whatever the message length; `can_dlc` tells the receiver how
    // many of them count.
    std::memcpy(frame.data, payload_.data(), sizeof frame.data);
    return frame;
}

const std::vector<PreparedMessage>& prepared_messages()
{
    // Runs once, on the first call, so round-trip failures reach `setup_failures()` only after
    // something has asked for the messages.
    static const std::vector<PreparedMessage> messages = [] {
        std::vector<PreparedMessage> prepared;
        prepared.reserve(reflection::can1::messages.size());
        for (const MessageInfo& message : reflection::can1::messages) {
            prepared.emplace_back(message);
            check_round_trip(prepared.back());
        }
        return prepared;
    }();
    return messages;
}

// Linear search by exact name; an unknown name throws. The reference stays valid because the list
// is static and const.
const PreparedMessage& prepared_message(const std::string& name)
{
    for (const PreparedMessage& prepared : prepared_messages()) {
        if (name == prepared.info().name) {
            return prepared;
        }
    }
    throw std::invalid_argument("no can1 message named " + name);
}

void report_setup_failure(const std::string& what)
{
    failure_list().push_back(what);
}

// Returns the live list, so later reports show up through a reference obtained earlier.
const std::vector<std::string>& setup_failures()
{
    return failure_list();
}

}  // namespace canlib::bench
