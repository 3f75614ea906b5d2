// The typed layer (decoded records, conversions, callback variables) and the transceiver's
// per-message pieces (transmit overloads, bindings of the send and receive steps, the dispatch).
#include "code_writer.hpp"
#include "emitters.hpp"
#include "naming.hpp"

namespace codegen {

namespace {

// Names of a message's pieces for the templates: its raw and decoded records, both as seen from
// inside namespace canlib, and its name in the conversions and callbacks.
void set_typed_message(CodeWriter& out, const Names& names, const Message& message)
{
    // Each call overwrites the previous message's values, so it must come before the text that
    // uses them in every loop over the messages. DECODED_TYPE is the name for use outside the
    // decoded namespace; the struct definitions themselves use DECODED_NAME, set separately in
    // emit_typed_header.
    out.set("MESSAGE", message.name);
    out.set("RAW_TYPE", names.raw_type(message.name));
    out.set("DECODED_TYPE", names.decoded_type_in_canlib(message.name));
    out.set("CONVERSION", names.conversion(message.name));
    out.set("CALLBACK", names.callback(message.name));
}

// These values depend on the database alone, so one call per writer is enough, made before the
// first template that opens or closes one of the namespaces.
void set_namespaces(CodeWriter& out, const Names& names)
{
    out.set("DB", names.database());
    out.set("DECODED_NAMESPACE", names.decoded_namespace());
    out.set("ENCODE_NAMESPACE", names.encode_namespace());
    out.set("DECODE_NAMESPACE", names.decode_namespace());
    out.set("CALLBACK_NAMESPACE", names.callback_namespace());
}

}  // namespace

// Writes the decoded records first, because the conversion declarations and callback variables
// after them name those types. The raw records come in through the codec header that the generated
// text includes.
GeneratedFile emit_typed_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    set_namespaces(out, names);
    out.set("CODEC_HEADER", names.codec_header());
    out.append_verbatim(banner(database,
                               "Typed layer of the " + database.name +
                                   " bus database: decoded records of physical values, conversions between "
                                   "raw and\ndecoded records, and one process-wide receive callback per message.",
                               false));
    out += R"(
#pragma once

#include <functional>

#include "{{CODEC_HEADER}}"
#include "canlib_export.hpp"

// Decoded records: one double per signal, in signal order, +0.0 by default.
namespace canlib::{{DECODED_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        // The unqualified name is right here, since the struct is defined inside its own
        // namespace. A message without signals still gets a struct, with no members, so that its
        // conversions, callback and transmit overload have a type to name.
        out.set("DECODED_NAME", names.decoded_type(message.name));
        out += "struct CANLIB_EXPORT {{DECODED_NAME}} {";
        for (const Signal& signal : message.signals) {
            out.set("FIELD", signal.name);
            out += "    double {{FIELD}} = 0.0;";
        }
        out += "};\n\n";
    }
    out += R"(
}  // namespace canlib::{{DECODED_NAMESPACE}}

// Raw to physical and back, signal by signal; no range checks, all signals of a multiplexed message.
namespace canlib::{{ENCODE_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        // Encode and decode functions share the name in CONVERSION, and the namespace alone tells
        // the direction. These declarations must keep the same signature as the definitions in
        // emit_typed_source, or callers would fail to link.
        out += "CANLIB_EXPORT {{RAW_TYPE}} {{CONVERSION}}({{DECODED_TYPE}} message);";
    }
    out += R"(

}  // namespace canlib::{{ENCODE_NAMESPACE}}

namespace canlib::{{DECODE_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        out += "CANLIB_EXPORT {{DECODED_TYPE}} {{CONVERSION}}({{RAW_TYPE}} raw);";
    }
    out += R"(

}  // namespace canlib::{{DECODE_NAMESPACE}}

// Receive callbacks, empty at start. Each is one object per process: every module that includes
// this header refers to the same exported inline variable, and whichever module's initialiser
// runs first makes it and registers its destruction. A module that assigns a callable of its own
// code must clear it again before the module is unloaded.
namespace canlib::{{CALLBACK_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        // The callable receives both records of a frame, raw first. The keyword inline lets the
        // definition stand in a header that many translation units include.
        out += "CANLIB_EXPORT inline std::function<void({{RAW_TYPE}}, {{DECODED_TYPE}})> {{CALLBACK}};";
    }
    out += R"(

}  // namespace canlib::{{CALLBACK_NAMESPACE}}
)";
    return {"typed/" + names.typed_header(), out.text()};
}

