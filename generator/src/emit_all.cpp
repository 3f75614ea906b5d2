// The whole output for one database: every emitter once, the list the generator writes.
#include <vector>

#include "emitters.hpp"

namespace codegen {

std::vector<GeneratedFile> emit_all(const Database& database)
{
    return {
        emit_codec_header(database),       emit_codec_source(database),
        emit_typed_header(database),       emit_typed_source(database),
        emit_transmit_declarations(database), emit_transceiver_source(database),
        emit_reflection_header(database),  emit_reflection_source(database),
        emit_channel_messages(database),
        emit_descriptions_header(database), emit_descriptions_source(database),
        emit_inline_codec_header(database), emit_inline_typed_header(database),
        emit_inline_dispatch_header(database),
    };
}

}  // namespace codegen
