#include <sstream>

#include "emitters.hpp"

namespace codegen {

namespace {

const char* mux_role_name(MuxRole role)
{
    switch (role) {
    case MuxRole::multiplexer:
        return "MuxRole::multiplexer";
    case MuxRole::multiplexed:
        return "MuxRole::multiplexed";
    case MuxRole::none:
        break;
    }
    return "MuxRole::none";
}

std::string int64_literal(std::int64_t value)
{
    return std::to_string(value) + "LL";
}

}  // namespace

GeneratedFile emit_reflection_header(const Database& database)
{
    std::ostringstream out;
    out << banner(database, "Run-time description of the " + database.name + " bus database, in catalogue order.", false)
        << "#pragma once\n\n"
        << "#include <array>\n\n"
        << "#include \"reflection.hpp\"\n\n"
        << "namespace canlib::reflection::" << database.name << " {\n\n"
        << "extern const std::array<MessageInfo, " << database.messages.size() << "> messages;\n\n"
        << "}  // namespace canlib::reflection::" << database.name << "\n";
    return {"reflection/" + database.name + "_reflection.hpp", out.str()};
}

GeneratedFile emit_reflection_source(const Database& database)
{
    const std::string& db = database.name;
    std::ostringstream out;
    out << banner(database, "Run-time description of the " + db + " bus database.", false)
        << "#include \"" << db << "_reflection.hpp\"\n\n"
        << "#include \"" << db << ".h\"\n"
        << "#include \"reflection_bindings.hpp\"\n\n"
        << "namespace canlib::reflection::" << db << " {\n\n"
        << "namespace {\n\n";
    for (const Message& message : database.messages) {
        const std::string p = db + "_" + message.name;
        out << "const SignalInfo " << message.name << "_signals[] = {\n";
        for (const Signal& signal : message.signals) {
            const std::string s = p + "_" + signal.name;
            out << "    make_signal<&" << p << "_t::" << signal.name << ", " << s << "_encode, " << s << "_decode, " << s
                << "_is_in_range>(\"" << signal.name << "\", " << signal.start_bit << ", " << signal.length << ", "
                << (signal.little_endian ? "true" : "false") << ", " << (signal.is_signed ? "true" : "false") << ", "
                << double_literal(signal.scale_text) << ", " << double_literal(signal.offset_text) << ", "
                << (signal.unbounded() ? "true" : "false") << ", "
                << int64_literal(signal.unbounded() ? signal.field_min() : signal.raw_min) << ", "
                << int64_literal(signal.unbounded() ? signal.field_max() : signal.raw_max) << ", " << mux_role_name(signal.mux_role) << ", " << signal.mux_value
                << "u),\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n"
        << "const std::array<MessageInfo, " << database.messages.size() << "> messages = {{\n";
    for (const Message& message : database.messages) {
        const std::string p = db + "_" + message.name;
        out << "    make_message<" << p << "_t, " << p << "_pack, " << p << "_unpack, " << p << "_init>(\""
            << message.name << "\", " << hex(message.frame_id, 3) << ", " << message.length << ", " << message.name
            << "_signals),\n";
    }
    out << "}};\n\n"
        << "}  // namespace canlib::reflection::" << db << "\n";
    return {"reflection/" + db + "_reflection.cpp", out.str()};
}

}  // namespace codegen
