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

// The characters of an interface name in a log: printable, no blank, '#', brackets, parentheses or '/'.
inline constexpr std::array<bool, 256> kInterfaceNameCharacters = [] {
    std::array<bool, 256> allowed{};
    for (int c = 0x21; c < 0x7F; ++c) {
        allowed[static_cast<std::size_t>(c)] = c != '#' && c != '(' && c != ')' && c != '[' && c != ']' && c != '/';
    }
    return allowed;
}();

// An interface name as the kernel allows it (at most 15 characters) and a log can carry it.
inline bool is_log_interface_name(std::string_view name) noexcept
{
    if (name.empty() || name.size() > 15) {
        return false;
    }
    for (const char c : name) {
        if (!kInterfaceNameCharacters[static_cast<unsigned char>(c)]) {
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

#if defined(__GNUC__)
#define CANLIB_PLAIN_LINE_INLINE [[gnu::always_inline]] inline
#else
#define CANLIB_PLAIN_LINE_INLINE inline
#endif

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
CANLIB_PLAIN_LINE_INLINE std::uint64_t hex_nibbles(std::uint64_t chars, std::uint64_t& valid) noexcept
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

CANLIB_PLAIN_LINE_INLINE std::uint64_t load64(const char* at) noexcept
{
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The payload of `digits` hex characters (even, 4 to 16) that end at `end`, where at least 16
// characters of the line lie before `end`: two loads of the 16 characters before it, no loop.
CANLIB_PLAIN_LINE_INLINE bool hex_payload_in_one_go(const char* end, std::size_t digits, std::uint8_t* data) noexcept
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

constexpr std::uint64_t kPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many of the eight characters in `chars` are decimal digits before the first that is not.
CANLIB_PLAIN_LINE_INLINE unsigned leading_digits(std::uint64_t chars) noexcept
{
    const std::uint64_t digits = bytes_within(chars & ~kHighBits, '0', '9') & ~chars;
    const std::uint64_t others = ~digits & kHighBits;
    return others == 0 ? 8U : static_cast<unsigned>(__builtin_ctzll(others)) / 8U;
}

// The value of the first `count` (1 to 8) characters of `chars`, all digits: multiplications that
// combine neighbours into pairs, fours and the eight.
CANLIB_PLAIN_LINE_INLINE std::uint64_t digits_value(std::uint64_t chars, unsigned count) noexcept
{
    std::uint64_t value = (chars << (8 * (8 - count))) & (kEachByte * 0x0FU);  // the missing ones lead as zeros
    value = (value * 2561) >> 8;                                                // 10 * 256 + 1
    value = ((value & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;                  // 100 * 65536 + 1
    return ((value & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;         // 10000 * 2^32 + 1
}

// The run of decimal digits at `p` as a number, eight at a time while eight characters remain
// (where a word holds its first character lowest; one at a time elsewhere); false when it has more
// than `limit` digits (at most 18). `p` ends after the run.
CANLIB_PLAIN_LINE_INLINE bool read_digits(const char*& p, const char* end, unsigned limit, std::uint64_t& value,
                                          unsigned& count) noexcept
{
    value = 0;
    count = 0;
    while (kLittleEndian && end - p >= 8) {
        const std::uint64_t chars = load64(p);
        const unsigned run = leading_digits(chars);
        if (count + run > limit) {
            return false;
        }
        if (run != 0) {
            value = value * kPowersOfTen[run] + digits_value(chars, run);
        }
        count += run;
        p += run;
        if (run < 8) {
            return true;
        }
    }
    while (p != end && *p >= '0' && *p <= '9') {
        if (count == limit) {
            return false;
        }
        value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
        ++count;
    }
    return true;
}

}  // namespace plain_line_detail

// The common candump log line: '(', 1 to 18 digits, '.', 1 to 9 digits, ") ", an interface name, ' ',
// 3 hex digits (up to 7FF) or 8 (up to 1FFFFFFF), '#' and up to 8 bytes as hex pairs, an optional
// carriage return. False for any other line, which the general parser (parse_line) then reads; for
// a line this takes, parse_line gives the same frame.
CANLIB_PLAIN_LINE_INLINE bool scan_plain_log_line(std::string_view text, PlainLogLine& line) noexcept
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
    std::uint64_t seconds = 0;
    unsigned seconds_digits = 0;
    // At most 18 digits: more than int64 holds for sure.
    if (!plain_line_detail::read_digits(p, end, 18, seconds, seconds_digits) || seconds_digits == 0 || p == end ||
        *p++ != '.') {
        return false;
    }
    std::uint64_t fraction = 0;
    unsigned fraction_digits = 0;
    if (!plain_line_detail::read_digits(p, end, 9, fraction, fraction_digits) || fraction_digits == 0 || p == end ||
        *p++ != ')' || p == end || *p++ != ' ') {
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
    line.seconds = static_cast<std::int64_t>(seconds);
    line.nanoseconds = static_cast<std::uint32_t>(fraction * plain_line_detail::kPowersOfTen[9 - fraction_digits]);
    line.fraction_digits = static_cast<std::uint8_t>(fraction_digits);
    line.length = static_cast<std::uint8_t>(digits / 2);
    line.extended = id_digits == 8;
    line.id = id;
    line.interface = name;
    return true;
}

}  // namespace canlib::logs

#undef CANLIB_PLAIN_LINE_INLINE
