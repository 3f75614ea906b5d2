// Splitting the lines of the text formats (ASC, TRC) into fields without allocating, and the
// hexadecimal bytes, seconds and dates they hold.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "format_common.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace canlib::logs::formats {

// The white-space separated fields of one line: the first kMaxFields of them.
struct Fields {
    static constexpr std::size_t kMaxFields = 100;
    std::array<std::string_view, kMaxFields> items;
    std::size_t count = 0;

    std::string_view operator[](std::size_t i) const noexcept { return i < count ? items[i] : std::string_view(); }
};

// Bit i set where byte i of the 16 at `text` is a space, a tab or a CR.
inline unsigned separator_bits(const char* text) noexcept
{
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
    return static_cast<unsigned>(_mm_movemask_epi8(marks));
#else
    // Eight bytes to a word: 0x80 in each byte that is zero, exactly, then one bit per byte.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    const auto zero_bytes = [](std::uint64_t word) { return ~(((word & kLow7) + kLow7) | word | kLow7); };
    unsigned bits = 0;
    for (unsigned half = 0; half < 2; ++half) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + 8 * half, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        word = __builtin_bswap64(word);  // byte 0 of the text in the lowest bits
#endif
        const std::uint64_t marks = zero_bytes(word ^ (kOnes * ' ')) | zero_bytes(word ^ (kOnes * '\t')) |
                                    zero_bytes(word ^ (kOnes * '\r'));
        bits |= static_cast<unsigned>(((marks >> 7) * 0x0102040810204080ULL) >> 56) << (8 * half);
    }
    return bits;
#endif
}

inline unsigned lowest_bit(unsigned bits) noexcept
{
#if defined(__GNUC__)
    return static_cast<unsigned>(__builtin_ctz(bits));
#else
    unsigned bit = 0;
    while ((bits & 1U) == 0) {
        bits >>= 1;
        ++bit;
    }
    return bit;
#endif
}

// Sixteen bytes at a time: a field starts at a byte after a separator and ends at the separator
// after it; the bits of both give the fields in order.
// Up to `limit` fields, so that a reader can take the rest of a line one field at a time.
inline void split_fields(std::string_view line, Fields& fields, std::size_t limit = Fields::kMaxFields) noexcept
{
    std::string_view* items = fields.items.data();
    std::size_t count = 0;
    limit = std::min(limit, Fields::kMaxFields);
    if (limit == 0) {
        fields.count = 0;
        return;
    }
    const char* text = line.data();
    const std::size_t size = line.size();
    bool in_field = false;  // the last byte of the block before was a field's
    std::size_t begin = 0;
    for (std::size_t block = 0; block < size; block += 16) {
        unsigned separators = 0;
        if (size - block >= 16) {
            separators = separator_bits(text + block);
        } else {
            char tail[16];
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, text + block, size - block);
            separators = separator_bits(tail);
        }
        const unsigned others = ~separators & 0xFFFFU;
        unsigned starts = others & ((separators << 1) | (in_field ? 0U : 1U));
        unsigned ends = separators & ((others << 1) | (in_field ? 1U : 0U));
        if (in_field && ends != 0) {
            // The field from the block before ends first.
            items[count++] = std::string_view(text + begin, block + lowest_bit(ends) - begin);
            if (count >= limit) {
                fields.count = count;
                return;
            }
            ends &= ends - 1;
        }
        in_field = (others & 0x8000U) != 0;
        while (starts != 0) {
            begin = block + lowest_bit(starts);
            starts &= starts - 1;
            if (ends == 0) {
                break;  // the field goes on into the next block
            }
            items[count++] = std::string_view(text + begin, block + lowest_bit(ends) - begin);
            if (count >= limit) {
                fields.count = count;
                return;
            }
            ends &= ends - 1;
        }
    }
    if (in_field && count < limit) {
        items[count++] = std::string_view(text + begin, size - begin);
    }
    fields.count = count;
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
// The value of each hexadecimal digit, -1 for every other byte.
inline constexpr std::array<std::int8_t, 256> kHexDigits = [] {
    std::array<std::int8_t, 256> digits{};
    for (int c = 0; c < 256; ++c) {
        digits[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(
            c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
    }
    return digits;
}();

inline int hex_digit(char c) noexcept
{
    return kHexDigits[static_cast<unsigned char>(c)];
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

constexpr bool is_separator(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r';
}

// The fields of a line after those split_fields took, one at a time, numbered on from them and
// ending where split_fields would (at its kMaxFields).
class FieldCursor {
public:
    FieldCursor(std::string_view line, const Fields& fields) noexcept
        : at_(fields.count > 0 ? fields.items[fields.count - 1].data() + fields.items[fields.count - 1].size() : line.data()),
          end_(line.data() + line.size()),
          index_(fields.count)
    {
    }

    bool next(std::string_view& field) noexcept
    {
        if (index_ >= Fields::kMaxFields) {
            return false;
        }
        while (at_ != end_ && is_separator(*at_)) {
            ++at_;
        }
        if (at_ == end_) {
            return false;
        }
        const char* begin = at_;
        while (at_ != end_ && !is_separator(*at_)) {
            ++at_;
        }
        field = std::string_view(begin, static_cast<std::size_t>(at_ - begin));
        ++index_;
        return true;
    }

    // The common case of a data byte, one space and two hexadecimal digits, without a loop: false
    // (and nothing taken) when the next field is any other.
    bool next_hex_pair(std::uint8_t& byte) noexcept
    {
        if (index_ >= Fields::kMaxFields || end_ - at_ < 3 || at_[0] != ' ' || (end_ - at_ > 3 && !is_separator(at_[3]))) {
            return false;
        }
        const int high = kHexDigits[static_cast<unsigned char>(at_[1])];
        const int low = kHexDigits[static_cast<unsigned char>(at_[2])];
        if ((high | low) < 0) {
            return false;
        }
        byte = static_cast<std::uint8_t>(high * 16 + low);
        at_ += 3;
        ++index_;
        return true;
    }

private:
    const char* at_;
    const char* end_;
    std::size_t index_;
};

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
