#include "layout.hpp"

namespace codegen {

namespace {

std::uint8_t bit_range_mask(unsigned low, unsigned high)
{
    unsigned mask = 0;
    for (unsigned bit = low; bit <= high; ++bit) {
        mask |= 1u << bit;
    }
    return static_cast<std::uint8_t>(mask);
}

}  // namespace

std::vector<Segment> segments_of(const Signal& signal)
{
    std::vector<Segment> segments;
    const unsigned start = signal.start_bit;
    const unsigned length = signal.length;
    if (length == 0) {
        return segments;
    }
    if (signal.little_endian) {
        // Bit i of the value lies at position start + i.
        const unsigned last = start + length - 1;
        for (unsigned byte = start / 8; byte <= last / 8; ++byte) {
            const unsigned low = (start > 8 * byte ? start : 8 * byte) - 8 * byte;
            const unsigned high = (last < 8 * byte + 7 ? last : 8 * byte + 7) - 8 * byte;
            segments.push_back({byte, bit_range_mask(low, high), static_cast<int>(8 * byte) - static_cast<int>(start)});
        }
        return segments;
    }
    // Big-endian: the most significant bit at the start bit, then downward within the byte and on
    // to bit 7 of the next byte. The least significant bit lands at bit `lsb_bit` of byte `last`.
    const unsigned first = start / 8;
    const unsigned top_bit = start % 8;
    unsigned last = first;
    unsigned lsb_bit = 0;
    if (length <= top_bit + 1) {
        lsb_bit = top_bit + 1 - length;
    } else {
        const unsigned remaining = length - (top_bit + 1);
        last = first + (remaining + 7) / 8;
        lsb_bit = (8 - remaining % 8) % 8;
    }
    for (unsigned byte = first; byte <= last; ++byte) {
        const unsigned low = byte == last ? lsb_bit : 0;
        const unsigned high = byte == first ? top_bit : 7;
        segments.push_back({byte, bit_range_mask(low, high),
                            static_cast<int>(8 * (last - byte)) - static_cast<int>(lsb_bit)});
    }
    return segments;
}

std::vector<std::uint64_t> occupied_bits(const Signal& signal)
{
    std::vector<std::uint64_t> words;
    for (const Segment& segment : segments_of(signal)) {
        const unsigned word = segment.byte / 8;
        if (words.size() <= word) {
            words.resize(word + 1, 0);
        }
        words[word] |= static_cast<std::uint64_t>(segment.mask) << (8 * (segment.byte % 8));
    }
    return words;
}

unsigned end_byte(const Signal& signal)
{
    const std::vector<Segment> segments = segments_of(signal);
    return segments.empty() ? 0 : segments.back().byte + 1;
}

}  // namespace codegen
