// The databases, lookups and range rules over the generated reflection tables.
#include "catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "database_list.hpp"

namespace vxbus {

namespace {

// The shortest text that reads back as the same double, as Python's repr prints it.
std::string format_number(double value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

}  // namespace

// The list the module is linked with (canlib_database_list); the module's own record storage is
// checked once, before the first lookup.
const std::vector<Database>& databases()
{
    static const std::vector<Database> list = [] {
        std::vector<Database> result;
        for (const canlib::logs::BuiltInDatabase& built_in : canlib::logs::built_in_databases()) {
            for (const MessageInfo& message : built_in.catalogue) {
                if (message.record_size > max_record_size) {
                    throw std::logic_error("raw record of " + built_in.name + "." + message.name +
                                           " exceeds the module's storage");
                }
            }
            result.emplace_back(built_in.name, built_in.catalogue);
        }
        return result;
    }();
    return list;
}

const Database& default_database()
{
    return databases().front();
}

const Database* find_database(std::string_view name)
{
    for (const Database& database : databases()) {
        if (database.name() == name) {
            return &database;
        }
    }
    return nullptr;
}

std::vector<std::string_view> nearest_databases(std::string_view name)
{
    std::vector<std::string_view> names;
    for (const Database& database : databases()) {
        names.emplace_back(database.name());
    }
    return canlib::logs::nearest_names(names, name);
}

const SignalInfo* find_signal(const MessageInfo& message, std::string_view name)
{
    return canlib::logs::Catalogue::find_signal(message, name);
}

std::vector<std::string_view> nearest_signals(const MessageInfo& message, std::string_view name)
{
    return canlib::logs::Catalogue::nearest_signals(message, name);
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
    if (signal.length >= 64) {
        // Every value of the field: a shift by 64 would be undefined.
        bits_min = signal.is_signed ? std::numeric_limits<std::int64_t>::min() : 0;
        bits_max = std::numeric_limits<std::int64_t>::max();
    } else if (signal.is_signed) {
        bits_min = -(std::int64_t{1} << (signal.length - 1));
        bits_max = (std::int64_t{1} << (signal.length - 1)) - 1;
    } else {
        bits_max = (std::int64_t{1} << signal.length) - 1;
    }
    return {std::max(bits_min, signal.raw_min), std::min(bits_max, signal.raw_max)};
}

namespace {

// The codec converts a quotient below 2^64 into an unsigned 64-bit field whole; 2^64 - 2048 is the
// largest such double, held in the raw value as the field's bits.
constexpr double beyond_uint64 = 18446744073709551616.0;
constexpr std::int64_t top_uint64_quotient = static_cast<std::int64_t>(0xFFFFFFFFFFFFF800u);

}  // namespace

std::pair<double, double> physical_bounds(const SignalInfo& signal)
{
    const RawBounds raw = sendable_bounds(signal);
    const double low = signal.decode(raw.minimum);
    // A whole unsigned 64-bit field goes on past the int64 raw bound, to the last quotient below 2^64.
    const double high = signal.decode(whole_unsigned_64(signal) ? top_uint64_quotient : raw.maximum);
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
    const bool below_top =
        whole_unsigned_64(signal) ? steps < beyond_uint64 : steps <= static_cast<double>(raw.maximum);
    if (!(steps >= static_cast<double>(raw.minimum) && below_top)) {
        return std::string(signal.name) + " = " + format_number(physical) + " is out of range" + allowed;
    }
    return std::nullopt;
}

std::optional<std::string> raw_range_problem(const SignalInfo& signal, std::int64_t raw)
{
    const RawBounds bounds = sendable_bounds(signal);
    if (raw < bounds.minimum || raw > bounds.maximum) {
        // A whole unsigned 64-bit field takes the values above the int64 bound too (given as such).
        const std::string top = whole_unsigned_64(signal) ? std::to_string(std::numeric_limits<std::uint64_t>::max())
                                                          : std::to_string(bounds.maximum);
        return std::string(signal.name) + " = raw " + std::to_string(raw) + " is out of range (allowed raw " +
               std::to_string(bounds.minimum) + " to " + top + ")";
    }
    return std::nullopt;
}

std::string format_id(std::uint32_t frame_id)
{
    char text[16];
    if ((frame_id & canlib::logs::kExtendedFrameId) != 0) {
        std::snprintf(text, sizeof text, "0x%08x", frame_id & canlib::logs::kExtendedIdMask);
    } else {
        std::snprintf(text, sizeof text, frame_id <= max_standard_id ? "0x%03x" : "0x%08x", frame_id);
    }
    return text;
}

}  // namespace vxbus
