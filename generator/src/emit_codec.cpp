// The flat C codec: the header with raw records and declarations, and the source with pack, unpack,
// init and the per-signal conversions and range checks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "code_writer.hpp"
#include "emitters.hpp"
#include "layout.hpp"
#include "naming.hpp"

namespace codegen {

namespace {

// This text goes only into the layout comments of the record, not into code. Floats show their
// physical bounds as the database spells them, integers the bounds of the raw value before scale
// and offset.
std::string range_text(const Signal& signal)
{
    // Floats are answered before unbounded() is asked, so a float signal shows its two bounds and
    // not "any".
    if (signal.is_float()) {
        return signal.minimum_text + " .. " + signal.maximum_text + " (physical)";
    }
    if (signal.unbounded()) {
        return "any";
    }
    return std::to_string(signal.raw_min) + " .. " + std::to_string(signal.raw_max);
}

// Width of the bit helpers a signal goes through: its field's width, except that an 8-bit field
// spread over two bytes uses the 16-bit helpers (there are no byte-crossing 8-bit helpers).
unsigned helper_bits(const Signal& signal)
{
    // An example is a 6-bit little-endian signal at start bit 5 with an 8-bit field: it fills bits
    // 5 to 7 of byte 0 and bits 0 to 2 of byte 1, has two segments and so goes through the 16-bit
    // helpers.
    if (signal.field_bits() == 8 && segments_of(signal).size() > 1) {
        return 16;
    }
    return signal.field_bits();
}

std::string unsigned_type(unsigned bits)
{
    return "uint" + std::to_string(bits) + "_t";
}

// Lines longer than this are broken where the generated code has a natural place for it.
constexpr std::size_t long_line = 120;

std::size_t longest_line(const std::string& text)
{
    std::size_t longest = 0;
    for (std::size_t start = 0; start < text.size();) {
        // On a last line without a newline, find returns npos and min cuts it to the text's size;
        // start then passes the end and the loop stops. For "ab\nabcd" the lines measure 2 and 4,
        // and the result is 4.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        longest = std::max(longest, end - start);
        start = end + 1;
    }
    return longest;
}

// The u suffix keeps a comparison with an unsigned field unsigned; a signed bound must go without
// it, or a negative value would be converted to a large unsigned one in wide types.
std::string integer_literal(std::int64_t value, bool is_unsigned)
{
    return std::to_string(value) + (is_unsigned ? "u" : "");
}

// The helper and its shift for one segment: a segment whose value bits start at or above bit 0
// of the byte moves them left into the byte on packing, right out of it on unpacking.
void set_segment(CodeWriter& out, const Segment& segment, unsigned bits, bool packing)
{
    // d is the number of the value bit that lands on bit 0 of this byte. A 6-bit little-endian
    // signal at start bit 5 has d = -5 in byte 0, so packing shifts left by 5, and d = 3 in byte
    // 1, so packing shifts right by 3.
    const int d = segment.value_bit_at_bit0;
    const bool value_starts_in_byte = d <= 0;
    // Unpacking mirrors the shift direction of packing but gets the same shift count and mask, so
    // both directions stay in step as long as both take their segments from here.
    const char* helper = packing ? (value_starts_in_byte ? "pack_left_shift_u" : "pack_right_shift_u")
                                 : (value_starts_in_byte ? "unpack_right_shift_u" : "unpack_left_shift_u");
    out.set("HELPER", helper + std::to_string(bits));
    out.set("BYTE", std::to_string(segment.byte));
    // The count is written without a sign, as the direction is already in the helper's name; d = 0
    // counts as starting in the byte and gives a shift of 0.
    out.set("SHIFT", std::to_string(value_starts_in_byte ? -d : d));
    out.set("MASK", hex(segment.mask, 2));
}

void emit_pack_signal(CodeWriter& out, const Signal& signal)
{
    const unsigned bits = helper_bits(signal);
    // The cast to the unsigned type turns a negative value into its two's complement bits before
    // any shift: -3 in an int8_t becomes 0xFD, or 0xFFFD where the 16-bit helpers are used, with
    // the same low bits.
    out.set("VALUE", "(" + unsigned_type(bits) + ")src_p->" + signal.name);
    if (signal.is_float()) {
        // A float's bits, not its value, go into the payload.
        out.set("BITS_TYPE", unsigned_type(bits));
        out.set("FIELD", "src_p->" + signal.name);
        out.set("VALUE", "bits");
        // The braces give each float its own scope, so that several in one function can all call
        // their local "bits". They also let the declaration stand right after a case label, where
        // C before C23 accepts no declaration.
        out += "{";
        out.indent();
        out += "{{BITS_TYPE}} bits;";
        out += "memcpy(&bits, &{{FIELD}}, sizeof bits);";
    }
    // Each segment is ORed into its byte, because neighbouring signals may share it. This needs
    // the payload zeroed beforehand, which emit_pack does ahead of the first signal.
    for (const Segment& segment : segments_of(signal)) {
        set_segment(out, segment, bits, true);
        out += "dst_p[{{BYTE}}] |= {{HELPER}}({{VALUE}}, {{SHIFT}}u, {{MASK}});";
    }
    if (signal.is_float()) {
        out.outdent();
        out += "}";
    }
}

void emit_unpack_signal(CodeWriter& out, const Signal& signal)
{
    const unsigned bits = helper_bits(signal);
    // Unsigned fields as wide as the helpers take the bits directly; the others collect them in
    // `bits` first, to be narrowed or sign-extended and converted.
    const bool direct = !signal.is_signed && !signal.is_float() && bits == signal.field_bits();
    out.set("FIELD", "dst_p->" + signal.name);
    out.set("BITS_TYPE", unsigned_type(bits));
    out.set("TARGET", direct ? "dst_p->" + signal.name : "bits");
    if (!direct) {
        out += "{";
        out.indent();
    }
    // The first segment assigns and the later ones OR into the result. With a direct target this
    // overwrites what the record held before; otherwise the first segment also declares the local
    // "bits".
    bool first = true;
    for (const Segment& segment : segments_of(signal)) {
        set_segment(out, segment, bits, false);
        if (first && direct) {
            out += "{{TARGET}} = {{HELPER}}(src_p[{{BYTE}}], {{SHIFT}}u, {{MASK}});";
        } else if (first) {
            out += "{{BITS_TYPE}} {{TARGET}} = {{HELPER}}(src_p[{{BYTE}}], {{SHIFT}}u, {{MASK}});";
        } else {
            out += "{{TARGET}} |= {{HELPER}}(src_p[{{BYTE}}], {{SHIFT}}u, {{MASK}});";
        }
        first = false;
    }
    // Only a signed value narrower than its field needs its sign copied upwards. For 12 bits in a
    // 16-bit field the sign bit is 0x0800 and the extension 0xF000, so the raw bits 0xFFD become
    // 0xFFFD, which is -3.
    if (signal.is_signed && !signal.is_float() && signal.length < signal.field_bits()) {
        const std::uint64_t sign_bit = std::uint64_t{1} << (signal.length - 1);
        // The 64-bit case is separate because shifting a 64-bit one by 64 is undefined in C++. The
        // shift of sign_bit below stays within range, since the length is smaller than the field
        // here.
        const std::uint64_t field_mask =
            signal.field_bits() == 64 ? ~std::uint64_t{0}
            : signal.field_bits() == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << signal.field_bits()) - 1;
        const int digits = static_cast<int>(signal.field_bits() / 4);
        out.set("SIGN_BIT", hex(sign_bit, digits));
        out.set("EXTENSION", hex(field_mask & ~((sign_bit << 1) - 1), digits));
        out.set("SIGN_BIT_INDEX", std::to_string(signal.length - 1));
        out += R"(
if ((bits & {{SIGN_BIT}}) != 0u) {
    bits = ({{BITS_TYPE}})(bits | {{EXTENSION}}); /* sign-extend from bit {{SIGN_BIT_INDEX}} */
}
)";
    }
    if (direct) {
        return;
    }
    if (signal.is_float()) {
        out += "memcpy(&{{FIELD}}, &bits, sizeof bits);";
    } else if (signal.is_signed) {
        out.set("FIELD_BITS", std::to_string(signal.field_bits()));
        // The helpers are wider than the field only for an 8-bit field over two bytes; the
        // collected uint16_t is then cut to uint8_t, so that the conversion gets exactly the
        // field's bits.
        out.set("SIGNED_BITS", bits == signal.field_bits() ? "bits" : "(" + unsigned_type(signal.field_bits()) + ")bits");
        out += "{{FIELD}} = codec_int{{FIELD_BITS}}_from_bits({{SIGNED_BITS}});";
    } else {
        // Only an unsigned 8-bit field spread over two bytes gets here: floats and signed fields
        // are handled above, and the other unsigned ones were written directly.
        out.set("FIELD_TYPE", signal.c_type());
        out += "{{FIELD}} = ({{FIELD_TYPE}})bits;";
    }
    out.outdent();
    out += "}";
}

