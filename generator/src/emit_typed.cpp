#include <sstream>

#include "emitters.hpp"

namespace codegen {

namespace {

std::string raw_type(const Database& database, const Message& message)
{
    return database.name + "_" + message.name + "_t";
}

std::string decoded_type(const Database& database, const Message& message)
{
    return "frame::decoded::" + database.name + "::" + message.name + "_t";
}

std::string typed_header_name(const Database& database)
{
    return database.name + "_typed.hpp";
}

}  // namespace

GeneratedFile emit_typed_header(const Database& database)
{
    const std::string& db = database.name;
    std::ostringstream out;
    out << banner(database,
                  "Typed layer of the " + db +
                      " bus database: decoded records of physical values, conversions between raw and\n"
                      "decoded records, and one process-wide receive callback per message.",
                  false)
        << "#pragma once\n\n"
        << "#include <functional>\n\n"
        << "#include \"" << db << ".h\"\n"
        << "#include \"canlib_export.hpp\"\n\n"
        << "// Decoded records: one double per signal, in signal order, +0.0 by default.\n"
        << "namespace canlib::frame::decoded::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << "struct CANLIB_EXPORT " << message.name << "_t {\n";
        for (const Signal& signal : message.signals) {
            out << "    double " << signal.name << " = 0.0;\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace canlib::frame::decoded::" << db << "\n\n"
        << "// Raw to physical and back, signal by signal; no range checks, all signals of a multiplexed message.\n"
        << "namespace canlib::encode::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << "CANLIB_EXPORT " << raw_type(database, message) << " " << message.name << "("
            << decoded_type(database, message) << " message);\n";
    }
    out << "\n}  // namespace canlib::encode::" << db << "\n\n"
        << "namespace canlib::decode::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << "CANLIB_EXPORT " << decoded_type(database, message) << " " << message.name << "("
            << raw_type(database, message) << " raw);\n";
    }
    out << "\n}  // namespace canlib::decode::" << db << "\n\n"
        << "// Receive callbacks, empty at start. Each is one object per process: every module that includes\n"
        << "// this header refers to the same exported inline variable, and whichever module's initialiser\n"
        << "// runs first makes it and registers its destruction. A module that assigns a callable of its own\n"
        << "// code must clear it again before the module is unloaded.\n"
        << "namespace canlib::callback::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << "CANLIB_EXPORT inline std::function<void(" << raw_type(database, message) << ", "
            << decoded_type(database, message) << ")> " << message.name << ";\n";
    }
    out << "\n}  // namespace canlib::callback::" << db << "\n";
    return {"typed/" + typed_header_name(database), out.str()};
}

GeneratedFile emit_typed_source(const Database& database)
{
    const std::string& db = database.name;
    std::ostringstream out;
    out << banner(database, "Conversions between raw and decoded records of the " + db + " bus database.", false)
        << "#include \"" << typed_header_name(database) << "\"\n\n"
        << "namespace canlib::encode::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << raw_type(database, message) << " " << message.name << "(" << decoded_type(database, message)
            << " message)\n"
            << "{\n"
            << "    " << raw_type(database, message) << " raw;\n";
        for (const Signal& signal : message.signals) {
            out << "    raw." << signal.name << " = " << db << "_" << message.name << "_" << signal.name
                << "_encode(message." << signal.name << ");\n";
        }
        out << "    return raw;\n"
            << "}\n\n";
    }
    out << "}  // namespace canlib::encode::" << db << "\n\n"
        << "namespace canlib::decode::" << db << " {\n\n";
    for (const Message& message : database.messages) {
        out << decoded_type(database, message) << " " << message.name << "(" << raw_type(database, message)
            << " raw)\n"
            << "{\n"
            << "    " << decoded_type(database, message) << " message;\n";
        for (const Signal& signal : message.signals) {
            out << "    message." << signal.name << " = " << db << "_" << message.name << "_" << signal.name
                << "_decode(raw." << signal.name << ");\n";
        }
        out << "    return message;\n"
            << "}\n\n";
    }
    out << "}  // namespace canlib::decode::" << db << "\n";
    return {"typed/" + db + "_typed.cpp", out.str()};
}

GeneratedFile emit_transmit_declarations(const Database& database)
{
    std::ostringstream out;
    out << banner(database, "Transmit overloads of canlib::Transceiver, one per message in catalogue order.", false);
    for (const Message& message : database.messages) {
        out << "virtual void transmit(canlib::" << decoded_type(database, message) << " message);\n";
    }
    return {"typed/" + database.name + "_transmit_overloads.inc", out.str()};
}

GeneratedFile emit_transceiver_source(const Database& database)
{
    const std::string& db = database.name;
    std::ostringstream out;
    out << banner(database,
                  "canlib::Transceiver's per-message pieces for the " + db +
                      " bus database: the transmit overloads and the receive\n"
                      "dispatch on the identifier word. The steps themselves are in transceiver_steps.hpp.",
                  false)
        << "#include \"transceiver.hpp\"\n"
        << "#include \"transceiver_steps.hpp\"\n\n"
        << "namespace canlib {\n\n"
        << "namespace {\n\n"
        << "// What the send and receive steps need to know of each message.\n";
    for (const Message& message : database.messages) {
        const std::string p = db + "_" + message.name;
        const std::string m = upper(p);
        out << "using " << message.name << "_binding = detail::MessageBinding<" << raw_type(database, message) << ", "
            << decoded_type(database, message) << ", " << m << "_FRAME_ID, " << m << "_LENGTH,\n"
            << "    " << p << "_init, " << p << "_pack, " << p << "_unpack,\n"
            << "    encode::" << db << "::" << message.name << ", decode::" << db << "::" << message.name
            << ", &callback::" << db << "::" << message.name << ">;\n";
    }
    out << "\n}  // namespace\n\n";
    for (const Message& message : database.messages) {
        out << "void Transceiver::transmit(" << decoded_type(database, message) << " message)\n"
            << "{\n"
            << "    detail::send<" << message.name << "_binding>(frame_, socket_, message);\n"
            << "}\n\n";
    }
    out << "bool detail::dispatch(const can_frame& frame)\n"
        << "{\n"
        << "    // The whole identifier word: a set flag bit (extended, remote, error) matches no message.\n"
        << "    switch (frame.can_id) {\n";
    for (const Message& message : database.messages) {
        out << "    case " << upper(db + "_" + message.name) << "_FRAME_ID:\n"
            << "        return detail::deliver<" << message.name << "_binding>(frame);\n";
    }
    out << "    default:\n"
        << "        return false;\n"
        << "    }\n"
        << "}\n\n"
        << "}  // namespace canlib\n";
    return {"typed/" + db + "_transceiver.cpp", out.str()};
}

}  // namespace codegen
