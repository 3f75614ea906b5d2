// An independent model of the codec's rules, written bit by bit from the layout of each signal, to
// check the generated functions of every message against on random and boundary inputs.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "reflection.hpp"

namespace model {

// Payload position of every value bit, index 0 the least significant bit of the raw value.
inline std::vector<unsigned> bit_positions(const canlib::reflection::SignalInfo& signal)
{
    std::vector<unsigned> positions(signal.length);
    if (signal.little_endian) {
        for (unsigned i = 0; i < signal.length; ++i) {
            positions[i] = signal.start_bit + i;
        }
        return positions;
    }
    // Big-endian: walk from the most significant bit downward; after bit 0 of a byte comes bit 7 of
    // the next byte.
    unsigned position = signal.start_bit;
    for (unsigned k = 0; k < signal.length; ++k) {
        positions[signal.length - 1 - k] = position;
        position = (position % 8 == 0) ? position + 15 : position - 1;
    }
    return positions;
}

inline bool is_present(const canlib::reflection::SignalInfo& signal, std::uint64_t multiplexer)
{
    return signal.mux_role != canlib::reflection::MuxRole::multiplexed || signal.mux_value == multiplexer;
}

// Field bits as an unsigned number of the field's width.
inline std::uint64_t field_bits(const canlib::reflection::SignalInfo& signal, std::int64_t value)
{
    const std::uint64_t mask = signal.field_bits == 32 ? 0xFFFFFFFFull : (1ull << signal.field_bits) - 1;
    return static_cast<std::uint64_t>(value) & mask;
}

// Any integer as the field type reads its low bits (two's complement for signed fields).
inline std::int64_t as_field(const canlib::reflection::SignalInfo& signal, std::int64_t value)
{
    const std::uint64_t bits = field_bits(signal, value);
    if (signal.is_signed && (bits >> (signal.field_bits - 1)) != 0) {
        return static_cast<std::int64_t>(bits) - (std::int64_t{1} << signal.field_bits);
    }
    return static_cast<std::int64_t>(bits);
}

// The field value that a signal's raw bits read back as: sign-extended from the signal's top bit.
inline std::int64_t field_value(const canlib::reflection::SignalInfo& signal, std::uint64_t bits)
{
    if (signal.is_signed && ((bits >> (signal.length - 1)) & 1u) != 0) {
        return static_cast<std::int64_t>(bits) - (std::int64_t{1} << signal.length);
    }
    return static_cast<std::int64_t>(bits);
}

// Encode: (value - offset) / scale truncated toward zero into a signed integer of 32 bits (64 for
// uint32 fields); NaN and out-of-range give the most negative one; then the field's low bits.
inline std::int64_t encode(const canlib::reflection::SignalInfo& signal, double value)
{
    const double quotient = signal.offset == 0.0 ? (signal.scale == 1.0 ? value : value / signal.scale)
                                                 : (value - signal.offset) / signal.scale;
    const bool wide = signal.field_bits == 32 && !signal.is_signed;
    const long double truncated = std::trunc(static_cast<long double>(quotient));
    const long double low = wide ? -9223372036854775808.0L : -2147483648.0L;
    const long double high = wide ? 9223372036854775807.0L : 2147483647.0L;
    std::int64_t integer;
    if (std::isnan(quotient) || truncated < low || truncated > high) {
        integer = wide ? INT64_MIN : INT32_MIN;
    } else {
        integer = static_cast<std::int64_t>(truncated);
    }
    return as_field(signal, integer);
}

inline double decode(const canlib::reflection::SignalInfo& signal, std::int64_t raw)
{
    volatile double scaled = static_cast<double>(raw) * signal.scale;  // rounded on its own
    return signal.offset == 0.0 ? static_cast<double>(scaled) : scaled + signal.offset;
}

}  // namespace model