using SignalEmitter = void (*)(CodeWriter&, const Signal&);

// Extended multiplexing: the condition under which a multiplexed signal is present, its
// multiplexer's value in one of its ranges and that multiplexer itself present.
std::string presence_condition(const Message& message, const Signal& signal, const std::string& multiplexer_field)
{
    // An empty multiplexer name stands for the message's own multiplexer. The function calls
    // itself for a selector that is multiplexed too, so the chain of selectors must end at one
    // that is not, without a cycle.
    const Signal* selector =
        signal.multiplexer_name.empty() ? message.multiplexer() : message.signal_named(signal.multiplexer_name);
    if (selector == nullptr) {  // the validator refuses a multiplexed signal without its multiplexer
        throw std::logic_error("multiplexed signal " + signal.name + " has no multiplexer");
    }
    const std::string field = multiplexer_field + selector->name;
    // top is the largest value the selector's field can hold, 255 for 8 bits. It is taken from the
    // field's width, not the signal's length, because the generated comparison works on the field.
    const std::uint64_t top =
        selector->field_bits() == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << selector->field_bits()) - 1;
    // A signal without explicit ranges is treated as having one range that holds just its
    // mux_value, so the loop below covers both forms.
    const std::vector<MuxRange> ranges =
        signal.mux_ranges.empty() ? std::vector<MuxRange>{{signal.mux_value, signal.mux_value}} : signal.mux_ranges;
    std::string any_range;
    for (const MuxRange& range : ranges) {
        std::string test;
        // A bound that the field's type already guarantees is left out. On an 8-bit selector M,
        // the ranges 3 to 3 and 10 to 255 become "M == 3u || M >= 10u", and 0 to 255 becomes
        // "true".
        if (range.low == range.high) {
            test = field + " == " + std::to_string(range.low) + "u";
        } else if (range.low == 0 && range.high >= top) {
            test = "true";
        } else if (range.low == 0) {
            test = field + " <= " + std::to_string(range.high) + "u";
        } else if (range.high >= top) {
            test = field + " >= " + std::to_string(range.low) + "u";
        } else {
            test = "(" + field + " >= " + std::to_string(range.low) + "u && " + field + " <= " +
                   std::to_string(range.high) + "u)";
        }
        any_range += (any_range.empty() ? "" : " || ") + test;
    }
    // The parentheses are needed because && binds tighter than ||; without them an outer condition
    // joined in front would apply to the first range only.
    if (ranges.size() > 1) {
        any_range = "(" + any_range + ")";
    }
    if (selector->mux_role != MuxRole::multiplexed) {
        return any_range;
    }
    // Outer conditions come first, so that && reaches an inner multiplexer only when that one is
    // itself present. After unpacking, the field of an absent multiplexer may still hold an old
    // value that must not select anything.
    return presence_condition(message, *selector, multiplexer_field) + " && " + any_range;
}

