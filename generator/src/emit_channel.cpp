// The channel's per-message list: one X-macro row per message (name, identifier, length), in
// catalogue order, expanded by the channel's hand-written message traits.
#include "code_writer.hpp"
#include "emitters.hpp"
#include "naming.hpp"

namespace codegen {

// Rows follow the order of database.messages, so every expansion of the macro visits the messages
// in that order. A database without messages still defines the macro, its body then holding only
// the closing comment.
GeneratedFile emit_channel_messages(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("LIST_MACRO", names.channel_list_macro());
    out.append_verbatim(banner(database,
                               "Every message of the " + database.name +
                                   " bus database for canlib::Channel, in catalogue order: X(name, identifier, "
                                   "length).\nExpanded by channel_messages.hpp into the message traits and the "
                                   "receive dispatch.",
                               false));
    out += "#pragma once\n\n";
    std::vector<std::vector<std::string>> rows;
    for (const Message& message : database.messages) {
        // The row is split into three cells so that aligned_columns can line them up; the
        // parenthesis of X( opens in the first cell and closes in the last, where a length of 8
        // gives "8u)".
        rows.push_back({"    X(" + message.name + ",", frame_id_literal(message) + ",", std::to_string(message.length) + "u)"});
    }
    out.define(out.filled("#define {{LIST_MACRO}}(X)\n") + aligned_columns(rows) +
               out.filled("    /* end of {{LIST_MACRO}} */\n"));
    return {"channel/" + names.channel_messages(), out.text()};
}

}  // namespace codegen