// Defines what emit_typed_header declares, in two passes over the messages: first all encoders,
// then all decoders. Each function body is one assignment per signal, and the scaling is left to
// the codec's per-signal functions.
GeneratedFile emit_typed_source(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    set_namespaces(out, names);
    out.set("TYPED_HEADER", names.typed_header());
    out.set("PLACEHOLDER", Names::placeholder_field());
    out.append_verbatim(
        banner(database, "Conversions between raw and decoded records of the " + database.name + " bus database.", false));
    out += R"(
#include "{{TYPED_HEADER}}"

namespace canlib::{{ENCODE_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        out += R"(
{{RAW_TYPE}} {{CONVERSION}}({{DECODED_TYPE}} message)
{
    {{RAW_TYPE}} raw;
)";
        // The raw record of a message without signals holds a placeholder field instead. Setting
        // it keeps the function from returning an indeterminate value, and the cast to void avoids
        // a warning about the unused parameter.
        if (message.signals.empty()) {
            out += "    raw.{{PLACEHOLDER}} = 0u;\n    (void)message;";
        }
        // The generated local raw has no initialiser, so this loop has to assign the field of
        // every signal; one left out would be returned with an indeterminate value.
        for (const Signal& signal : message.signals) {
            out.set("FIELD", signal.name);
            out.set("ENCODE", names.function(message.name, signal.name, SignalFunction::encode));
            out += "    raw.{{FIELD}} = {{ENCODE}}(message.{{FIELD}});";
        }
        out += R"(
    return raw;
}

)";
    }
    out += R"(
}  // namespace canlib::{{ENCODE_NAMESPACE}}

namespace canlib::{{DECODE_NAMESPACE}} {

)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        out += R"(
{{DECODED_TYPE}} {{CONVERSION}}({{RAW_TYPE}} raw)
{
    {{DECODED_TYPE}} message;
)";
        // An empty decoded record has nothing to fill, so only the unused parameter needs
        // handling. No placeholder appears here, as that field exists in the raw record alone.
        if (message.signals.empty()) {
            out += "    (void)raw;";
        }
        // The loop does not look at the signal's multiplexing role, so fields that the multiplexer
        // did not select are decoded from whatever raw holds for them.
        for (const Signal& signal : message.signals) {
            out.set("FIELD", signal.name);
            out.set("DECODE", names.function(message.name, signal.name, SignalFunction::decode));
            out += "    message.{{FIELD}} = {{DECODE}}(raw.{{FIELD}});";
        }
        out += R"(
    return message;
}

)";
    }
    out += "}  // namespace canlib::{{DECODE_NAMESPACE}}";
    return {"typed/" + names.typed_source(), out.text()};
}

// Repeats the decoders of emit_typed_source as inline functions in a header. The difference in the
// bodies is that each field goes through the name from inline_function instead of function; a
// change to how one emitter fills a record therefore belongs in the other too.
GeneratedFile emit_inline_typed_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    set_namespaces(out, names);
    out.set("TYPED_HEADER", names.typed_header());
    out.set("INLINE_HEADER", names.inline_codec_header());
    // A namespace of its own lets these functions keep the CONVERSION names without clashing with
    // the exported decoders, which the included typed header also declares.
    out.set("INLINE_NAMESPACE", names.inline_decode_namespace());
    out.append_verbatim(banner(database,
                               "Header-only decoded records of the " + database.name +
                                   " bus database: canlib::" + names.inline_decode_namespace() +
                                   "::<msg>(raw) gives what\ncanlib::" + names.decode_namespace() +
                                   "::<msg>(raw) gives, with the bit work in line (see " +
                                   names.inline_codec_header() + ").",
                               false));
    out += R"(
#pragma once

#include "{{INLINE_HEADER}}"
#include "{{TYPED_HEADER}}"

