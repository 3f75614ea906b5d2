// Appends JSON numbers and strings to a text being built, for the live page's events.
#pragma once

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>

namespace canlib::web {

// Shortest text that reads back as the same double; JSON has no NaN or infinity, so those are null.
inline void append_number(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    fmt::format_to(std::back_inserter(out), "{}", value);
}

// Seconds with microseconds, the resolution of kernel and log time stamps.
inline void append_time(std::string& out, double seconds)
{
    if (!std::isfinite(seconds)) {
        out += "null";
        return;
    }
    fmt::format_to(std::back_inserter(out), "{:.6f}", seconds);
}

inline void append_string(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(byte));
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace canlib::web
