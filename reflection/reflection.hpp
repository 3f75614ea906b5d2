// Describes a generated bus database at run time: every message and signal with its layout and its
// codec functions behind type-erased pointers, for tests, benchmarks and tools (not part of the library).
#pragma once

#include <cstddef>
#include <cstdint>

namespace canlib::reflection {

enum class MuxRole { none, multiplexer, multiplexed };

struct SignalInfo {
    const char* name;
    unsigned start_bit;     // little-endian: least significant bit; big-endian: most significant bit
    unsigned length;        // bits, 1 to 64
    bool little_endian;
    bool is_signed;
    unsigned field_bits;    // width of the raw record field: 8, 16, 32 or 64
    double scale;
    double offset;
    bool unbounded;         // true when is_in_range accepts every value of the field type
    std::int64_t raw_min;   // inclusive raw bounds of is_in_range (the field type's range when unbounded)
    std::int64_t raw_max;
    MuxRole mux_role;
    unsigned mux_value;     // for MuxRole::multiplexed: the multiplexer value that selects the signal

    // Field access on a raw record of the signal's message; set keeps the low field_bits of raw.
    std::int64_t (*get)(const void* record);
    void (*set)(void* record, std::int64_t raw);
    // The codec's per-signal functions, with the raw value widened to 64 bits.
    std::int64_t (*encode)(double physical);
    double (*decode)(std::int64_t raw);
    bool (*is_in_range)(std::int64_t raw);
    // A float or double signal (SIG_VALTYPE_): the raw value is the IEEE 754 bits of the field,
    // and the raw bounds mean nothing.
    bool is_float;
};

struct MessageInfo {
    const char* name;
    std::uint32_t frame_id;
    unsigned length;            // payload bytes
    std::size_t record_size;    // sizeof the raw record
    const SignalInfo* signals;  // in signal order
    std::size_t signal_count;

    int (*pack)(std::uint8_t* destination, const void* record, std::size_t size);
    int (*unpack)(void* record, const std::uint8_t* source, std::size_t size);
    int (*init)(void* record);
};

}  // namespace canlib::reflection
