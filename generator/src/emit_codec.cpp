#include <sstream>

#include "emitters.hpp"
#include "layout.hpp"

namespace codegen {

namespace {

std::string prefix(const Database& database, const Message& message)
{
    return database.name + "_" + message.name;
}

std::string record_type(const Database& database, const Message& message)
{
    return prefix(database, message) + "_t";
}

std::string range_text(const Signal& signal)
{
    if (signal.unbounded()) {
        return "any";
    }
    return std::to_string(signal.raw_min) + " .. " + std::to_string(signal.raw_max);
}

// Width of the bit helpers a signal goes through: its field's width, except that an 8-bit field
// spread over two bytes uses the 16-bit helpers (there are no byte-crossing 8-bit helpers).
unsigned helper_bits(const Signal& signal)
{
    if (signal.field_bits() == 8 && segments_of(signal).size() > 1) {
        return 16;
    }
    return signal.field_bits();
}

std::string integer_literal(std::int64_t value, bool is_unsigned)
{
    return std::to_string(value) + (is_unsigned ? "u" : "");
}

void emit_pack_signal(std::ostringstream& out, const Signal& signal, const std::string& indent)
{
    const unsigned bits = helper_bits(signal);
    const std::string value = "(uint" + std::to_string(bits) + "_t)src_p->" + signal.name;
    for (const Segment& segment : segments_of(signal)) {
        const int d = segment.value_bit_at_bit0;
        const std::string helper = std::string(d <= 0 ? "pack_left_shift_u" : "pack_right_shift_u") + std::to_string(bits);
        out << indent << "dst_p[" << segment.byte << "] |= " << helper << "(" << value << ", "
            << (d <= 0 ? -d : d) << "u, " << hex(segment.mask, 2) << ");\n";
    }
}

void emit_unpack_signal(std::ostringstream& out, const Signal& signal, const std::string& indent)
{
    const unsigned bits = helper_bits(signal);
    const std::vector<Segment> segments = segments_of(signal);
    const bool sign_extend = signal.is_signed && signal.length < signal.field_bits();
    const bool direct = !signal.is_signed && bits == signal.field_bits();
    const std::string target = direct ? "dst_p->" + signal.name : "bits";
    const std::string unsigned_type = "uint" + std::to_string(bits) + "_t";

    std::string inner = indent;
    if (!direct) {
        out << indent << "{\n";
        inner += "    ";
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        const int d = segment.value_bit_at_bit0;
        const std::string helper = std::string(d <= 0 ? "unpack_right_shift_u" : "unpack_left_shift_u") + std::to_string(bits);
        const std::string call = helper + "(src_p[" + std::to_string(segment.byte) + "], " +
                                 std::to_string(d <= 0 ? -d : d) + "u, " + hex(segment.mask, 2) + ")";
        if (i == 0) {
            out << inner << (direct ? "" : unsigned_type + " ") << target << " = " << call << ";\n";
        } else {
            out << inner << target << " |= " << call << ";\n";
        }
    }
    if (sign_extend) {
        const std::uint64_t sign_bit = std::uint64_t{1} << (signal.length - 1);
        const std::uint64_t field_mask = signal.field_bits() == 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << signal.field_bits()) - 1;
        const std::uint64_t extension = field_mask & ~((sign_bit << 1) - 1);
        const int digits = static_cast<int>(signal.field_bits() / 4);
        out << inner << "if ((bits & " << hex(static_cast<unsigned>(sign_bit), digits) << ") != 0u) {\n"
            << inner << "    bits = (" << unsigned_type << ")(bits | " << hex(static_cast<unsigned>(extension), digits)
            << "); /* sign-extend from bit " << (signal.length - 1) << " */\n"
            << inner << "}\n";
    }
    if (!direct) {
        if (signal.is_signed) {
            out << inner << "dst_p->" << signal.name << " = codec_int" << signal.field_bits() << "_from_bits("
                << (bits == signal.field_bits() ? "bits" : "(uint" + std::to_string(signal.field_bits()) + "_t)bits")
                << ");\n";
        } else {
            out << inner << "dst_p->" << signal.name << " = (" << signal.c_type() << ")bits;\n";
        }
        out << indent << "}\n";
    }
}

using SignalEmitter = void (*)(std::ostringstream&, const Signal&, const std::string&);

// The signals of a message in table order; for a multiplexed message the multiplexed ones follow
// in a switch on the multiplexer field, so that only the selected one is treated.
void emit_signals(std::ostringstream& out, const Message& message, SignalEmitter emit_signal,
                  const std::string& multiplexer_field, const std::string& switch_comment)
{
    for (const Signal& signal : message.signals) {
        if (signal.mux_role != MuxRole::multiplexed) {
            out << "    /* " << signal.name << " */\n";
            emit_signal(out, signal, "    ");
        }
    }
    const Signal* multiplexer = message.multiplexer();
    if (multiplexer == nullptr) {
        return;
    }
    out << "    /* " << switch_comment << " */\n"
        << "    switch (" << multiplexer_field << multiplexer->name << ") {\n";
    for (const Signal& signal : message.signals) {
        if (signal.mux_role == MuxRole::multiplexed) {
            out << "    case " << signal.mux_value << "u: /* " << signal.name << " */\n";
            emit_signal(out, signal, "        ");
            out << "        break;\n";
        }
    }
    out << "    default:\n"
        << "        break;\n"
        << "    }\n";
}

void emit_pack(std::ostringstream& out, const Database& database, const Message& message)
{
    const std::string p = prefix(database, message);
    out << "int " << p << "_pack(uint8_t *dst_p, const " << record_type(database, message) << " *src_p, size_t size)\n"
        << "{\n"
        << "    if (size < " << message.length << "u) {\n"
        << "        return -EINVAL;\n"
        << "    }\n"
        << "    memset(dst_p, 0, " << message.length << "u);\n";
    emit_signals(out, message, emit_pack_signal, "src_p->", "only the signal that the multiplexer selects");
    out << "    return " << message.length << ";\n"
        << "}\n\n";
}

void emit_unpack(std::ostringstream& out, const Database& database, const Message& message)
{
    const std::string p = prefix(database, message);
    out << "int " << p << "_unpack(" << record_type(database, message) << " *dst_p, const uint8_t *src_p, size_t size)\n"
        << "{\n"
        << "    if (size < " << message.length << "u) {\n"
        << "        return -EINVAL;\n"
        << "    }\n";
    emit_signals(out, message, emit_unpack_signal, "dst_p->",
                 "only the signal that the multiplexer selects; the other fields keep their values");
    out << "    return 0;\n"
        << "}\n\n";
}

void emit_init(std::ostringstream& out, const Database& database, const Message& message)
{
    const std::string p = prefix(database, message);
    out << "int " << p << "_init(" << record_type(database, message) << " *msg_p)\n"
        << "{\n"
        << "    if (msg_p == NULL) {\n"
        << "        return -1;\n"
        << "    }\n"
        << "    memset(msg_p, 0, sizeof(" << record_type(database, message) << "));\n"
        << "    return 0;\n"
        << "}\n\n";
}

std::string encode_quotient(const Signal& signal)
{
    if (signal.offset == 0.0) {
        return signal.scale == 1.0 ? "value" : "value / " + double_literal(signal.scale_text);
    }
    return "(value - " + double_literal(signal.offset_text) + ") / " + double_literal(signal.scale_text);
}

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

std::string range_expression(const Signal& signal)
{
    const bool is_unsigned = !signal.is_signed;
    if (signal.raw_min > signal.field_max() || signal.raw_max < signal.field_min()) {
        return "false";  // no value of the field type is in range
    }
    std::string lower;
    std::string upper_bound;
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
    return lower + upper_bound;
}

void emit_signal_functions(std::ostringstream& out, const Database& database, const Message& message,
                           const Signal& signal)
{
    const std::string name = prefix(database, message) + "_" + signal.name;
    const std::string type = signal.c_type();
    out << type << " " << name << "_encode(double value)\n"
        << "{\n"
        << "    return codec_encode_" << type.substr(0, type.size() - 2) << "(" << encode_quotient(signal) << ");\n"
        << "}\n\n";
    out << "double " << name << "_decode(" << type << " value)\n"
        << "{\n"
        << "    return " << decode_expression(signal) << ";\n"
        << "}\n\n";
    out << "bool " << name << "_is_in_range(" << type << " value)\n"
        << "{\n";
    const std::string expression = range_expression(signal);
    if (expression == "true" || expression == "false") {
        out << "    (void)value;\n"
            << "    return " << expression << ";\n";
    } else {
        out << "    return " << expression << ";\n";
    }
    out << "}\n\n";
}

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

}  // namespace

