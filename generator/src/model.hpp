// The generator's model of a bus database: messages and signals as parsed and validated from a DBC
// file, with the derived facts (field types, raw bounds) that every emitter shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace codegen {

enum class MuxRole { none, multiplexer, multiplexed };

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

    // Physical [min|max] as written, and the raw bounds recovered from them.
    std::string minimum_text;
    std::string maximum_text;
    std::int64_t raw_min = 0;
    std::int64_t raw_max = 0;

    std::string unit;
    MuxRole mux_role = MuxRole::none;
    unsigned mux_value = 0;

    unsigned field_bits() const { return length <= 8 ? 8u : length <= 16 ? 16u : 32u; }
    std::string c_type() const;  // "uint8_t", "int16_t", ...
    std::int64_t field_min() const;
    std::int64_t field_max() const;
    // True when the raw bounds cover the whole field type, so every value is in range.
    bool unbounded() const { return raw_min <= field_min() && raw_max >= field_max(); }
};

struct Message {
    std::string name;
    int line = 0;  // line of its BO_ entry
    std::uint32_t frame_id = 0;
    unsigned length = 0;
    std::string sender;
    std::vector<Signal> signals;

    const Signal* multiplexer() const;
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