// How many multiplexers lie above a multiplexed signal; the chain ends at the message's one.
std::size_t multiplexing_depth(const Message& message, const Signal& signal)
{
    // A signal selected by the top multiplexer has depth 1, and one selected by a multiplexer of
    // depth 1 has depth 2. Signals that are not multiplexed have depth 0. As in
    // presence_condition, the chain must have no cycle.
    std::size_t depth = 0;
    for (const Signal* step = &signal; step != nullptr && step->mux_role == MuxRole::multiplexed; ++depth) {
        step = step->multiplexer_name.empty() ? message.multiplexer() : message.signal_named(step->multiplexer_name);
    }
    return depth;
}

// The signals of a message in table order; for a multiplexed message the multiplexed ones follow
// in a switch on the multiplexer field, so that only the selected ones are treated. With extended
// multiplexing each follows under its own condition, every multiplexer before the signals it selects.
void emit_signals(CodeWriter& out, const Message& message, SignalEmitter emit_signal,
                  const std::string& multiplexer_field, const std::string& switch_comment)
{
    // This pass must come first: it includes the top multiplexer, whose role is not "multiplexed",
    // and when unpacking, the conditions below read that field from the record just written.
    for (const Signal& signal : message.signals) {
        if (signal.mux_role != MuxRole::multiplexed) {
            out.set("SIGNAL", signal.name);
            out += "/* {{SIGNAL}} */";
            emit_signal(out, signal);
        }
    }
    const Signal* multiplexer = message.multiplexer();
    if (multiplexer == nullptr) {
        return;
    }
    if (message.has_extended_multiplexing()) {
        std::vector<const Signal*> ordered;
        for (const Signal& signal : message.signals) {
            if (signal.mux_role == MuxRole::multiplexed) {
                ordered.push_back(&signal);
            }
        }
        // Sorting by depth puts each nested multiplexer ahead of the signals whose conditions read
        // it, which unpacking depends on. The sort is stable, so signals of equal depth keep their
        // table order.
        std::stable_sort(ordered.begin(), ordered.end(), [&message](const Signal* a, const Signal* b) {
            return multiplexing_depth(message, *a) < multiplexing_depth(message, *b);
        });
        out.set("SWITCH_COMMENT", "extended multiplexing: only the signals that the multiplexers select");
        out += "\n/* {{SWITCH_COMMENT}} */";
        for (const Signal* signal : ordered) {
            out.set("SIGNAL", signal->name);
            out.set("CONDITION", presence_condition(message, *signal, multiplexer_field));
            out += "if ({{CONDITION}}) { /* {{SIGNAL}} */";
            out.indent();
            emit_signal(out, *signal);
            out.outdent();
            out += "}";
        }
        return;
    }
    out.set("SWITCH_COMMENT", switch_comment);
    out.set("MULTIPLEXER", multiplexer_field + multiplexer->name);
    out += R"(
/* {{SWITCH_COMMENT}} */
switch ({{MULTIPLEXER}}) {
)";
    // One case per multiplexer value, in the order the values first appear, with every signal it selects.
    std::vector<unsigned> values;
    // C refuses two equal case labels in one switch, so each value is collected once, and all
    // signals sharing it go under the same label.
    for (const Signal& signal : message.signals) {
        if (signal.mux_role == MuxRole::multiplexed &&
            std::find(values.begin(), values.end(), signal.mux_value) == values.end()) {
            values.push_back(signal.mux_value);
        }
    }
    for (const unsigned value : values) {
        std::string selected;
        for (const Signal& signal : message.signals) {
            if (signal.mux_role == MuxRole::multiplexed && signal.mux_value == value) {
                selected += (selected.empty() ? "" : ", ") + signal.name;
            }
        }
        out.set("SIGNAL", selected);
        out.set("MUX_VALUE", std::to_string(value));
        out += "case {{MUX_VALUE}}u: /* {{SIGNAL}} */";
        out.indent();
        bool first = true;
        for (const Signal& signal : message.signals) {
            if (signal.mux_role == MuxRole::multiplexed && signal.mux_value == value) {
                if (!first) {
                    out.set("SIGNAL", signal.name);
                    out += "/* {{SIGNAL}} */";
                }
                emit_signal(out, signal);
                first = false;
            }
        }
        out += "break;";
        out.outdent();
    }
    // A multiplexer value that selects nothing is no error: pack leaves the bytes of the
    // multiplexed signals zero, and unpack leaves their fields as they were.
    out += R"(
default:
    break;
}
)";
}