namespace canlib::{{INLINE_NAMESPACE}} {
)";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        out += "";
        // Being defined in a header, the function must be inline, or two translation units that
        // include it would define it twice. The raw record is taken by reference here, while the
        // exported decoder takes it by value.
        out += R"(inline {{DECODED_TYPE}} {{CONVERSION}}(const {{RAW_TYPE}}& raw)
{
    {{DECODED_TYPE}} message;
)";
        if (message.signals.empty()) {
            out += "    (void)raw;";
        }
        for (const Signal& signal : message.signals) {
            out.set("FIELD", signal.name);
            out.set("DECODE", names.inline_function(message.name, signal.name, SignalFunction::decode));
            out += "    message.{{FIELD}} = {{DECODE}}(raw.{{FIELD}});";
        }
        out += R"(
    return message;
}
)";
    }
    out += "";
    out += "}  // namespace canlib::{{INLINE_NAMESPACE}}";
    return {"typed/" + names.inline_typed_header(), out.text()};
}

// The output is a fragment for the inside of a class body, which is why it has no include guard,
// includes or namespace and writes canlib:: in front of each type. The overloads differ in their
// decoded record alone, so the argument's type picks the message.
GeneratedFile emit_transmit_declarations(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.append_verbatim(
        banner(database, "Transmit overloads of canlib::Transceiver, one per message in catalogue order.", false));
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        // The overloads are virtual, so their order also fixes their places in the virtual table.
        // Adding or reordering messages means that code compiled against the old class must be
        // rebuilt.
        out += "virtual void transmit(canlib::{{DECODED_TYPE}} message);";
    }
    return {"typed/" + names.transmit_declarations(), out.text()};
}

// Writes the source in dependent steps: a binding alias per message, the transmit definitions that
// use the aliases, then the delivery table and the dispatch function. The anonymous namespace is
// closed before the transmit definitions and opened again for the table, because members of
// Transceiver must be defined in a namespace that encloses the class.
GeneratedFile emit_transceiver_source(const Database& database)
{
    const Names names(database);
    const std::string& msg = Names::any_message;
    CodeWriter out;
    out.set("BINDING_MACRO", names.binding_macro());
    // The binding macro builds each name from the message's name (msg) and its capitals (MSG) by
    // the same rules that name the codec, the typed layer and the callbacks.
    const auto of_msg = [](const std::string& name) { return pasted(name, {{msg, "msg"}}); };
    // The preprocessor cannot change the case of a name, so the macro takes the capitals as a
    // second parameter. The identifier and length macros are built from that one, the types and
    // functions from msg.
    const auto of_capitals = [](const std::string& name) { return pasted(name, {{msg, "MSG"}}); };
    out.set("RAW_OF_MSG", of_msg(names.raw_type(msg)));
    out.set("DECODED_OF_MSG", of_msg(names.decoded_type_in_canlib(msg)));
    out.set("FRAME_ID_OF_MSG", of_capitals(names.frame_id_macro(msg)));
    out.set("LENGTH_OF_MSG", of_capitals(names.length_macro(msg)));
    out.set("INIT_OF_MSG", of_msg(names.function(msg, MessageFunction::init)));
    out.set("PACK_OF_MSG", of_msg(names.function(msg, MessageFunction::pack)));
    out.set("UNPACK_OF_MSG", of_msg(names.function(msg, MessageFunction::unpack)));
    out.set("ENCODE_OF_MSG", of_msg(names.encode_in_canlib(msg)));
    out.set("DECODE_OF_MSG", of_msg(names.decode_in_canlib(msg)));
    out.set("CALLBACK_OF_MSG", of_msg(names.callback_in_canlib(msg)));
    out.append_verbatim(banner(database,
                               "canlib::Transceiver's per-message pieces for the " + database.name +
                                   " bus database: the transmit overloads and the receive\ndispatch on the "
                                   "identifier word. The steps themselves are in transceiver_steps.hpp.",
                               false));
    out += R"(
#include <array>

#include "transceiver.hpp"
#include "transceiver_steps.hpp"

namespace canlib {

namespace {

// What the send and receive steps need to know of a message: its records, identifier, length and
// functions, found by its name (msg) and its name in capitals (MSG).
)";
    // The callback goes in as the address of its variable, not as a callable, so the binding stays
    // valid for whatever is assigned to the variable at run time.
    out.define(R"(
#define {{BINDING_MACRO}}(msg, MSG)
    detail::MessageBinding<{{RAW_OF_MSG}}, {{DECODED_OF_MSG}},
                           {{FRAME_ID_OF_MSG}}, {{LENGTH_OF_MSG}},
                           {{INIT_OF_MSG}}, {{PACK_OF_MSG}}, {{UNPACK_OF_MSG}},
                           {{ENCODE_OF_MSG}}, {{DECODE_OF_MSG}}, &{{CALLBACK_OF_MSG}}>
)");
    out += "";
    for (const Message& message : database.messages) {
        set_typed_message(out, names, message);
        out.set("BINDING", names.binding(message.name));
        out.set("MACRO_WORD", names.macro_word(message.name));
        // The aliases give each binding a short name, so the macro is needed for these lines alone
        // and is undefined straight after the loop.
        out += "using {{BINDING}} = {{BINDING_MACRO}}({{MESSAGE}}, {{MACRO_WORD}});";
    }
    out += R"(

#undef {{BINDING_MACRO}}

}  // namespace

)";
    for (const Message& message : database.messages) {
        // These definitions must match, message for message, the overloads written by
        // emit_transmit_declarations. Both take the parameter type from DECODED_TYPE.
        set_typed_message(out, names, message);
        out.set("BINDING", names.binding(message.name));
        out += R"(
void Transceiver::transmit({{DECODED_TYPE}} message)
{
    detail::send<{{BINDING}}>(frame_, socket_, message);
}

)";
    }
    // A table indexed by the identifier rather than a switch: on frames of many messages in turn,
    // the switch's comparisons are mispredicted; the table costs one load and one indirect call.
    out += R"(
