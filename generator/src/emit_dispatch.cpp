// The header-only dispatch of received frames: a table of per-message steps indexed by the
// identifier, each unpacking and decoding in line, for a visitor of the application's or for the
// process-wide callbacks.
#include "code_writer.hpp"
#include "emitters.hpp"
#include "naming.hpp"

namespace codegen {

namespace {

// Payload bytes of a classic frame (can_frame, CAN_MAX_DLEN): longer messages are CAN FD only.
constexpr unsigned kClassicPayload = 8;

// Points the per-message placeholders at one message, replacing those of the message before. Each
// loop has to call it before appending a template that uses them; the placeholders set once for
// the whole header, such as NAMESPACE, are left alone.
void set_message(CodeWriter& out, const Names& names, const Message& message)
{
    out.set("MESSAGE", message.name);
    out.set("RAW_TYPE", names.raw_type(message.name));
    out.set("UNPACK", names.inline_function(message.name, MessageFunction::unpack));
    out.set("DECODE", names.inline_decode_namespace() + "::" + names.conversion(message.name));
    out.set("CALLBACK", names.callback_in_canlib(message.name));
    out.set("DECODER", names.inline_decoder(message.name));
    out.set("DELIVERY", names.inline_delivery(message.name));
    out.set("FRAME_ID_MACRO", names.frame_id_macro(message.name));
    out.set("LENGTH_MACRO", names.length_macro(message.name));
}

// Extended identifiers are few and sparse: a switch on the whole word, flag bit included, returning
// `step` (a template of the message's names) for each extended message.
void emit_extended_switch(CodeWriter& out, const Names& names, const Database& database, const std::string& step)
{
    out += "    switch (identifier_word) {";
    for (const Message& message : database.messages) {
        if (message.is_extended()) {
            set_message(out, names, message);
            // The step is joined in before the text is appended, so placeholders inside it, such
            // as {{DELIVERY}}, are filled in for this message along with the case label.
            out += "    case {{FRAME_ID_MACRO}}:\n        return " + step + ";";
        }
    }
    // The default only leaves the switch: the caller has to emit a return after it for words that
    // match no extended message.
    out += "    default:\n        break;\n    }";
}

}  // namespace

// Builds the header from fixed text interleaved with loops over the messages, in the order the
// generated code needs: first the steps, then the tables that hold their addresses, then the
// lookups that read the tables. Decoding for a visitor and delivery to callbacks each get their
// own set of the three.
GeneratedFile emit_inline_dispatch_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("CALLBACK_NAMESPACE", names.callback_namespace());
    out.set("INLINE_TYPED_HEADER", names.inline_typed_header());
    out.set("NAMESPACE", names.inline_dispatch_namespace());
    // "<msg>" stands in for a message name, giving the general form of the function's name for the
    // comments of the generated header; no generated code calls it.
    out.set("CODEC_UNPACK", names.function("<msg>", MessageFunction::unpack));
    out.set("EXPORTED_DECODE", names.decode_namespace() + "::" + names.conversion("<msg>"));
    out.append_verbatim(banner(database,
                               "Header-only dispatch of received frames of the " + database.name +
                                   " bus database, for programs that compile against\nthe generated headers: "
                                   "canlib::" + names.inline_dispatch_namespace() +
                                   "::decode(frame, visitor) gives the visitor what\nthe exported unpack and "
                                   "decode give; deliver_to_callbacks(frame) does what canlib::Transceiver::receive"
                                   "\ndoes with a frame it has read, deliver_all_to_callbacks(frames, count) with "
                                   "each frame of a batch.\nThe bit work is in line (see " +
                                   names.inline_codec_header() + ").",
                               false));
    // Result and Counts list their outcomes in the same order, and decode_all relies on it: it
    // tallies by the enumerator's number and fills Counts by position. A new or moved outcome has
    // to change in both, and in the size of the tally.
    out += R"(
#pragma once

#include <linux/can.h>

#include <array>
#include <cstddef>
#include <type_traits>

#include "{{INLINE_TYPED_HEADER}}"

namespace canlib::{{NAMESPACE}} {

// What decode made of a frame.
enum class Result { decoded, unknown_identifier, too_short };

// One message's step for a visitor type: unpacks and decodes the frame, calls visitor(raw, decoded).
template <typename Visitor>
using Decoder = Result (*)(const can_frame& frame, Visitor& visitor);

// What decode_all made of its frames.
struct Counts {
    std::size_t decoded = 0;
    std::size_t unknown_identifier = 0;
    std::size_t too_short = 0;
};

namespace detail {

template <typename Visitor>
struct Decoders {
    static Result no_message(const can_frame& /*frame*/, Visitor& /*visitor*/) { return Result::unknown_identifier; }
)";
    for (const Message& message : database.messages) {
        set_message(out, names, message);
        out += "";
        if (message.length > kClassicPayload) {
            // A can_frame never holds it whole; its can_dlc, set by an application past 8, must not
            // send the unpack reading beyond the frame's 8 bytes.
            out += R"(    static Result {{DECODER}}(const can_frame& /*frame*/, Visitor& /*visitor*/) { return Result::too_short; })";
            // The message still gets a step of its own, so its identifier is reported as too_short
            // rather than unknown_identifier.
            continue;
        }
        // The visitor runs only after unpack has returned 0, so it never sees a partly filled
        // record.
        out += R"(    static Result {{DECODER}}(const can_frame& frame, Visitor& visitor)
    {
        {{RAW_TYPE}} raw{};
        if ({{UNPACK}}(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, {{DECODE}}(raw));
        return Result::decoded;
    })";
    }
    // One entry for each 11-bit identifier, 0x000 to 0x7FF, so 2048 in all. Filling the table with
    // no_message first means a lookup never yields a null pointer and callers can call the result
    // untested.
    out += R"(};

// Every standard identifier's step; no_message where no message has the identifier.
template <typename Visitor>
constexpr std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> standard_decoders()
{
    std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> table{};
    for (Decoder<Visitor>& step : table) {
        step = Decoders<Visitor>::no_message;
    }
)";
    // Gathered while the standard table is filled, and read further down by both lookups, which
    // get a switch only if there is an extended message to put in it.
    bool any_extended = false;
    for (const Message& message : database.messages) {
        any_extended = any_extended || message.is_extended();
        if (!message.is_extended()) {
            set_message(out, names, message);
            out += "    table[{{FRAME_ID_MACRO}}] = Decoders<Visitor>::{{DECODER}};";
        }
    }
    out += R"(    return table;
}

template <typename Visitor>
inline constexpr std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> standard_decoder_table = standard_decoders<Visitor>();

// The receive step of canlib::Transceiver, per message: nothing without a callback; a frame
// shorter than its message leaves the cleared raw record as it is.
using Delivery = bool (*)(const can_frame& frame);

inline bool no_delivery(const can_frame& /*frame*/) { return false; }
)";
    for (const Message& message : database.messages) {
        set_message(out, names, message);
        out += "";
        // Unlike the visitor's steps, this returns true whenever the identifier is known, even
        // with no callback set or a frame too short. The callback is tested first, so a message
        // nobody listens to costs no unpacking.
        out += R"(inline bool {{DELIVERY}}(const can_frame& frame)
{
    const auto& callback = {{CALLBACK}};
    if (!callback) {
        return true;
    }
    {{RAW_TYPE}} raw{};)";
        // For a 4-byte message, a can_dlc of 3 skips the unpack and leaves raw all zero, while 4
        // or more unpacks. A message without payload has nothing to unpack, and one over 8 bytes
        // cannot arrive whole in a can_frame, so neither gets the test.
        if (message.length > 0 && message.length <= kClassicPayload) {
            out += R"(    if (frame.can_dlc >= {{LENGTH_MACRO}}) {
        {{UNPACK}}(&raw, frame.data, frame.can_dlc);
    })";
        } else {
            // Nothing else in this variant reads the parameter; the cast keeps compilers from
            // warning about it.
            out += "    (void)frame;";
        }
        // Outside the length test on purpose: the callback also runs for a short frame, with the
        // values decoded from the cleared record.
        out += R"(    callback(raw, {{DECODE}}(raw));
    return true;
})";
    }
    // The lambda is called on the spot to initialise a constexpr table, so the entries are fixed
    // at compile time. As above, the default goes in first so that no entry stays null.
    out += R"(