// Every size suffices for a message of no bytes.
void emit_size_check(CodeWriter& out, const Message& message)
{
    // An unsigned size is never below 0, so the comparison is dropped here, and the cast to void
    // keeps the unused parameter from drawing a warning.
    if (message.length == 0) {
        out += "    (void)size;";
        return;
    }
    out += R"(
    if (size < {{LENGTH}}u) {
        return -EINVAL;
    }
)";
}

void emit_pack(CodeWriter& out, const Message& message)
{
    // The order in the generated function matters: the size is checked before a byte is written,
    // then the payload is cleared, then the signals are ORed in. On success it returns the length,
    // on a short buffer -EINVAL.
    out += R"(
int {{PACK}}(uint8_t *dst_p, const {{RAW_TYPE}} *src_p, size_t size)
{
)";
    emit_size_check(out, message);
    // Only the message's own length is cleared, so bytes of a larger buffer beyond it stay
    // untouched, and bits that belong to no signal go out as zero.
    out += "    memset(dst_p, 0, {{LENGTH}}u);";
    out.indent();
    if (message.signals.empty()) {
        out += "(void)src_p;";
    }
    emit_signals(out, message, emit_pack_signal, "src_p->", "only the signal that the multiplexer selects");
    out.outdent();
    out += R"(
    return {{LENGTH}};
}

)";
}

