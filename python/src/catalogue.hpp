// The bus database as the Python module sees it: lookups by name and identifier, signal presence in
// multiplexed frames, sendable raw bounds and the range check of encode. No Python in here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "can1_reflection.hpp"
#include "descriptions.hpp"

namespace vxbus {

using canlib::reflection::MessageInfo;
using canlib::reflection::MuxRole;
using canlib::reflection::SignalInfo;

// Room for the largest raw record of the catalogue (checked once at start-up).
inline constexpr std::size_t max_record_size = 256;
struct alignas(std::max_align_t) RecordStorage {
    unsigned char bytes[max_record_size];
};

inline constexpr std::uint32_t max_standard_id = 0x7FF;

const std::array<MessageInfo, 117>& messages();

// nullptr when no message has that name or standard identifier.
const MessageInfo* find_message(std::string_view name);
const MessageInfo* find_message(std::uint32_t frame_id);
const SignalInfo* find_signal(const MessageInfo& message, std::string_view name);
// What the database says of a message and of a signal beyond their layout.
const canlib::reflection::MessageDescription& description(const MessageInfo& message);
const canlib::reflection::SignalDescription& description(const MessageInfo& message, const SignalInfo& signal);
// Up to three names closest to a misspelt one, best first.
std::vector<std::string_view> nearest_messages(std::string_view name);
std::vector<std::string_view> nearest_signals(const MessageInfo& message, std::string_view name);
std::size_t message_index(const MessageInfo& message);

// The multiplexer of a multiplexed message, nullptr for a plain one.
const SignalInfo* multiplexer_of(const MessageInfo& message);

// Whether the signal is carried by a frame whose unpacked record is given: always for a plain
// signal, for a multiplexed one only when the multiplexer selects it.
bool is_present(const SignalInfo& signal, const SignalInfo* multiplexer, const void* record);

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

// "0x00a": identifiers the way candump and the catalogue print them.
std::string format_id(std::uint32_t frame_id);

}  // namespace vxbus