inline constexpr std::array<Delivery, CAN_SFF_MASK + 1> standard_deliveries = [] {
    std::array<Delivery, CAN_SFF_MASK + 1> table{};
    for (Delivery& step : table) {
        step = no_delivery;
    }
)";
    for (const Message& message : database.messages) {
        if (!message.is_extended()) {
            set_message(out, names, message);
            out += "    table[{{FRAME_ID_MACRO}}] = {{DELIVERY}};";
        }
    }
    // The comparison guards the table index and also sorts out flagged words. A remote frame for
    // 0x123 has the word 0x40000123, which is above 0x7FF, so it is not taken for the data frame
    // of the same identifier.
    out += R"(    return table;
}();

// The delivery of the message with this identifier word (flag bits included, as in can_frame); for
// a word of no message, one that calls nothing and gives false.
constexpr Delivery delivery(canid_t identifier_word) noexcept
{
    if (identifier_word <= CAN_SFF_MASK) {
        return standard_deliveries[identifier_word];
    }
)";
    if (any_extended) {
        emit_extended_switch(out, names, database, "{{DELIVERY}}");
    }
    // Reached by words above the standard range that the switch, if there is one, did not match.
    out += R"(    return no_delivery;
}

}  // namespace detail

// The step of the message with this identifier word (flag bits included, as in can_frame) for a
// visitor of this type; for a word of no message, one that gives Result::unknown_identifier.
template <typename Visitor>
constexpr Decoder<Visitor> decoder(canid_t identifier_word) noexcept
{
    if (identifier_word <= CAN_SFF_MASK) {
        return detail::standard_decoder_table<Visitor>[identifier_word];
    }
)";
    if (any_extended) {
        // Qualified with detail:: because decoder stands outside that namespace, while delivery is
        // inside it.
        emit_extended_switch(out, names, database, "detail::Decoders<Visitor>::{{DECODER}}");
    }
    // In both batch loops the last frame's successor is null and never called, and with a count of
    // 0 frames is not read at all. The next frame's identifier is read before the current step
    // runs, so a visitor or callback must not alter the frames still to come. Target drops the
    // reference that Visitor&& deduces for an lvalue, so named and temporary visitors of one type
    // share one table.
    out += R"(    return detail::Decoders<Visitor>::no_message;
}