// LINKAGE is empty in the codec's source and "static inline " in the header-only copy.
void emit_unpack(CodeWriter& out, const Message& message)
{
    // The record is not cleared first. Fields of signals that are not selected keep what the
    // caller left there, so a caller who wants them zero runs the init function beforehand.
    // Success is 0 here, not the length as in pack.
    out += R"(
{{LINKAGE}}int {{UNPACK}}({{RAW_TYPE}} *dst_p, const uint8_t *src_p, size_t size)
{
)";
    emit_size_check(out, message);
    out.indent();
    if (message.signals.empty()) {
        out += "(void)dst_p;\n(void)src_p;";
    }
    emit_signals(out, message, emit_unpack_signal, "dst_p->",
                 "only the signal that the multiplexer selects; the other fields keep their values");
    out.outdent();
    out += R"(
    return 0;
}

)";
}

void emit_init(CodeWriter& out)
{
    // The names in this template come from set_codec_message, which has to run for the message
    // first. The generated function reports a null record with -1 and otherwise zeroes the whole
    // structure, padding included.
    out += R"(
int {{INIT}}({{RAW_TYPE}} *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof({{RAW_TYPE}}));
    return 0;
}

)";
}

// This is the inverse of decode_expression. With scale 0.5 and offset -40, a value of 25 gives (25
// + 40) / 0.5 = 130, and decoding 130 gives 25 again. The division is dropped only when the offset
// is 0 and the scale is 1.
std::string encode_quotient(const Signal& signal)
{
    if (signal.offset == 0.0) {
        return signal.scale == 1.0 ? "value" : "value / " + double_literal(signal.scale_text);
    }
    return "(value - " + double_literal(signal.offset_text) + ") / " + double_literal(signal.scale_text);
}

// The library source and the header-only copy both take their decode body from here, so a change
// reaches both. Product and sum stay in one expression, which a compiler may fuse into a
// multiply-add unless told not to.
std::string decode_expression(const Signal& signal)
{
    std::string expression = "(double)value";
    if (signal.scale != 1.0) {
        expression += " * " + double_literal(signal.scale_text);
    }
    if (signal.offset != 0.0) {
        expression = "(" + expression + ") + " + double_literal(signal.offset_text);
    }
    return expression;
}

// A float signal's bound as a double literal; empty where the quotient is no finite double.
std::string quotient_literal(double quotient)
{
    if (!std::isfinite(quotient)) {
        return "";
    }
    char text[40];
    // Seventeen significant digits are enough for a double to read back as exactly the same value,
    // so the generated check uses the very bound held in the model. The longest such text fits
    // well within the buffer.
    std::snprintf(text, sizeof text, "%.17g", quotient);
    return double_literal(text);
}

std::string float_range_expression(const Signal& signal)
{
    const std::string lower = quotient_literal(signal.raw_min_quotient);
    const std::string upper_bound = quotient_literal(signal.raw_max_quotient);
    // The test is written as a negation so that a NaN bound ends here as well: any comparison with
    // NaN is false, and the result is then "false", as for a lower bound above the upper one.
    if (!(signal.raw_min_quotient <= signal.raw_max_quotient)) {
        return "false";
    }
    if (signal.raw_min_quotient == signal.raw_max_quotient && !lower.empty()) {
        return (signal.value_type == ValueType::float32 ? "(double)value == " : "value == ") + lower;
    }
    // Compared as doubles; NaN is in no range, as each comparison with it is false.
    const std::string value = signal.value_type == ValueType::float32 ? "(double)value" : "value";
    // An infinite lower bound leaves nothing to compare with, but NaN must still fail, and "value
    // == value" is false for NaN alone. A range from 1.5 to infinity needs only "value >= 1.5",
    // which NaN fails too.
    std::string expression = lower.empty() ? value + " == " + value : value + " >= " + lower;
    if (!upper_bound.empty()) {
        expression = "(" + expression + ") && (" + value + " <= " + upper_bound + ")";
    }
    return expression;
}

