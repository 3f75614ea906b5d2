// Splitting the lines of the text formats (ASC, TRC) into fields without allocating, and the
// hexadecimal bytes, seconds and dates they hold.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "format_common.hpp"

namespace canlib::logs::formats {

// The white-space separated fields of one line: the first kMaxFields of them.
struct Fields {
    static constexpr std::size_t kMaxFields = 100;
    std::array<std::string_view, kMaxFields> items;
    std::size_t count = 0;

    std::string_view operator[](std::size_t i) const noexcept { return i < count ? items[i] : std::string_view(); }
};

inline void split_fields(std::string_view line, Fields& fields) noexcept
{
    fields.count = 0;
    std::size_t at = 0;
    while (at < line.size() && fields.count < Fields::kMaxFields) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) {
            ++at;
        }
        const std::size_t begin = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') {
            ++at;
        }
        if (at > begin) {
            fields.items[fields.count++] = std::string_view(line.data() + begin, at - begin);
        }
    }
}

inline bool equal_lower(std::string_view text, std::string_view lower_word) noexcept
{
    if (text.size() != lower_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower_word[i]) {
            return false;
        }
    }
    return true;
}

// "12.345678" seconds (or milliseconds with scale 3) written back: sign, whole part, `digits` decimals
// (further digits cut off).
inline std::size_t format_fixed(std::int64_t ns, int scale_digits, int digits, char* out, std::size_t room)
{
    const bool negative = ns < 0;
    const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    std::uint64_t unit_ns = 1'000'000'000;
    for (int i = 0; i < scale_digits; ++i) {
        unit_ns /= 10;
    }
    std::uint64_t step = unit_ns;
    for (int i = 0; i < digits; ++i) {
        step /= 10;
    }
    if (step == 0) {
        step = 1;
    }
    // Cut, not rounded, as candump writes its microseconds.
    const std::uint64_t rounded = magnitude / step;  // in steps of 10^-digits units
    std::uint64_t per_unit = unit_ns / step;
    if (per_unit == 0) {
        per_unit = 1;
    }
    const int n = std::snprintf(out, room, "%s%llu.%0*llu", negative ? "-" : "",
                                static_cast<unsigned long long>(rounded / per_unit), digits,
                                static_cast<unsigned long long>(rounded % per_unit));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Hexadecimal bytes ("0A", also "A") or decimal bytes into `out`; false on a bad digit.
inline int hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

inline bool parse_byte(std::string_view text, int base, std::uint8_t& out) noexcept
{
    // The common case, two hexadecimal digits, without a call.
    if (base == 16 && text.size() == 2) {
        const int high = hex_digit(text[0]);
        const int low = hex_digit(text[1]);
        if ((high | low) < 0) {
            return false;
        }
        out = static_cast<std::uint8_t>(high * 16 + low);
        return true;
    }
    std::uint64_t value = 0;
    if (!parse_unsigned(text, base, value) || value > 0xFF) {
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

// English and German month names, as Vector's tools write them in ASC headers.
inline unsigned month_named(std::string_view name) noexcept
{
    static constexpr std::string_view kEnglish[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    static constexpr std::string_view kGerman[] = {"jan", "feb", "mär", "apr", "mai", "jun",
                                                   "jul", "aug", "sep", "okt", "nov", "dez"};
    for (unsigned i = 0; i < 12; ++i) {
        if (equal_lower(name.substr(0, 3), kEnglish[i]) || equal_lower(name.substr(0, kGerman[i].size()), kGerman[i])) {
            return i + 1;
        }
    }
    return 0;
}

}  // namespace canlib::logs::formats
