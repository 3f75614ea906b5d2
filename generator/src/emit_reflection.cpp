// The reflection table: one row per message and one per signal, naming the codec functions of each.
#include "code_writer.hpp"
#include "emitters.hpp"
#include "naming.hpp"

namespace codegen {

namespace {

// Gives the text of the last cell in a multiplexed message's table. A signal selected by the value
// 3 yields "selected_by(3)"; the break under none leads to the final return, which also covers a
// role outside the listed cases.
std::string multiplexing(const Signal& signal)
{
    switch (signal.mux_role) {
    case MuxRole::multiplexer:
        return "multiplexer";
    case MuxRole::multiplexed:
        return "selected_by(" + std::to_string(signal.mux_value) + ")";
    case MuxRole::none:
        break;
    }
    return "not_multiplexed";
}

// An unbounded signal gets the word whole_field in place of numbers; otherwise the lower bound
// comes first. The caller adds the comma or closing parenthesis, so the text must end without one.
std::string raw_bounds(const Signal& signal)
{
    if (signal.unbounded()) {
        return "whole_field";
    }
    return "bounds(" + std::to_string(signal.raw_min) + ", " + std::to_string(signal.raw_max) + ")";
}

}  // namespace

GeneratedFile emit_reflection_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("NAMESPACE", names.reflection_namespace());
    // The count is part of the array's type, so it must come from the same database.messages as in
    // emit_reflection_source; otherwise messages would be declared and defined with different
    // types.
    out.set("COUNT", std::to_string(database.messages.size()));
    out.append_verbatim(
        banner(database, "Run-time description of the " + database.name + " bus database, in catalogue order.", false));
    out += R"(
#pragma once

#include <array>

#include "reflection.hpp"

namespace canlib::{{NAMESPACE}} {

extern const std::array<MessageInfo, {{COUNT}}> messages;

}  // namespace canlib::{{NAMESPACE}}
)";
    return {"reflection/" + names.reflection_header(), out.text()};
}

