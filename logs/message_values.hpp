// Frames to message and signal values and back, by name, over the generated reflection table of the
// bus database: what the tool, the Python module and the live page share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "candump_log.hpp"
#include "descriptions.hpp"
#include "inline_decoders.hpp"
#include "reflection.hpp"

namespace canlib::logs {

using reflection::MessageDescription;
using reflection::MessageInfo;
using reflection::SignalDescription;
using reflection::SignalInfo;

struct SignalValue;

// Most signals a message may have: as many as one-bit signals fill the 64 bytes of a CAN FD frame,
// so only a multiplexed message can have more (the catalogue refuses it when it is built).
inline constexpr std::size_t kMaxSignals = 512;

// Bit 31 of MessageInfo::frame_id: an extended (29-bit) identifier, as in can_id.
inline constexpr std::uint32_t kExtendedFrameId = 0x80000000U;

// The database's messages, found by identifier or by name.
class Catalogue {
public:
    // The can1 bus database.
    Catalogue();
    // Another generated database: its reflection table and its descriptions table.
    template <std::size_t Count>
    Catalogue(const std::array<MessageInfo, Count>& messages, const std::array<MessageDescription, Count>& descriptions)
        : Catalogue(messages.data(), descriptions.data(), Count)
    {
    }

    // By MessageInfo::frame_id: an 11-bit identifier, or a 29-bit one with kExtendedFrameId set.
    const MessageInfo* find(std::uint32_t frame_id) const noexcept;
    // By a frame's identifier without flag bits and whether it is extended (Frame::id, ::extended).
    // Standard identifiers are one table look-up; extended ones a binary search.
    const MessageInfo* find(std::uint32_t id, bool extended) const noexcept
    {
        if (!extended) {
            return id < by_standard_id_.size() ? by_standard_id_[id] : nullptr;
        }
        return find_extended(id);
    }
    // The message whose data frame this is, as decode() takes it: a CAN FD frame carries only a
    // message longer than a classic frame's 8 bytes.
    const MessageInfo* find(std::uint32_t id, bool extended, bool fd) const noexcept
    {
        const MessageInfo* message = find(id, extended);
        return message != nullptr && fd && message->length <= 8 ? nullptr : message;
    }
    // Names match exactly, or else in either case ("AMS_Status" finds ams_status).
    const MessageInfo* find(std::string_view name) const noexcept;
    static const SignalInfo* find_signal(const MessageInfo& message, std::string_view name) noexcept;

    // Up to `count` names closest to a misspelt one, best first (for "did you mean").
    std::vector<std::string_view> nearest_messages(std::string_view name, std::size_t count = 3) const;
    static std::vector<std::string_view> nearest_signals(const MessageInfo& message, std::string_view name,
                                                         std::size_t count = 3);

    // What the database says of a message (comment, cycle time) and of a signal of it (unit,
    // comment, value names); `message` and `signal` are this catalogue's.
    const MessageDescription& description(const MessageInfo& message) const noexcept;
    const SignalDescription& description(const MessageInfo& message, const SignalInfo& signal) const noexcept;
    // The database's name for a decoded value's raw value, or nullptr.
    const char* value_name(const MessageInfo& message, const SignalValue& value) const noexcept;

    // value_decimals of a signal of a catalogue message, looked up instead of worked out; -1 for a
    // float signal, whose values have no fixed decimals (format_value writes them in shortest form).
    int decimals(const MessageInfo& message, std::size_t signal) const noexcept
    {
        return decimals_[first_decimal_[static_cast<std::size_t>(&message - messages_)] + signal];
    }

    // The header-only unpack and decode of a plain message of can1, nullptr for a multiplexed one and
    // for every message of another database.
    DecodeAllSignals inline_decoder_of(const MessageInfo& message) const noexcept
    {
        return inline_decoders_[static_cast<std::size_t>(&message - messages_)];
    }

    const MessageInfo* begin() const noexcept { return messages_; }
    // The descriptions table, row for row with the messages (for the page's aggregator).
    const MessageDescription* descriptions() const noexcept { return descriptions_; }
    const MessageInfo* end() const noexcept { return messages_ + message_count_; }
    std::size_t size() const noexcept { return message_count_; }
    // Whether some message has an extended identifier, and whether some is longer than 8 bytes (CAN FD).
    bool has_extended() const noexcept { return !by_extended_id_.empty(); }
    bool has_fd() const noexcept { return has_fd_; }

private:
    Catalogue(const MessageInfo* messages, const MessageDescription* descriptions, std::size_t count);
    const MessageInfo* find_extended(std::uint32_t id) const noexcept;

