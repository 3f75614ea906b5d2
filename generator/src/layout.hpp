// Where a signal's bits lie in the payload: the byte segments through which pack and unpack move them.
#pragma once

#include <cstdint>
#include <vector>

#include "model.hpp"

namespace codegen {

// One payload byte that holds bits of a signal. `value_bit_at_bit0` is the index (from the raw
// value's least significant bit) of the value bit that lies at bit 0 of the byte; it is 0 or
// negative when the signal starts above bit 0 of that byte.
struct Segment {
    unsigned byte = 0;
    std::uint8_t mask = 0;
    int value_bit_at_bit0 = 0;
};

// The segments of a signal, lowest byte first. For a big-endian signal whose bits would run past
// the end of any payload the result still lists every byte; the caller checks lengths.
std::vector<Segment> segments_of(const Signal& signal);

// Payload bits of the signal as a bit set over positions 0..(8*bytes-1), one word per 64 bits.
std::vector<std::uint64_t> occupied_bits(const Signal& signal);

// One past the last payload byte the signal touches.
unsigned end_byte(const Signal& signal);

}  // namespace codegen