std::string range_expression(const Signal& signal)
{
    if (signal.is_float()) {
        return float_range_expression(signal);
    }
    const bool is_unsigned = !signal.is_signed;
    // This covers a range wholly outside the field's type, such as one starting at 300 for a
    // uint8_t, as well as an empty one. It has to precede the tests below, which would leave out a
    // bound lying beyond the type.
    if (signal.raw_min > signal.field_max() || signal.raw_max < signal.field_min() || signal.raw_min > signal.raw_max) {
        return "false";  // no value of the field type is in range
    }
    std::string lower;
    std::string upper_bound;
    // Bounds at or beyond the limits of the type are left out. For a uint8_t, 0 to 100 gives
    // "value <= 100u", 10 to 100 gives both comparisons, 5 to 5 gives "value == 5u" and 0 to 255
    // gives "true".
    if (signal.raw_min > signal.field_min()) {
        lower = "value >= " + integer_literal(signal.raw_min, is_unsigned);
    }
    if (signal.raw_max < signal.field_max()) {
        upper_bound = "value <= " + integer_literal(signal.raw_max, is_unsigned);
    }
    if (!lower.empty() && !upper_bound.empty()) {
        if (signal.raw_min == signal.raw_max) {
            return "value == " + integer_literal(signal.raw_min, is_unsigned);
        }
        return "(" + lower + ") && (" + upper_bound + ")";
    }
    if (lower.empty() && upper_bound.empty()) {
        return "true";  // every value of the field type is in range
    }
    // Exactly one of the two strings is non-empty here, so joining them simply yields that one.
    return lower + upper_bound;
}

// Each of a signal's three functions is one expression, written on one line, or where a line of
// the three would be long, on two: the signature, then the body.
void emit_signal_functions(CodeWriter& out, const Names& names, const Message& message, const Signal& signal)
{
    const std::string type = signal.c_type();
    const std::string range = range_expression(signal);
    out.set("SIGNAL", signal.name);
    out.set("TYPE", type);
    out.set("ENCODE", names.function(message.name, signal.name, SignalFunction::encode));
    out.set("DECODE", names.function(message.name, signal.name, SignalFunction::decode));
    out.set("IS_IN_RANGE", names.function(message.name, signal.name, SignalFunction::is_in_range));
    // The integer helpers are named after the type without its "_t": uint16_t leads to
    // codec_encode_uint16. A float signal's type name has no such ending and is used whole.
    out.set("ENCODE_HELPER", "codec_encode_" + (signal.is_float() ? type : type.substr(0, type.size() - 2)));
    out.set("QUOTIENT", encode_quotient(signal));
    out.set("DECODED", decode_expression(signal));
    // A constant result does not use the parameter, so the cast to void is added to avoid a
    // warning about it.
    out.set("RANGE_BODY", range == "true" || range == "false" ? "(void)value; return " + range + ";"
                                                               : "return " + range + ";");
    const char* const one_line_each = R"(
{{TYPE}} {{ENCODE}}(double value) { return {{ENCODE_HELPER}}({{QUOTIENT}}); }
double {{DECODE}}({{TYPE}} value) { return {{DECODED}}; }
bool {{IS_IN_RANGE}}({{TYPE}} value) { {{RANGE_BODY}} }
)";
    const char* const two_lines_each = R"(
{{TYPE}} {{ENCODE}}(double value)
{ return {{ENCODE_HELPER}}({{QUOTIENT}}); }
double {{DECODE}}({{TYPE}} value)
{ return {{DECODED}}; }
bool {{IS_IN_RANGE}}({{TYPE}} value)
{ {{RANGE_BODY}} }
)";
    out += "/* {{SIGNAL}} */";
    // The length is measured on the filled template, since the names and literals decide it. One
    // line over the limit moves all three functions to the two-line form, so that they keep the
    // same shape.
    out += longest_line(out.filled(one_line_each)) <= long_line ? one_line_each : two_lines_each;
    out += "";
}

// A typical result is "start bit 8, 12 bits, little-endian, scale 0.5, offset -40, range 0 ..
// 4095". For integers the range is in raw units, so scale and offset have to be applied to read it
// physically.
std::string layout_comment(const Signal& signal)
{
    std::ostringstream text;
    text << "start bit " << signal.start_bit << ", " << signal.length << (signal.length == 1 ? " bit, " : " bits, ")
         << (signal.little_endian ? "little-endian" : "big-endian") << ", scale " << signal.scale_text;
    if (signal.offset != 0.0) {
        text << ", offset " << signal.offset_text;
    }
    text << ", range " << range_text(signal);
    if (signal.mux_role == MuxRole::multiplexer) {
        text << ", multiplexer";
    } else if (signal.mux_role == MuxRole::multiplexed) {
        text << ", when multiplexer = " << signal.mux_value;
    }
    return text.str();
}

