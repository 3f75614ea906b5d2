#include <cstdio>

#include "emitters.hpp"

namespace codegen {

std::string banner(const Database& database, const std::string& purpose, bool c_comment)
{
    const std::string text = purpose + "\n" + "Generated from " + database.source_file +
                             " by can_codegen; do not edit: change the database and rebuild.";
    if (c_comment) {
        std::string result = "/* ";
        for (const char c : text) {
            result += c;
            if (c == '\n') {
                result += " * ";
            }
        }
        return result + " */\n";
    }
    std::string result = "// ";
    for (const char c : text) {
        result += c;
        if (c == '\n') {
            result += "// ";
        }
    }
    return result + "\n";
}

std::string double_literal(const std::string& decimal)
{
    std::string text = decimal;
    if (!text.empty() && text[0] == '+') {
        text.erase(0, 1);
    }
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string hex(std::uint64_t value, int digits)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*llxu", digits, static_cast<unsigned long long>(value));
    return buffer;
}

std::string frame_id_literal(const Message& message)
{
    return hex(message.frame_id, message.is_extended() ? 8 : 3);
}

std::string frame_id_text(const Message& message)
{
    const std::string literal = frame_id_literal(message);
    if (message.is_extended()) {
        return hex(message.frame_id & 0x1FFFFFFFu, 8).substr(0, 10) + " (extended)";
    }
    return literal.substr(0, 5);
}

}  // namespace codegen

namespace codegen {

std::string c_string_literal(const std::string& text)
{
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (c == '\n') {
            literal += "\\n";
        } else if (byte < 0x20 || byte >= 0x7F) {
            // Three octal digits always, so that no digit after the escape joins it; bytes beyond
            // ASCII keep the source ASCII whatever the database's encoding.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned>(byte));
            literal += escape;
        } else {
            literal += c;
        }
    }
    return literal + "\"";
}

}  // namespace codegen