GeneratedFile emit_codec_header(const Database& database)
{
    const std::string guard = upper(database.name) + "_H";
    const std::string macro = upper(database.name) + "_EXPORT";
    std::ostringstream out;
    out << banner(database,
                  "Flat C codec of the " + database.name +
                      " bus database: raw records, pack, unpack and init per message; encode, decode and\n"
                      "is_in_range per signal. C99; also compiles as C++.",
                  true)
        << "#ifndef " << guard << "\n"
        << "#define " << guard << "\n\n"
        << "#include <stdbool.h>\n"
        << "#include <stddef.h>\n"
        << "#include <stdint.h>\n\n"
        << "#ifdef __cplusplus\n"
        << "extern \"C\" {\n"
        << "#endif\n\n"
        << "/* Functions of the shared library are exported; the library is built with hidden visibility. */\n"
        << "#ifndef " << macro << "\n"
        << "#if defined(__GNUC__)\n"
        << "#define " << macro << " __attribute__((visibility(\"default\")))\n"
        << "#else\n"
        << "#define " << macro << "\n"
        << "#endif\n"
        << "#endif\n\n"
        << "/* Frame identifiers (standard 11-bit) and payload lengths in bytes. */\n";
    for (const Message& message : database.messages) {
        const std::string p = upper(prefix(database, message));
        out << "#define " << p << "_FRAME_ID (" << hex(message.frame_id, 3) << ")\n"
            << "#define " << p << "_LENGTH (" << message.length << "u)\n";
    }
    out << "\n";
    for (const Message& message : database.messages) {
        const std::string p = prefix(database, message);
        const std::string type = record_type(database, message);
        out << "/* " << message.name << ": identifier " << hex(message.frame_id, 3).substr(0, 5) << ", "
            << message.length << (message.length == 1 ? " byte" : " bytes")
            << (message.multiplexer() != nullptr ? ", multiplexed" : "") << ". */\n"
            << "typedef struct " << type << " {\n";
        for (const Signal& signal : message.signals) {
            out << "    " << signal.c_type() << " " << signal.name << "; /* " << layout_comment(signal) << " */\n";
        }
        out << "} " << type << ";\n\n"
            << macro << " int " << p << "_pack(uint8_t *dst_p, const " << type << " *src_p, size_t size);\n"
            << macro << " int " << p << "_unpack(" << type << " *dst_p, const uint8_t *src_p, size_t size);\n"
            << macro << " int " << p << "_init(" << type << " *msg_p);\n";
        for (const Signal& signal : message.signals) {
            const std::string name = p + "_" + signal.name;
            const std::string ctype = signal.c_type();
            out << macro << " " << ctype << " " << name << "_encode(double value);\n"
                << macro << " double " << name << "_decode(" << ctype << " value);\n"
                << macro << " bool " << name << "_is_in_range(" << ctype << " value);\n";
        }
        out << "\n";
    }
    out << "#ifdef __cplusplus\n"
        << "}\n"
        << "#endif\n\n"
        << "#endif /* " << guard << " */\n";
    return {"codec/" + database.name + ".h", out.str()};
}

GeneratedFile emit_codec_source(const Database& database)
{
    std::ostringstream out;
    out << banner(database, "Flat C codec of the " + database.name + " bus database.", true) << "\n"
        << "#include \"" << database.name << ".h\"\n\n"
        << "#include <errno.h>\n"
        << "#include <string.h>\n\n"
        << "#include \"codec_internal.h\"\n\n";
    for (const Message& message : database.messages) {
        out << "/* ---- " << message.name << " ---- */\n\n";
        emit_pack(out, database, message);
        emit_unpack(out, database, message);
        emit_init(out, database, message);
        for (const Signal& signal : message.signals) {
            emit_signal_functions(out, database, message, signal);
        }
    }
    return {"codec/" + database.name + ".c", out.str()};
}

}  // namespace codegen
