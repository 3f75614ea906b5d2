// The form nearly every line of a recorded log has, "(1436509052.249713) vcan0 776#DC05...", read in
// one pass and inline, so that a loop over millions of lines pays no call and no general result.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace canlib::logs {

// Hex digit values by character, -1 for the rest.
inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
    std::array<std::int8_t, 256> values{};
    for (auto& value : values) {
        value = -1;
    }
    for (int i = 0; i < 10; ++i) {
        values[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(i);
    }
    for (int i = 0; i < 6; ++i) {
        values[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(10 + i);
        values[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(10 + i);
    }
    return values;
}();

// An interface name as the kernel allows it (at most 15 characters) and a log can carry it: no
// blank, control character, '#', brackets, parentheses or '/'.
inline bool is_log_interface_name(std::string_view name) noexcept
{
    if (name.empty() || name.size() > 15) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '#' || c == '(' || c == ')' || c == '[' || c == ']' || c == '/') {
            return false;
        }
    }
    return true;
}

struct PlainLogLine {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::uint8_t fraction_digits = 0;
    std::uint8_t length = 0;      // payload bytes, at most 8
    bool extended = false;        // 8 identifier digits
    std::uint32_t id = 0;
    std::string_view interface;   // a view into the line
    std::uint8_t data[8] = {};    // `length` bytes, then zeros
};

namespace plain_line_detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndian = true;  // eight characters load as one word, first character lowest
#else
constexpr bool kLittleEndian = false;
#endif

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// High bit of each byte of `low7` (bytes below 0x80) that lies in [first, last].
constexpr std::uint64_t bytes_within(std::uint64_t low7, unsigned first, unsigned last) noexcept
{
    const std::uint64_t at_least = low7 + kEachByte * (0x80U - first);
    const std::uint64_t at_most = ~(low7 + kEachByte * (0x7FU - last));
    return at_least & at_most & kHighBits;
}

// Eight characters to their hex nibbles, one a byte; `valid` gets the high bit of each byte that
// is a hex digit.
inline std::uint64_t hex_nibbles(std::uint64_t chars, std::uint64_t& valid) noexcept
{
    const std::uint64_t low7 = chars & ~kHighBits;
    const std::uint64_t digits = bytes_within(low7, '0', '9');
    const std::uint64_t letters = bytes_within(low7 | (kEachByte * 0x20U), 'a', 'f');
    valid = (digits | letters) & ~chars;
    return (chars & (kEachByte * 0x0FU)) + (letters >> 7) * 9U;
}

// Eight nibbles, high one first in memory, to four bytes in memory order.
constexpr std::uint32_t pack_nibbles(std::uint64_t nibbles) noexcept
{
    std::uint64_t pairs = ((nibbles << 4) | (nibbles >> 8)) & 0x00FF00FF00FF00FFULL;
    pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFULL;
    return static_cast<std::uint32_t>(pairs | (pairs >> 16));
}

inline std::uint64_t load64(const char* at) noexcept
{
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The payload of `digits` hex characters (even, 4 to 16) that end at `end`, where at least 16
// characters of the line lie before `end`: two loads of the 16 characters before it, no loop.
inline bool hex_payload_in_one_go(const char* end, std::size_t digits, std::uint8_t* data) noexcept
{
    std::uint64_t valid_first = 0;
    std::uint64_t valid_second = 0;
    const std::uint64_t first = hex_nibbles(load64(end - 16), valid_first);
    const std::uint64_t second = hex_nibbles(load64(end - 8), valid_second);
    // Only the last `digits` characters are the payload.
    const std::size_t skipped = 16 - digits;
    const std::uint64_t need_first = skipped >= 8 ? 0 : kHighBits << (8 * skipped);
    const std::uint64_t need_second = skipped <= 8 ? kHighBits : kHighBits << (8 * (skipped - 8));
    if ((valid_first & need_first) != need_first || (valid_second & need_second) != need_second) {
        return false;
    }
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(pack_nibbles(first)) | (static_cast<std::uint64_t>(pack_nibbles(second)) << 32);
    const std::uint64_t payload = bytes >> (4 * skipped);  // skipped is even: whole bytes
    std::memcpy(data, &payload, sizeof payload);
    return true;
}

}  // namespace plain_line_detail

