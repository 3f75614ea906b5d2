// The channel's per-message list: one X-macro row per message (name, identifier, length), in
// catalogue order, expanded by the channel's hand-written message traits.
#include <sstream>

#include "emitters.hpp"

namespace codegen {

GeneratedFile emit_channel_messages(const Database& database)
{
    const std::string& db = database.name;
    const std::string list_macro = upper(db) + "_CHANNEL_MESSAGES";
    std::ostringstream out;
    out << banner(database,
                  "Every message of the " + db +
                      " bus database for canlib::Channel, in catalogue order: X(name, identifier, length).\n"
                      "Expanded by channel_messages.hpp into the message traits and the receive dispatch.",
                  false)
        << "#pragma once\n\n"
        << "#define " << list_macro << "(X) \\\n";
    for (const Message& message : database.messages) {
        out << "    X(" << message.name << ", " << hex(message.frame_id, 3) << ", " << message.length << "u) \\\n";
    }
    out << "    /* end of " << list_macro << " */\n";
    return {"channel/" + db + "_channel_messages.hpp", out.str()};
}

}  // namespace codegen