// The raw record: one field per signal, with its type, name and layout in aligned columns.
void emit_record(CodeWriter& out, const Message& message)
{
    // All rows are gathered before writing, because the column widths depend on the longest entry.
    std::vector<std::vector<std::string>> fields;
    for (const Signal& signal : message.signals) {
        fields.push_back({signal.c_type(), signal.name + ";", "/* " + layout_comment(signal) + " */"});
    }
    if (message.signals.empty()) {
        // C has no empty structures.
        fields.push_back({"uint8_t", Names::placeholder_field() + ";", "/* the message has no signals */"});
    }
    out += "typedef struct {{RAW_TYPE}} {";
    out.indent();
    out.rows(fields);
    out.outdent();
    out += "} {{RAW_TYPE}};";
}

void set_codec_message(CodeWriter& out, const Names& names, const Message& message)
{
    // These values stay set until the next message replaces them, and emit_pack, emit_unpack,
    // emit_init and emit_record read them. A caller that needs other values, as the header-only
    // copy does, must set them after this call.
    out.set("MESSAGE", message.name);
    out.set("RAW_TYPE", names.raw_type(message.name));
    out.set("PACK", names.function(message.name, MessageFunction::pack));
    out.set("UNPACK", names.function(message.name, MessageFunction::unpack));
    out.set("INIT", names.function(message.name, MessageFunction::init));
    out.set("LENGTH", std::to_string(message.length));
    out.set("LINKAGE", "");
}

}  // namespace

GeneratedFile emit_codec_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("DB", database.name);
    out.set("GUARD", names.header_guard());
    out.set("EXPORT", names.export_macro());
    // One extended identifier in the database is enough to change the wording of the comment above
    // the macros; the generated code itself does not depend on it.
    bool any_extended = false;
    for (const Message& message : database.messages) {
        any_extended = any_extended || message.is_extended();
    }
    out.set("IDENTIFIER_KINDS", any_extended ? "(standard 11-bit, or extended 29-bit with bit 31 set as in can_id)"
                                             : "(standard 11-bit)");
    out.append_verbatim(banner(database,
                               "Flat C codec of the " + database.name +
                                   " bus database: raw records, pack, unpack and init per message; encode, "
                                   "decode and\nis_in_range per signal. C99; also compiles as C++.",
                               true));
    out += R"(
#ifndef {{GUARD}}
#define {{GUARD}}

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Functions of the shared library are exported; the library is built with hidden visibility. */
#ifndef {{EXPORT}}
#if defined(__GNUC__)
#define {{EXPORT}} __attribute__((visibility("default")))
#else
#define {{EXPORT}}
#endif
#endif

/* Frame identifiers {{IDENTIFIER_KINDS}} and payload lengths in bytes. */
)";
    std::vector<std::vector<std::string>> defines;
    // The macros of all messages are collected into one table ahead of the records, so that their
    // columns align across the whole database.
    for (const Message& message : database.messages) {
        defines.push_back({"#define", names.frame_id_macro(message.name), "(" + frame_id_literal(message) + ")"});
        defines.push_back({"#define", names.length_macro(message.name), "(" + std::to_string(message.length) + "u)"});
    }
    out.rows(defines);
    for (const Message& message : database.messages) {
        set_codec_message(out, names, message);
        out.set("FRAME_ID", frame_id_text(message));
        out.set("SIZE", std::to_string(message.length) + (message.length == 1 ? " byte" : " bytes"));
        out.set("MULTIPLEXED", message.multiplexer() != nullptr ? ", multiplexed" : "");
        out += R"(

/* {{MESSAGE}}: identifier {{FRAME_ID}}, {{SIZE}}{{MULTIPLEXED}}. */
)";
        emit_record(out, message);
        out += R"(

