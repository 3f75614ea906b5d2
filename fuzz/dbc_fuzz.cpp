// Fuzz target for the generator's DBC parser and validator: any text is either refused with a
// DatabaseError ("file:line: error: ...") or accepted, and an accepted database goes through every
// emitter. Any other exception, a crash or undefined behaviour is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbc_parser.hpp"
#include "emitters.hpp"
#include "validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    codegen::Database database;
    try {
        database = codegen::parse_dbc(text, "fuzz.dbc");
        codegen::validate(database);
    } catch (const codegen::DatabaseError& error) {
        const std::string what = error.what();
        if (what.rfind("fuzz.dbc:", 0) != 0 || what.find(": error: ") == std::string::npos) {
            std::printf("refusal without file:line: error: %s\n", what.c_str());
            std::abort();
        }
        return 0;
    }
    // Everything the validator accepts, the emitters must be able to write.
    for (const codegen::GeneratedFile& file :
         {codegen::emit_codec_header(database), codegen::emit_codec_source(database),
          codegen::emit_typed_header(database), codegen::emit_typed_source(database),
          codegen::emit_transmit_declarations(database), codegen::emit_transceiver_source(database),
          codegen::emit_reflection_header(database), codegen::emit_reflection_source(database),
          codegen::emit_channel_messages(database), codegen::emit_descriptions_header(database),
          codegen::emit_descriptions_source(database)}) {
        if (file.contents.empty()) {
            std::abort();
        }
    }
    return 0;
}
