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

std::string hex(unsigned value, int digits)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*xu", digits, value);
    return buffer;
}

}  // namespace codegen