{{EXPORT}} int {{PACK}}(uint8_t *dst_p, const {{RAW_TYPE}} *src_p, size_t size);
{{EXPORT}} int {{UNPACK}}({{RAW_TYPE}} *dst_p, const uint8_t *src_p, size_t size);
{{EXPORT}} int {{INIT}}({{RAW_TYPE}} *msg_p);
)";
        // Only declarations are written here. Their names come from the same Names calls as the
        // definitions in emit_signal_functions, and the two must change together or the library
        // will not link.
        for (const Signal& signal : message.signals) {
            out.set("TYPE", signal.c_type());
            out.set("ENCODE", names.function(message.name, signal.name, SignalFunction::encode));
            out.set("DECODE", names.function(message.name, signal.name, SignalFunction::decode));
            out.set("IS_IN_RANGE", names.function(message.name, signal.name, SignalFunction::is_in_range));
            out += R"(
{{EXPORT}} {{TYPE}} {{ENCODE}}(double value);
{{EXPORT}} double {{DECODE}}({{TYPE}} value);
{{EXPORT}} bool {{IS_IN_RANGE}}({{TYPE}} value);
)";
        }
    }
    out += R"(

#ifdef __cplusplus
}
#endif

#endif /* {{GUARD}} */
)";
    return {"codec/" + names.codec_header(), out.text()};
}

GeneratedFile emit_codec_source(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("CODEC_HEADER", names.codec_header());
    out.append_verbatim(banner(database, "Flat C codec of the " + database.name + " bus database.", true));
    out += R"(

#include "{{CODEC_HEADER}}"

#include <errno.h>
#include <string.h>

#include "codec_internal.h"

)";
    // Each message's functions follow one another as pack, unpack, init and then three per signal.
    // set_codec_message comes first, since the templates would otherwise be filled with the
    // previous message's names.
    for (const Message& message : database.messages) {
        set_codec_message(out, names, message);
        out += R"(
/* ---- {{MESSAGE}} ---- */

)";
        emit_pack(out, message);
        emit_unpack(out, message);
        emit_init(out);
        for (const Signal& signal : message.signals) {
            emit_signal_functions(out, names, message, signal);
        }
    }
    return {"codec/" + names.codec_source(), out.text()};
}

GeneratedFile emit_inline_codec_header(const Database& database)
{
    const Names names(database);
    CodeWriter out;
    out.set("DB", database.name);
    out.set("GUARD", names.inline_header_guard());
    out.set("CODEC_HEADER", names.codec_header());
    // A float signal's bits are copied out of the payload with memcpy; without one, no <string.h>.
    const bool has_float = std::any_of(database.messages.begin(), database.messages.end(), [](const Message& message) {
        return std::any_of(message.signals.begin(), message.signals.end(),
                           [](const Signal& signal) { return signal.is_float(); });
    });
    out.set("STRING_HEADER", has_float ? "#include <string.h>\n" : "");
    out.append_verbatim(banner(database,
                               "Header-only unpack and decode of the " + database.name +
                                   " bus database, for programs that want the\ncodec's bit work in line with "
                                   "their own code: the bodies of the exported functions, static\ninline, named "
                                   "with _inline after them. The results are the exported functions' when\nthis "
                                   "code is compiled like the library, without fused multiply-add "
                                   "(-ffp-contract=off;\nthe CMake target canlib::codec_inline sets it).",
                               true));
    out += R"(
#ifndef {{GUARD}}
#define {{GUARD}}

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
{{STRING_HEADER}}
#include "{{CODEC_HEADER}}"
#include "codec_internal.h"
)";
    for (const Message& message : database.messages) {
        set_codec_message(out, names, message);
        // Both settings must follow set_codec_message, which puts back the exported name and an
        // empty linkage for each message. Without them emit_unpack would define the library's own
        // function a second time.
        out.set("UNPACK", names.inline_function(message.name, MessageFunction::unpack));
        out.set("LINKAGE", "static inline ");
        out += "";
        out += "/* ---- {{MESSAGE}} ---- */";
        emit_unpack(out, message);
        // Only decode is repeated in line for a signal; encode and the range check are left to the
        // exported functions that the included codec header declares.
        for (const Signal& signal : message.signals) {
            out.set("TYPE", signal.c_type());
            out.set("DECODE", names.inline_function(message.name, signal.name, SignalFunction::decode));
            out.set("DECODED", decode_expression(signal));
            out += R"(static inline double {{DECODE}}({{TYPE}} value)
{ return {{DECODED}}; }
)";
        }
    }
    out += R"(

#endif /* {{GUARD}} */
)";
    return {"codec/" + names.inline_codec_header(), out.text()};
}

}  // namespace codegen