// The common candump log line: '(', 1 to 18 digits, '.', 1 to 9 digits, ") ", an interface name, ' ',
// 3 hex digits (up to 7FF) or 8 (up to 1FFFFFFF), '#' and up to 8 bytes as hex pairs, an optional
// carriage return. False for any other line, which the general parser (parse_line) then reads; for
// a line this takes, parse_line gives the same frame.
inline bool scan_plain_log_line(std::string_view text, PlainLogLine& line) noexcept
{
    const char* p = text.data();
    const char* end = p + text.size();
    if (p != end && end[-1] == '\r') {
        --end;
    }
    if (p == end || *p != '(') {
        return false;
    }
    ++p;
    std::int64_t seconds = 0;
    const char* const digits_start = p;
    while (p != end && *p >= '0' && *p <= '9') {
        if (p - digits_start == 18) {
            return false;  // more digits than int64 holds for sure
        }
        seconds = seconds * 10 + (*p++ - '0');
    }
    if (p == digits_start || p == end || *p++ != '.') {
        return false;
    }
    std::uint32_t fraction = 0;
    const char* const fraction_start = p;
    while (p != end && *p >= '0' && *p <= '9') {
        if (p - fraction_start == 9) {
            return false;
        }
        fraction = fraction * 10U + static_cast<std::uint32_t>(*p++ - '0');
    }
    const auto fraction_digits = static_cast<std::size_t>(p - fraction_start);
    if (fraction_digits == 0 || p == end || *p++ != ')' || p == end || *p++ != ' ') {
        return false;
    }
    const char* const name_start = p;
    while (p != end && *p != ' ') {
        ++p;
    }
    const std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
    if (p == end || !is_log_interface_name(name)) {
        return false;
    }
    ++p;
    std::uint32_t id = 0;
    const char* const id_start = p;
    int nibble = 0;
    while (p != end && (nibble = kHexDigitValues[static_cast<unsigned char>(*p)]) >= 0) {
        id = (id << 4U) | static_cast<std::uint32_t>(nibble);
        ++p;
    }
    const auto id_digits = p - id_start;
    if (p == end || *p != '#' || !((id_digits == 3 && id <= 0x7FFU) || (id_digits == 8 && id <= 0x1FFFFFFFU))) {
        return false;
    }
    ++p;
    const auto digits = static_cast<std::size_t>(end - p);
    if (digits % 2 != 0 || digits > 16) {
        return false;
    }
    if constexpr (plain_line_detail::kLittleEndian) {
        // At least "(0.0) a 123#" lies before the payload, so 16 characters before its end are
        // in the line once it has two bytes.
        static_assert(sizeof "(0.0) a 123#" - 1 + 4 >= 16);
        if (digits >= 4) {
            if (!plain_line_detail::hex_payload_in_one_go(end, digits, line.data)) {
                return false;
            }
            p = end;
        }
    }
    std::size_t count = 0;
    for (; p != end; p += 2) {
        const int high = kHexDigitValues[static_cast<unsigned char>(p[0])];
        const int low = kHexDigitValues[static_cast<unsigned char>(p[1])];
        if (high < 0 || low < 0) {
            return false;
        }
        line.data[count++] = static_cast<std::uint8_t>((high << 4) | low);
    }
    if (count != 0 || digits == 0) {
        std::memset(line.data + count, 0, sizeof line.data - count);
    }
    for (std::size_t i = fraction_digits; i < 9; ++i) {
        fraction *= 10U;
    }
    line.seconds = seconds;
    line.nanoseconds = fraction;
    line.fraction_digits = static_cast<std::uint8_t>(fraction_digits);
    line.length = static_cast<std::uint8_t>(digits / 2);
    line.extended = id_digits == 8;
    line.id = id;
    line.interface = name;
    return true;
}

}  // namespace canlib::logs
