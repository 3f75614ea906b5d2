// The generator's model of a bus database: messages and signals as parsed and validated from a DBC
// file, with the derived facts (field types, raw bounds) that every emitter shares.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace codegen {

enum class MuxRole { none, multiplexer, multiplexed };

// How a signal's raw bits are read: as an integer, or (SIG_VALTYPE_) as an IEEE 754 float of 32 or
// 64 bits.
enum class ValueType { integer, float32, float64 };

// Raw values from `low` to `high`, inclusive, of the multiplexer that selects a signal.
struct MuxRange {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

struct Signal {
    std::string name;
    int line = 0;  // line of its SG_ entry in the DBC file

    unsigned start_bit = 0;  // little-endian: least significant bit; big-endian: most significant bit
    unsigned length = 0;
    bool little_endian = true;
    bool is_signed = false;

    // Scale and offset as written, and their values; emitters write the text so that the C compiler
    // picks the double nearest to the decimal.
    std::string scale_text;
    std::string offset_text;
    double scale = 1.0;
    double offset = 0.0;

    // Physical [min|max] as written and their values, and the raw bounds: the raw values whose
    // physical value lies within them, clamped to the 64-bit integers. For a float signal the raw
    // bounds are the quotients themselves.
    std::string minimum_text;
    std::string maximum_text;
    double physical_min = 0.0;
    double physical_max = 0.0;
    std::int64_t raw_min = 0;
    std::int64_t raw_max = 0;
    double raw_min_quotient = 0.0;
    double raw_max_quotient = 0.0;

    std::string unit;
    std::string comment;  // CM_ SG_
    // Value descriptions (VAL_): raw value and its name, in file order.
    std::vector<std::pair<std::int64_t, std::string>> value_names;
    MuxRole mux_role = MuxRole::none;
    unsigned mux_value = 0;
    bool also_multiplexer = false;  // m<value>M: multiplexed, and the multiplexer of other signals
    ValueType value_type = ValueType::integer;
    // Extended multiplexing (SG_MUL_VAL_): the multiplexer that selects this signal and the raw
    // values for which it does; empty for plain multiplexing by the message's one multiplexer.
    std::string multiplexer_name;
    std::vector<MuxRange> mux_ranges;

    bool is_float() const { return value_type != ValueType::integer; }
    unsigned field_bits() const
    {
        if (value_type != ValueType::integer) {
            return value_type == ValueType::float32 ? 32u : 64u;
        }
        return length <= 8 ? 8u : length <= 16 ? 16u : length <= 32 ? 32u : 64u;
    }
    std::string c_type() const;  // "uint8_t", "int16_t", ..., "float", "double"
    // The field type's range; for a 64-bit unsigned field the top is taken as INT64_MAX, the
    // largest raw bound the model holds.
    std::int64_t field_min() const;
    std::int64_t field_max() const;
    // True when the raw bounds cover the whole field type, so every value is in range.
    bool unbounded() const { return !is_float() && raw_min <= field_min() && raw_max >= field_max(); }
};

struct Message {
    std::string name;
    int line = 0;  // line of its BO_ entry
    std::uint32_t frame_id = 0;  // as the DBC file writes it: bit 31 set for an extended identifier
    unsigned length = 0;
    std::string sender;
    std::string comment;            // CM_ BO_
    unsigned cycle_time_ms = 0;     // GenMsgCycleTime attribute, 0 when the message has none
    bool has_cycle_time = false;    // its own attribute, not the default
    std::vector<Signal> signals;

    const Signal* multiplexer() const;
    // The signal of that name, or nullptr.
    const Signal* signal_named(const std::string& signal_name) const;
    bool is_extended() const { return (frame_id & 0x80000000u) != 0; }
    // Extended multiplexing: some signal names its multiplexer in an SG_MUL_VAL_ entry.
    bool has_extended_multiplexing() const;
};

struct Database {
    std::string name;         // prefix of every generated symbol, e.g. "can1"
    int name_line = 1;        // line of the DBName attribute, 1 when the name is the file's
    std::string source_path;  // as given to the generator, for messages
    std::string source_file;  // file name only, for the banner of generated files
    std::vector<Message> messages;  // in file order, which is the catalogue order
};

// Upper-case form of a name, for macros.
std::string upper(const std::string& name);

}  // namespace codegen