// Builds the source in the order C++ needs: the row macros, one signal table per message, then the
// messages array, whose rows refer to those tables by name. Each row macro is undefined once its
// last row is written.
GeneratedFile emit_reflection_source(const Database& database)
{
    const Names names(database);
    const std::string& msg = Names::any_message;
    const std::string& sig = Names::any_signal;
    CodeWriter out;
    out.set("NAMESPACE", names.reflection_namespace());
    out.set("COUNT", std::to_string(database.messages.size()));
    out.set("REFLECTION_HEADER", names.reflection_header());
    out.set("CODEC_HEADER", names.codec_header());
    out.set("SIGNAL_ROW", names.signal_row_macro());
    out.set("MESSAGE_ROW", names.message_row_macro());
    // The row macros build each name from the message's (msg) and the signal's (sig) name by the
    // same rules that name the codec.
    const auto of_msg = [](const std::string& name) { return pasted(name, {{msg, "msg"}}); };
    const auto of_sig = [](const std::string& name) { return pasted(name, {{msg, "msg"}, {sig, "sig"}}); };
    // The sig after the scope operator is the row macro's own parameter. With the & in front of it
    // in the macro body, it forms a pointer to the signal's member in the raw record.
    out.set("FIELD_OF_SIG", of_msg(names.raw_type(msg)) + "::sig");
    out.set("ENCODE_OF_SIG", of_sig(names.function(msg, sig, SignalFunction::encode)));
    out.set("DECODE_OF_SIG", of_sig(names.function(msg, sig, SignalFunction::decode)));
    out.set("IN_RANGE_OF_SIG", of_sig(names.function(msg, sig, SignalFunction::is_in_range)));
    out.set("RAW_OF_MSG", of_msg(names.raw_type(msg)));
    out.set("PACK_OF_MSG", of_msg(names.function(msg, MessageFunction::pack)));
    out.set("UNPACK_OF_MSG", of_msg(names.function(msg, MessageFunction::unpack)));
    out.set("INIT_OF_MSG", of_msg(names.function(msg, MessageFunction::init)));
    out.set("SIGNALS_OF_MSG", of_msg(names.signal_table(msg)));
    out.append_verbatim(banner(database, "Run-time description of the " + database.name + " bus database.", false));
    out += R"(
#include "{{REFLECTION_HEADER}}"

#include "{{CODEC_HEADER}}"
#include "reflection_bindings.hpp"

namespace canlib::{{NAMESPACE}} {

namespace {

// A signal's row: its message and name, then its start bit, length in bits, byte order, scale,
// offset, raw bounds of is_in_range and, in a multiplexed message, its multiplexing; the row finds
// the signal's codec functions by the two names.
)";
    // What follows the two names passes through as __VA_ARGS__, so one macro serves both the six
    // values of a plain table and the seven where a multiplexing cell is added.
    out.define(R"(
#define {{SIGNAL_ROW}}(msg, sig, ...)
    make_signal<&{{FIELD_OF_SIG}}, {{ENCODE_OF_SIG}}, {{DECODE_OF_SIG}},
                {{IN_RANGE_OF_SIG}}>(#sig, __VA_ARGS__)
)");
    out += R"(

// A message's row: its name, identifier and length; its codec functions and signal table are
// found by its name.
)";
    out.define(R"(
#define {{MESSAGE_ROW}}(msg, ...)
    make_message<{{RAW_OF_MSG}}, {{PACK_OF_MSG}}, {{UNPACK_OF_MSG}}, {{INIT_OF_MSG}}>(
        #msg, __VA_ARGS__, {{SIGNALS_OF_MSG}})
)");
    out += "";
    for (const Message& message : database.messages) {
        out.set("SIGNAL_TABLE", names.signal_table(message.name));
        // C++ has no zero-length arrays, so a message without signals gets a no_signals object
        // under the usual table name, and its message row can still name a table.
        if (message.signals.empty()) {
            out += "constexpr no_signals {{SIGNAL_TABLE}}{};\n\n";
            continue;
        }
        out += "const SignalInfo {{SIGNAL_TABLE}}[] = {";
        // Multiplexing is stated only in the table of a multiplexed message.
        const bool multiplexed = message.multiplexer() != nullptr;
        std::vector<std::vector<std::string>> rows = {
            {"//", "signal", "start", "bits", "byte order", "scale", "offset", "raw bounds"}};
        if (multiplexed) {
            rows[0].push_back("multiplexing");
        }
        for (const Signal& signal : message.signals) {
            // Each cell carries its own comma, so that the joined row is one macro call. A
            // little-endian signal at start bit 8 with 16 bits and scale 2 gives the cells "8,",
            // "16,", "little_endian," and "2.0,".
            rows.push_back({names.signal_row_macro() + "(" + message.name + ",", signal.name + ",",
                            std::to_string(signal.start_bit) + ",", std::to_string(signal.length) + ",",
                            signal.little_endian ? "little_endian," : "big_endian,",
                            double_literal(signal.scale_text) + ",", double_literal(signal.offset_text) + ","});
            // The parenthesis that closes the macro call must sit on the last cell, and which cell
            // that is depends on the multiplexing column.
            if (multiplexed) {
                rows.back().push_back(raw_bounds(signal) + ",");
                rows.back().push_back(multiplexing(signal) + "),");
            } else {
                rows.back().push_back(raw_bounds(signal) + "),");
            }
        }
        out.indent();
        out.rows(rows, {2, 3});
        out.outdent();
        out += "};\n\n";
    }
    out += R"(#undef {{SIGNAL_ROW}}

}  // namespace

const std::array<MessageInfo, {{COUNT}}> messages = {{
)";
    std::vector<std::vector<std::string>> rows = {{"// message", "identifier", "length"}};
    for (const Message& message : database.messages) {
        // A message with standard identifier 0x123 and length 8 ends its row with the cells
        // "0x123u," and "8),".
        rows.push_back({names.message_row_macro() + "(" + message.name + ",", frame_id_literal(message) + ",",
                        std::to_string(message.length) + "),"});
    }
    out.indent();
    out.rows(rows);
    out.outdent();
    out += R"(
}};

#undef {{MESSAGE_ROW}}

}  // namespace canlib::{{NAMESPACE}}
)";
    return {"reflection/" + names.reflection_source(), out.text()};
}

}  // namespace codegen
