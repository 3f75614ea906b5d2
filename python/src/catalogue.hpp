// The bus databases as the Python module sees them: every database it is built with (can1 first),
// lookups by name and identifier, signal presence in multiplexed frames, sendable raw bounds and
// the range check of encode. No Python in here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "descriptions.hpp"
#include "message_values.hpp"
#include "reflection.hpp"

namespace vxbus {

using canlib::reflection::MessageInfo;
using canlib::reflection::MuxRole;
using canlib::reflection::SignalInfo;

// Room for the largest raw record of any database (checked once at start-up).
inline constexpr std::size_t max_record_size = 512;
struct alignas(std::max_align_t) RecordStorage {
    unsigned char bytes[max_record_size];
};

inline constexpr std::uint32_t max_standard_id = 0x7FF;

// One generated database: its messages in catalogue order and the logs library's lookups over them.
class Database {
public:
    Database(std::string_view name, const canlib::logs::Catalogue& catalogue) : name_(name), catalogue_(&catalogue) {}

    const std::string& name() const noexcept { return name_; }
    const canlib::logs::Catalogue& catalogue() const noexcept { return *catalogue_; }
    const MessageInfo* begin() const noexcept { return catalogue_->begin(); }
    const MessageInfo* end() const noexcept { return catalogue_->end(); }
    std::size_t size() const noexcept { return catalogue_->size(); }

    // nullptr when no message has that name or standard identifier.
    const MessageInfo* find_message(std::string_view name) const noexcept { return catalogue_->find(name); }
    const MessageInfo* find_message(std::uint32_t frame_id) const noexcept { return catalogue_->find(frame_id); }
    // The message a data frame carries (its identifier without flag bits), nullptr when none: the
    // log library's rule, so a CAN FD frame carries only a message longer than 8 bytes.
    const MessageInfo* message_of_frame(std::uint32_t id, bool extended, bool fd) const noexcept
    {
        return catalogue_->find(id, extended, fd);
    }
    // A message by the number a caller gives for it: an 11-bit identifier (an extended message of the
    // same number where no standard one has it), a larger one is a 29-bit identifier, and one with
    // bit 31 (CAN_EFF_FLAG) set is always extended.
    const MessageInfo* find_message_by_number(long long number) const noexcept
    {
        if (number < 0 || number > 0xFFFFFFFFLL) {
            return nullptr;
        }
        const auto id = static_cast<std::uint32_t>(number);
        if ((id & canlib::logs::kExtendedFrameId) != 0) {
            return catalogue_->find(id);
        }
        if (id <= max_standard_id) {
            if (const MessageInfo* message = catalogue_->find(id, false)) {
                return message;
            }
        }
        return catalogue_->find(id, true);
    }
    bool has_extended() const noexcept { return catalogue_->has_extended(); }
    bool has_fd() const noexcept { return catalogue_->has_fd(); }
    // Up to three names closest to a misspelt one, best first.
    std::vector<std::string_view> nearest_messages(std::string_view name) const
    {
        return catalogue_->nearest_messages(name);
    }
    // What the database says of a message and of a signal beyond their layout.
    const canlib::reflection::MessageDescription& description(const MessageInfo& message) const noexcept
    {
        return catalogue_->description(message);
    }
    const canlib::reflection::SignalDescription& description(const MessageInfo& message,
                                                             const SignalInfo& signal) const noexcept
    {
        return catalogue_->description(message, signal);
    }
    bool owns(const MessageInfo& message) const noexcept { return &message >= begin() && &message < end(); }

private:
    std::string name_;
    const canlib::logs::Catalogue* catalogue_;
};

// Every database the module is built with, can1 first (the default of the module-level functions).
const std::vector<Database>& databases();
const Database& default_database();
// nullptr when none has that name.
const Database* find_database(std::string_view name);
// Up to three database names closest to a misspelt one, best first.
std::vector<std::string_view> nearest_databases(std::string_view name);

// A message's identifier without the extended flag, whether it is extended, and whether it needs a
// CAN FD frame (more than 8 bytes).
inline std::uint32_t identifier_of(const MessageInfo& message)
{
    return message.frame_id & canlib::logs::kExtendedIdMask;
}
inline bool is_extended(const MessageInfo& message)
{
    return (message.frame_id & canlib::logs::kExtendedFrameId) != 0;
}
inline bool is_fd(const MessageInfo& message)
{
    return message.length > 8;
}

const SignalInfo* find_signal(const MessageInfo& message, std::string_view name);
std::vector<std::string_view> nearest_signals(const MessageInfo& message, std::string_view name);

// The multiplexer of a multiplexed message, nullptr for a plain one.
const SignalInfo* multiplexer_of(const MessageInfo& message);

// Whether the signal is carried by a frame whose unpacked record is given: always for a plain
// signal, for a multiplexed one only when the multiplexer selects it.
bool is_present(const SignalInfo& signal, const SignalInfo* multiplexer, const void* record);

// An unsigned 64-bit signal: its raw values go on past 2^63 - 1, held in the int64 raw value as
// the field's bits, so they reach Python as uint64 (columns) or non-negative ints.
inline bool raw_is_uint64(const SignalInfo& signal)
{
    return !signal.is_signed && !signal.is_float && signal.length > 63;
}
// Such a signal whose raw range is its whole field (raw bounds stop at 2^63 - 1, so an upper bound
// at or beyond it leaves the top unchecked): every raw value up to 2^64 - 1 is in range.
inline bool whole_unsigned_64(const SignalInfo& signal)
{
    return raw_is_uint64(signal) && signal.unbounded;
}

struct RawBounds {
    std::int64_t minimum;
    std::int64_t maximum;
};
// The raw values that reach the wire unchanged and pass is_in_range: the raw range, narrowed to what
// the signal's bits hold (pack drops the bits above the length).
RawBounds sendable_bounds(const SignalInfo& signal);
// The physical values of those bounds, smaller first (a negative scale turns them round).
std::pair<double, double> physical_bounds(const SignalInfo& signal);

// Empty when the physical value encodes to a raw value within the sendable bounds; else the reason.
std::optional<std::string> range_problem(const SignalInfo& signal, double physical);
std::optional<std::string> raw_range_problem(const SignalInfo& signal, std::int64_t raw);

// "0x00a": identifiers the way candump and the catalogue print them; a MessageInfo::frame_id with
// the extended flag as its 29 bits ("0x18fef100").
std::string format_id(std::uint32_t frame_id);

}  // namespace vxbus