    const MessageInfo* messages_;
    const MessageDescription* descriptions_;
    std::size_t message_count_;
    std::array<const MessageInfo*, 0x800> by_standard_id_{};
    std::vector<const MessageInfo*> by_extended_id_;  // sorted by frame_id
    bool has_fd_ = false;
    std::vector<std::size_t> first_decimal_;  // per message, its first signal's place in decimals_
    std::vector<std::int8_t> decimals_;
    std::vector<DecodeAllSignals> inline_decoders_;  // per message; nullptr for a multiplexed one
};

// Up to `count` of `names` closest to a misspelt name, best first: the matcher behind the
// catalogue's suggestions, for other lists of names (the databases a program is built with).
std::vector<std::string_view> nearest_names(const std::vector<std::string_view>& names, std::string_view name,
                                            std::size_t count = 3);

struct SignalValue {
    const SignalInfo* signal = nullptr;
    std::int64_t raw = 0;
    double value = 0.0;  // physical: raw × scale + offset, as the codec's decode gives it
    int decimals = 0;    // Catalogue::decimals of the signal, for format_value
};

enum class DecodeStatus : std::uint8_t {
    decoded,      // a catalogue message with its signal values
    unknown,      // a data frame whose identifier is no catalogue message
    remote,       // a remote request (message set when its identifier is one)
    error_frame,  // an error frame
    // An extended or CAN FD frame that no message of the database is: an extended identifier where
    // the database has none, a CAN FD frame of a classic message (8 bytes or fewer), or a CAN FD frame
    // of no message where the database has no CAN FD message. Where the database has extended or CAN FD
    // messages, a frame of that kind with an identifier of none is `unknown`.
    not_classic,
    // The identifier's message, but fewer payload bytes than it has (message set); also a classic
    // frame of a CAN FD message, which it can never carry whole.
    too_short,
};

struct DecodedFrame {
    DecodeStatus status = DecodeStatus::unknown;
    const MessageInfo* message = nullptr;
    std::size_t signal_count = 0;
    // In signal order; of the multiplexed signals only the one the multiplexer selects.
    std::array<SignalValue, kMaxSignals> signals{};
};

// Decodes one frame with the codec's unpack and decode; allocates nothing.
DecodeStatus decode(const Catalogue& catalogue, const Frame& frame, DecodedFrame& out) noexcept;

// The decimals that a signal's scale and offset give its physical values, as the database writes
// them: 0.05 -> 2, 0.125 -> 3, 1 -> 0, scale 0.1 with offset -0.25 -> 2 (at most 17).
int value_decimals(const SignalInfo& signal) noexcept;

// Writes a signal's physical value with `decimals` decimals ("20.15" for 20.150000000000002 with
// 2): the exact value raw × scale + offset that the database defines, without the float noise of
// the double. Values too large for 32 characters, and every value with negative `decimals` (a float
// signal's), are written as the form below gives them.
std::size_t format_value(double value, int decimals, char* out) noexcept;

// Writes a physical value in the shortest form that reads back to the same double, in plain
// decimals from 0.0001 up to 10^16 ("1.5", "-2500", "1000000", "0.0001") and in scientific notation
// beyond ("1e-05", "1e+16"), as Python's repr does; `out` needs 32 characters. Returns the length.
std::size_t format_value(double value, char* out) noexcept;

// One SIGNAL=VALUE of a message to send.
struct SignalAssignment {
    std::string_view signal;
    double value = 0.0;
};

// Why an assignment cannot be sent as asked.
struct EncodeProblem {
    std::string text;  // "soc = 300 is outside its raw range 0 .. 100 (physical 0 .. 100)"
};

// Builds a message's payload of message.length bytes (up to 64) from physical values, every signal
// not named at 0 (raw, after init). Unknown signals, values that are not numbers, a multiplexed
// signal that the multiplexer does not select, and (unless `force`) values outside a signal's raw
// range or beyond its bits are problems, and so is a `size` below the message's length; with
// problems nothing is written to `payload`. Returns the problems (empty on success).
std::vector<EncodeProblem> encode(const MessageInfo& message, const std::vector<SignalAssignment>& values, bool force,
                                  std::uint8_t* payload, std::size_t size);
// The same into a classic payload: a message longer than 8 bytes is a problem.
inline std::vector<EncodeProblem> encode(const MessageInfo& message, const std::vector<SignalAssignment>& values,
                                         bool force, std::uint8_t (&payload)[8])
{
    return encode(message, values, force, payload, sizeof payload);
}

// The raw value encode gives for a physical value, and whether it stands for the value: false when
// the value is NaN or its raw value lies outside the signal's raw range or beyond its bits.
struct RawCheck {
    std::int64_t raw = 0;
    bool in_raw_range = false;  // raw_min ≤ raw ≤ raw_max (a float signal: its is_in_range)
    bool fits_bits = false;     // the signal's length holds raw (a float signal: finite in its field)
};
RawCheck check_value(const SignalInfo& signal, double value) noexcept;

// The raw values that both the raw range and the signal's bits allow, and their physical values,
// lowest first (a negative scale turns the order around). A float signal's raw bounds are values
// of its field, not bits.
struct SendableRange {
    std::int64_t raw_low = 0;
    std::int64_t raw_high = 0;
    double physical_low = 0.0;
    double physical_high = 0.0;
};
SendableRange sendable_range(const SignalInfo& signal) noexcept;

// The physical value of a raw value (decode without a record).
inline double physical(const SignalInfo& signal, std::int64_t raw) noexcept
{
    return signal.decode(raw);
}

}  // namespace canlib::logs
