// The byte segments of the generator's layout for every start bit, every length from 1 to 32 and
// both byte orders, against a model that places the signal one bit at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "layout.hpp"

namespace {

// Payload position of each value bit, least significant first. Little-endian bits climb from the
// start bit; big-endian ones fall from it (the most significant bit) and go on at bit 7 of the next
// byte after bit 0.
std::vector<unsigned> positions_bit_by_bit(unsigned start, unsigned length, bool little_endian)
{
    std::vector<unsigned> from_msb(length);
    unsigned position = start;
    for (unsigned i = 0; i < length; ++i) {
        from_msb[i] = position;
        if (little_endian) {
            ++position;
        } else {
            position = position % 8 == 0 ? position + 15 : position - 1;
        }
    }
    if (little_endian) {
        return from_msb;
    }
    return std::vector<unsigned>(from_msb.rbegin(), from_msb.rend());
}

TEST(Layout, SegmentsMatchABitByBitModelForEveryPlacement)
{
    for (const bool little_endian : {true, false}) {
        for (unsigned start = 0; start < 64; ++start) {
            for (unsigned length = 1; length <= 32; ++length) {
                codegen::Signal signal;
                signal.start_bit = start;
                signal.length = length;
                signal.little_endian = little_endian;
                const std::vector<unsigned> positions = positions_bit_by_bit(start, length, little_endian);
                SCOPED_TRACE(std::string(little_endian ? "little" : "big") + "-endian, start " +
                             std::to_string(start) + ", length " + std::to_string(length));

                // Payload position -> value bit, as the model has it and as the segments say.
                std::map<unsigned, int> expected;
                for (unsigned bit = 0; bit < length; ++bit) {
                    expected[positions[bit]] = static_cast<int>(bit);
                }
                std::map<unsigned, int> actual;
                const std::vector<codegen::Segment> segments = codegen::segments_of(signal);
                ASSERT_FALSE(segments.empty());
                for (std::size_t i = 0; i < segments.size(); ++i) {
                    const codegen::Segment& segment = segments[i];
                    ASSERT_NE(segment.mask, 0) << "byte " << segment.byte << " holds no bit";
                    if (i > 0) {
                        ASSERT_EQ(segment.byte, segments[i - 1].byte + 1) << "segments not lowest byte first";
                    }
                    for (unsigned k = 0; k < 8; ++k) {
                        if ((segment.mask >> k) & 1u) {
                            // Within a byte the value's bits keep their order.
                            actual[8 * segment.byte + k] = segment.value_bit_at_bit0 + static_cast<int>(k);
                        }
                    }
                }
                ASSERT_EQ(actual, expected);

                // The extent and the bit set the validator uses agree with the same model.
                unsigned last_byte = 0;
                for (const unsigned position : positions) {
                    last_byte = position / 8 > last_byte ? position / 8 : last_byte;
                }
                EXPECT_EQ(codegen::end_byte(signal), last_byte + 1);
                const std::vector<std::uint64_t> occupied = codegen::occupied_bits(signal);
                for (const unsigned position : positions) {
                    ASSERT_GT(occupied.size(), position / 64);
                    EXPECT_TRUE((occupied[position / 64] >> (position % 64)) & 1u) << "position " << position;
                }
                std::size_t count = 0;
                for (const std::uint64_t word : occupied) {
                    count += static_cast<std::size_t>(__builtin_popcountll(word));
                }
                EXPECT_EQ(count, length);
            }
        }
    }
}

}  // namespace