namespace {

using Delivery = bool (*)(const can_frame&);

// Every standard identifier's delivery; empty where no message has the identifier.
constexpr std::array<Delivery, CAN_SFF_MASK + 1> deliveries = [] {
    std::array<Delivery, CAN_SFF_MASK + 1> table{};
)";
    // Records whether a message has an extended identifier, which decides below if the dispatch
    // needs a switch. It is updated before the loop skips such a message.
    bool any_extended = false;
    for (const Message& message : database.messages) {
        any_extended = any_extended || message.is_extended();
        // The table covers the 11-bit identifiers 0 to 0x7FF, 2048 entries. An extended identifier
        // word has bit 31 set and would index far beyond it, so those messages are left to the
        // switch.
        if (message.is_extended()) {
            continue;
        }
        out.set("FRAME_ID_MACRO", names.frame_id_macro(message.name));
        out.set("BINDING", names.binding(message.name));
        // A message with identifier 0x123 fills table[0x123]. Identifiers must be unique here: a
        // second message with the same one would silently replace the first entry, whereas a
        // duplicate in the switch would not compile.
        out += "    table[{{FRAME_ID_MACRO}}] = detail::deliver<{{BINDING}}>;";
    }
    out += R"(    return table;
}();

}  // namespace

bool detail::dispatch(const can_frame& frame)
{
    // The whole identifier word: a set flag bit (extended, remote, error) puts it past the table.
    if (frame.can_id >= deliveries.size()) {
)";
    // This text goes inside the branch for words past the table and must return on every path,
    // since the lookup written after it indexes the table with the word. For example, 0x80012345
    // reaches the switch, while 0x123 skips the branch.
    if (any_extended) {
        // Extended identifiers are few and sparse: a switch on the whole word, flag bit included.
        out += "        switch (frame.can_id) {";
        for (const Message& message : database.messages) {
            // Takes exactly the messages that the table loop skipped, so each message is delivered
            // through one of the two routes.
            if (message.is_extended()) {
                out.set("FRAME_ID_MACRO", names.frame_id_macro(message.name));
                out.set("BINDING", names.binding(message.name));
                out += "        case {{FRAME_ID_MACRO}}:\n            return detail::deliver<{{BINDING}}>(frame);";
            }
        }
        out += "        default:\n            return false;\n        }";
    } else {
        out += "        return false;";
    }
    // The leading brace closes the range check opened in the text above. The null test comes first
    // in the return expression, so an identifier without a message gives false instead of a call
    // through a null pointer.
    out += R"(    }
    const Delivery deliver = deliveries[frame.can_id];
    return deliver != nullptr && deliver(frame);
}

}  // namespace canlib
)";
    return {"typed/" + names.transceiver_source(), out.text()};
}

}  // namespace codegen