// Unpacks the frame into a cleared raw record as {{CODEC_UNPACK}} does (with the frame's length) and,
// when it accepts the frame, calls visitor(raw, decoded) with that record and what
// canlib::{{EXPORTED_DECODE}} gives for it. The visitor takes every message's records: overloads
// or a generic lambda. Nothing is called for a frame of no message or one shorter than its message.
template <typename Visitor>
Result decode(const can_frame& frame, Visitor&& visitor)
{
    using Target = std::remove_reference_t<Visitor>;
    return decoder<Target>(frame.can_id)(frame, visitor);
}

// decode for each of the frames in turn.
template <typename Visitor>
Counts decode_all(const can_frame* frames, std::size_t count, Visitor&& visitor)
{
    using Target = std::remove_reference_t<Visitor>;
    std::array<std::size_t, 3> tally{};
    // Each frame's step is looked up while the frame before it decodes: on frames of many messages
    // in turn the jump to the step is mispredicted however it is found, and with its target already
    // in a register the fault is seen as soon as the jump is, not two loads later.
    Decoder<Target> step = count > 0 ? decoder<Target>(frames[0].can_id) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const Decoder<Target> following = i + 1 < count ? decoder<Target>(frames[i + 1].can_id) : nullptr;
        ++tally[static_cast<std::size_t>(step(frames[i], visitor))];
        step = following;
    }
    return {tally[0], tally[1], tally[2]};
}

// What canlib::Transceiver::receive does with a frame it has read, in line: the callback of the
// frame's message (canlib::{{CALLBACK_NAMESPACE}}::<msg>), when set, gets the raw and decoded records
// (a frame shorter than its message as 0 fields). True when the identifier word belongs to a message.
inline bool deliver_to_callbacks(const can_frame& frame)
{
    return detail::delivery(frame.can_id)(frame);
}

// deliver_to_callbacks for each of the frames in turn, as receive would for each of them in this
// order (frames read in a batch, for example); how many belonged to a message. Each frame's delivery
// is looked up while the frame before it is delivered, as in decode_all. A callback that throws ends
// the batch there: the frames after it are not delivered.
inline std::size_t deliver_all_to_callbacks(const can_frame* frames, std::size_t count)
{
    std::size_t delivered = 0;
    detail::Delivery step = count > 0 ? detail::delivery(frames[0].can_id) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const detail::Delivery following = i + 1 < count ? detail::delivery(frames[i + 1].can_id) : nullptr;
        if (step(frames[i])) {
            ++delivered;
        }
        step = following;
    }
    return delivered;
}

}  // namespace canlib::{{NAMESPACE}}
)";
    return {"typed/" + names.inline_dispatch_header(), out.text()};
}

}  // namespace codegen
