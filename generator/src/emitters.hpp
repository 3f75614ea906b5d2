// The emitters: each turns the database model into the text of one generated file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.hpp"

namespace codegen {

struct GeneratedFile {
    std::string relative_path;  // below the output directory, e.g. "codec/can1.h"
    std::string contents;
};

// Flat C codec: raw records, pack/unpack/init and per-signal encode/decode/is_in_range.
GeneratedFile emit_codec_header(const Database& database);
GeneratedFile emit_codec_source(const Database& database);
// The same unpack and decode as static inline functions, for programs that want them in line.
GeneratedFile emit_inline_codec_header(const Database& database);

// Typed C++ layer: decoded records, conversions and the process-wide receive callbacks.
GeneratedFile emit_typed_header(const Database& database);
GeneratedFile emit_typed_source(const Database& database);
// Decoded records from raw ones through the inline decode functions, header-only.
GeneratedFile emit_inline_typed_header(const Database& database);
// The header-only receive dispatch on the identifier: decode for a visitor, delivery to the callbacks.
GeneratedFile emit_inline_dispatch_header(const Database& database);

// Transceiver pieces: the transmit declarations (included inside the class), and the transmit
// definitions with the receive dispatch.
GeneratedFile emit_transmit_declarations(const Database& database);
GeneratedFile emit_transceiver_source(const Database& database);

// canlib::Channel's list of messages (an X-macro), expanded by its hand-written traits.
GeneratedFile emit_channel_messages(const Database& database);

// Reflection table for tests, benchmarks and tools.
GeneratedFile emit_reflection_header(const Database& database);
GeneratedFile emit_reflection_source(const Database& database);

// Units, comments, value names and cycle times, beside the reflection table.
GeneratedFile emit_descriptions_header(const Database& database);
GeneratedFile emit_descriptions_source(const Database& database);

// Every file above for one database, as the generator writes them.
std::vector<GeneratedFile> emit_all(const Database& database);

// Shared pieces of the emitters.
std::string banner(const Database& database, const std::string& purpose, bool c_comment);
std::string double_literal(const std::string& decimal);  // "2" -> "2.0", "0.001" -> "0.001"
std::string hex(std::uint64_t value, int digits);         // hex(0x7F, 2) -> "0x7fu"
// Any text as a C and C++ string literal: "a \"b\"\n".
std::string c_string_literal(const std::string& text);
// A message's identifier word as the generated code writes it: "0x123u", or for an extended
// identifier with bit 31 set as in struct can_frame, "0x80012345u".
std::string frame_id_literal(const Message& message);
// The identifier for comments: "0x123", "0x00012345 (extended)".
std::string frame_id_text(const Message& message);

}  // namespace codegen
