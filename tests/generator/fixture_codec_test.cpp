// The fixture's golden codec, built once as C99 and once as C++: pack, unpack, init, encode, decode
// and is_in_range against payloads and values worked out by hand from the fixture database.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fixture.h"

namespace {

using Payload = std::vector<std::uint8_t>;

// Packs into an 8-byte buffer that starts as 0xAA everywhere and returns the whole buffer, so
// that bytes past the message's length are seen too.
template <typename Record, typename Pack>
Payload pack_into_eight(Pack pack, const Record& record, int expected_result)
{
    // The filler also shows bits that pack should clear inside the message. The second byte of
    // fixture_tilt_sensor is expected as 0x07; a pack that only ORed its bits into the buffer
    // would leave 0xAF there.
    Payload buffer(8, 0xAA);
    // The size passed is 8 even for shorter messages, so expected_result is the message's length
    // and not the size of the buffer. This has to be an EXPECT: the ASSERT macros return without a
    // value and do not compile in a function that returns one.
    EXPECT_EQ(pack(buffer.data(), &record, buffer.size()), expected_result);
    return buffer;
}

// A record whose every byte is 0x55, so that fields unpack does not write stand out.
template <typename Record>
Record filled_record()
{
    Record record;
    // Filling by bytes needs a trivially copyable record, which the plain C structs are. A uint8_t
    // field then reads 85 and a uint16_t field 0x5555, values that no test here expects from
    // unpack or init, so a skipped field cannot pass by chance.
    std::memset(&record, 0x55, sizeof record);
    return record;
}

}  // namespace

// The same eight bytes serve both directions: first as the expected output of pack, then as the
// input of unpack. An error made alike in both functions is therefore caught, which a plain round
// trip would miss.
TEST(FixtureCodec, LittleEndianSignalsCrossBytesAndSignExtend)
{
    // The body runs against both builds of the codec, and the trace adds the build's language to
    // any failure message below it.
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    // le_signed_12 -2 is FFE at bits 4..15; the 8-bit le_cross_byte 0xAB straddles bytes 2 and 3.
    const fixture_le_mix_t record{1, -2, 0xAB, 9, 0x89ABCDEFu};
    // Byte 0 is 0xE1: the lowest digit E of FFE sits above le_flag in bit 0. Byte 2 is 0xB0, with
    // the low digit of 0xAB in its upper half; byte 3 is 0x9A, with the A below and le_doubled 9
    // above. le_uint32 follows with its lowest byte first.
    EXPECT_EQ(pack_into_eight(fixture_le_mix_pack, record, 8),
              (Payload{0xE1, 0xFF, 0xB0, 0x9A, 0xEF, 0xCD, 0xAB, 0x89}));

    const std::array<std::uint8_t, 8> payload{0xE1, 0xFF, 0xB0, 0x9A, 0xEF, 0xCD, 0xAB, 0x89};
    fixture_le_mix_t unpacked = filled_record<fixture_le_mix_t>();
    // ASSERT, since after a refused unpack the checks below would only report the filler.
    ASSERT_EQ(fixture_le_mix_unpack(&unpacked, payload.data(), payload.size()), 0);
    EXPECT_EQ(unpacked.le_flag, 1);
    EXPECT_EQ(unpacked.le_signed_12, -2);
    EXPECT_EQ(unpacked.le_cross_byte, 0xAB);
    EXPECT_EQ(unpacked.le_doubled, 9);
    EXPECT_EQ(unpacked.le_uint32, 0x89ABCDEFu);

    struct Case {
        std::uint8_t byte0, byte1;
        std::int16_t expected;
    };
    // The twelve bits are byte 1 followed by the high nibble of byte 0. 0x00, 0x80 gives 800,
    // which is -2048; 0xF0, 0x7F gives 7FF, which is 2047. The last row sets only the low nibble
    // of byte 0, which lies outside the signal, and must read as 0.
    for (const Case& c : {Case{0x00, 0x80, -2048}, Case{0xF0, 0x7F, 2047}, Case{0x10, 0x00, 1},
                          Case{0x0F, 0x00, 0}}) {
        const std::array<std::uint8_t, 8> bytes{c.byte0, c.byte1, 0, 0, 0, 0, 0, 0};
        // The record is reused without refilling. That still exposes a field left unwritten,
        // because each expected value differs from the one before it, starting from the -2 above.
        ASSERT_EQ(fixture_le_mix_unpack(&unpacked, bytes.data(), bytes.size()), 0);
        // The bytes are widened to int because a uint8_t would be streamed as a character.
        EXPECT_EQ(unpacked.le_signed_12, c.expected) << std::hex << int{c.byte0} << " " << int{c.byte1};
    }
}

TEST(FixtureCodec, BigEndianSignalsPutTheMostSignificantPartFirst)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    // be_signed_12 -3 is FFD: F in the low nibble of byte 0, FD in byte 1. be_cross_byte_signed -2
    // is FE: F in the low nibble of byte 2, E in the high nibble of byte 3.
    const fixture_be_mix_t record{9, -3, 5, -2, -1985229329};  // be_int32 = 0x89ABCDEF
    // The high nibbles of bytes 0 and 2 hold be_state 9 and be_zero_only 5, and the unused low
    // nibble of byte 3 is written as 0. The 5 is packed and unpacked unchanged although
    // is_in_range refuses even 1 for that signal: neither function checks ranges.
    EXPECT_EQ(pack_into_eight(fixture_be_mix_pack, record, 8),
              (Payload{0x9F, 0xFD, 0x5F, 0xE0, 0x89, 0xAB, 0xCD, 0xEF}));

    const std::array<std::uint8_t, 8> payload{0x9F, 0xFD, 0x5F, 0xE0, 0x89, 0xAB, 0xCD, 0xEF};
    fixture_be_mix_t unpacked = filled_record<fixture_be_mix_t>();
    ASSERT_EQ(fixture_be_mix_unpack(&unpacked, payload.data(), payload.size()), 0);
    EXPECT_EQ(unpacked.be_state, 9);
    EXPECT_EQ(unpacked.be_signed_12, -3);
    EXPECT_EQ(unpacked.be_zero_only, 5);
    EXPECT_EQ(unpacked.be_cross_byte_signed, -2);
    EXPECT_EQ(unpacked.be_int32, -1985229329);

    // The sign bits: bit 3 of byte 0 for be_signed_12, bit 3 of byte 2 for be_cross_byte_signed.
    const std::array<std::uint8_t, 8> signs{0x08, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00, 0x00};
    // With only its top bit set, a signed signal reads as the lowest value of its length: 800 in
    // 12 bits is -2048, and 80 in 8 bits is -128. be_state stays 0 because the high nibble of byte
    // 0 is clear.
    ASSERT_EQ(fixture_be_mix_unpack(&unpacked, signs.data(), signs.size()), 0);
    EXPECT_EQ(unpacked.be_state, 0);
    EXPECT_EQ(unpacked.be_signed_12, -2048);
    EXPECT_EQ(unpacked.be_cross_byte_signed, -128);
    EXPECT_EQ(unpacked.be_int32, std::numeric_limits<std::int32_t>::min());
}

TEST(FixtureCodec, OneByteMessageWithSignedOneBitSignal)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    std::array<std::uint8_t, 100> large;
    large.fill(0xAA);
    const fixture_status_byte_t record{63, -1};
    // The result is the message's length, 1, not the 100 offered, and the second byte keeps its
    // filler. 0xBF is counter 63 in bits 0..5 plus heartbeat in bit 7, with bit 6 written as 0.
    EXPECT_EQ(fixture_status_byte_pack(large.data(), &record, large.size()), 1);
    EXPECT_EQ(large[0], 0xBF);
    EXPECT_EQ(large[1], 0xAA);

    struct Case {
        std::uint8_t byte;
        std::uint8_t counter;
        // A signed signal of one bit has nothing but its sign bit, so the only values it can carry
        // are 0 and -1; a set bit 7 must never read as 1.
        std::int8_t heartbeat;
    };
    // Bit 6 belongs to no signal and is ignored.
    for (const Case& c : {Case{0xBF, 63, -1}, Case{0x40, 0, 0}, Case{0x80, 0, -1}, Case{0x7F, 63, 0}}) {
        // A fresh record for each row, as neighbouring rows share expected values (counter 0
        // twice, for example) and a stale field could otherwise pass.
        fixture_status_byte_t unpacked = filled_record<fixture_status_byte_t>();
        ASSERT_EQ(fixture_status_byte_unpack(&unpacked, &c.byte, 1), 0);
        EXPECT_EQ(unpacked.counter, c.counter) << std::hex << int{c.byte};
        EXPECT_EQ(unpacked.heartbeat, c.heartbeat) << std::hex << int{c.byte};
    }
}

TEST(FixtureCodec, SignedSevenBitSignalAcrossBytesExtendsFromBit6)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    // tilt -3 is 1111101: 1101 in the high nibble of byte 0, 111 in bits 0..2 of byte 1.
    const fixture_tilt_sensor_t record{1, -3};
    // Byte 0 is 0xD1: the nibble 1101 of tilt above tilt_valid in bit 0.
    EXPECT_EQ(pack_into_eight(fixture_tilt_sensor_pack, record, 2),
              (Payload{0xD1, 0x07, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));

    struct Case {
        std::uint8_t byte0, byte1;
        std::uint8_t tilt_valid;
        // Byte 1 supplies bits 4..6, so 0x04 there is 1000000, which is -64; without the extension
        // from bit 6 it would read as 64. 0xF0, 0x03 is 0111111, the highest value, 63.
        std::int8_t tilt;
    };
    // Bits 1..3 of byte 0 and 3..7 of byte 1 belong to no signal and are ignored.
    for (const Case& c : {Case{0xD1, 0x07, 1, -3}, Case{0x00, 0x04, 0, -64}, Case{0xF0, 0x03, 0, 63},
                          Case{0x0E, 0xF8, 0, 0}}) {
        const std::array<std::uint8_t, 2> bytes{c.byte0, c.byte1};
        fixture_tilt_sensor_t unpacked = filled_record<fixture_tilt_sensor_t>();
        ASSERT_EQ(fixture_tilt_sensor_unpack(&unpacked, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(unpacked.tilt_valid, c.tilt_valid) << std::hex << int{c.byte0} << " " << int{c.byte1};
        EXPECT_EQ(unpacked.tilt, c.tilt) << std::hex << int{c.byte0} << " " << int{c.byte1};
    }
}

TEST(FixtureCodec, PackDropsFieldBitsAboveTheSignalLength)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    // The fields next to the overfull ones are 0, so a missing mask shows. The fifth bit of 31
    // would land in bit 0 of byte 4, which is le_uint32, and the extra bits of 32767 in the low
    // nibble of byte 2. pack still returns 8: it cuts 32767 down to FFF, which unpacks as -1,
    // without reporting anything.
    const fixture_le_mix_t le{3, 32767, 0, 31, 0};  // 1 bit, 12 bits and 4 bits, all overfull
    EXPECT_EQ(pack_into_eight(fixture_le_mix_pack, le, 8), (Payload{0xF1, 0xFF, 0x00, 0xF0, 0, 0, 0, 0}));
    // The two bits above counter's six would otherwise reach bit 6 and heartbeat in bit 7.
    const fixture_status_byte_t status{0xFF, 0};
    EXPECT_EQ(pack_into_eight(fixture_status_byte_pack, status, 1),
              (Payload{0x3F, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST(FixtureCodec, SizesBelowTheLengthAreRejectedAndLargerOnesUseOnlyTheLength)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    const fixture_temperatures_t record{0x1234, -50, 60000, 200};
    Payload buffer(8, 0xAA);
    // The message is 6 bytes long, so 5 is the largest size that must be refused.
    EXPECT_EQ(fixture_temperatures_pack(buffer.data(), &record, 5), -EINVAL);
    // A refused pack may not leave part of a message behind, so the whole buffer is compared.
    EXPECT_EQ(buffer, Payload(8, 0xAA));
    EXPECT_EQ(fixture_temperatures_pack(buffer.data(), &record, 8), 6);
    // 0x1234 goes out as 34 12, -50 as CE, 60000 (0xEA60) as 60 EA and 200 as C8. The last two
    // bytes lie past the message and keep the filler.
    EXPECT_EQ(buffer, (Payload{0x34, 0x12, 0xCE, 0x60, 0xEA, 0xC8, 0xAA, 0xAA}));

    // Compared field by field: the record has padding, which a copy need not carry.
    fixture_temperatures_t unpacked = filled_record<fixture_temperatures_t>();
    // Taken before the refused call, so the four comparisons prove that it wrote to none of the
    // fields.
    const fixture_temperatures_t before = unpacked;
    EXPECT_EQ(fixture_temperatures_unpack(&unpacked, buffer.data(), 5), -EINVAL);
    EXPECT_EQ(unpacked.coolant_temp, before.coolant_temp);
    EXPECT_EQ(unpacked.ambient_temp, before.ambient_temp);
    EXPECT_EQ(unpacked.oil_pressure, before.oil_pressure);
    EXPECT_EQ(unpacked.supply_voltage, before.supply_voltage);
    // Exactly the message's length is enough. The bytes come from the successful pack above, so
    // this also closes the round trip.
    EXPECT_EQ(fixture_temperatures_unpack(&unpacked, buffer.data(), 6), 0);
    EXPECT_EQ(unpacked.coolant_temp, 0x1234);
    EXPECT_EQ(unpacked.ambient_temp, -50);
    EXPECT_EQ(unpacked.oil_pressure, 60000);
    EXPECT_EQ(unpacked.supply_voltage, 200);
}

TEST(FixtureCodec, MultiplexerSelectsTheOnePackedAndUnpackedSignal)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    struct Case {
        std::uint8_t param_id;
        // Byte 0 is the multiplexer, byte 1 holds param_ack, and bytes 2..5 are shared by the
        // three multiplexed signals.
        Payload expected;
    };
    // param_limit -100000 is FFFE7960; param_ack is always present.
    for (const Case& c : {Case{1, {0x01, 0x01, 0x5A, 0x5A, 0x00, 0x00, 0xAA, 0xAA}},
                          Case{2, {0x02, 0x01, 0x60, 0x79, 0xFE, 0xFF, 0xAA, 0xAA}},
                          Case{7, {0x07, 0x01, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xAA}},
                          Case{3, {0x03, 0x01, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xAA}}}) {
        // All three multiplexed fields are set, so packing the wrong one, or more than one,
        // changes the bytes. Value 3 selects none of them: pack still succeeds with 6 and leaves
        // bytes 2..5 at 0. With value 1 the 16-bit gain fills bytes 2 and 3, and the rest is 0.
        const fixture_param_set_t record{c.param_id, 0x5A5A, -100000, 3, 1};
        EXPECT_EQ(pack_into_eight(fixture_param_set_pack, record, 6), c.expected) << int{c.param_id};
    }

    // Kept as the reference for fields that unpack must leave alone. Unpack does not clear the
    // signals that were not selected, so a caller has to look at param_id before reading one of
    // them.
    const fixture_param_set_t untouched = filled_record<fixture_param_set_t>();
    fixture_param_set_t unpacked = untouched;
    const std::array<std::uint8_t, 6> limit{0x02, 0x00, 0x60, 0x79, 0xFE, 0xFF};
    ASSERT_EQ(fixture_param_set_unpack(&unpacked, limit.data(), limit.size()), 0);
    EXPECT_EQ(unpacked.param_id, 2);
    EXPECT_EQ(unpacked.param_ack, 0);
    EXPECT_EQ(unpacked.param_limit, -100000);
    EXPECT_EQ(unpacked.param_gain, untouched.param_gain);
    EXPECT_EQ(unpacked.param_mode, untouched.param_mode);

    // Refilled, as param_limit still holds -100000 from the previous payload.
    unpacked = untouched;
    // No signal belongs to value 5, yet unpack returns 0. The shared bytes are all 0xFF so that a
    // stray write would differ from the 0x55 filler.
    const std::array<std::uint8_t, 6> unknown{0x05, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(fixture_param_set_unpack(&unpacked, unknown.data(), unknown.size()), 0);
    EXPECT_EQ(unpacked.param_id, 5);
    EXPECT_EQ(unpacked.param_ack, 1);
    EXPECT_EQ(unpacked.param_gain, untouched.param_gain);
    EXPECT_EQ(unpacked.param_limit, untouched.param_limit);
    EXPECT_EQ(unpacked.param_mode, untouched.param_mode);
}

TEST(FixtureCodec, InitClearsTheRecordAndRefusesNull)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    // Null gives -1 here, not the -EINVAL that pack and unpack return for a short size.
    EXPECT_EQ(fixture_be_mix_init(nullptr), -1);
    fixture_be_mix_t record = filled_record<fixture_be_mix_t>();
    ASSERT_EQ(fixture_be_mix_init(&record), 0);
    EXPECT_EQ(record.be_state, 0);
    EXPECT_EQ(record.be_signed_12, 0);
    EXPECT_EQ(record.be_zero_only, 0);
    EXPECT_EQ(record.be_cross_byte_signed, 0);
    EXPECT_EQ(record.be_int32, 0);
}

namespace {

// Adapters that give every signal function one signature, for tables over signals of any type.
template <typename Raw, Raw (*Encode)(double)>
std::int64_t encoded(double value)
{
    // Widening to 64 bits happens after Encode has returned its own type, so a wrap in that type
    // stays visible: -10 steps in a uint16_t arrive as 65526, not as -10. int64_t holds the values
    // of all raw types used here, from int8_t to uint32_t.
    return Encode(value);
}

// The signal function is a template argument, so each instantiation is a function of its own, and
// a plain function pointer to it fits in a table without any captured state.
template <typename Raw, double (*Decode)(Raw)>
double decoded(std::int64_t raw)
{
    return Decode(static_cast<Raw>(raw));
}

template <typename Raw, bool (*InRange)(Raw)>
bool in_range(std::int64_t raw)
{
    // The cast comes before the check, so a table row must hold a value that Raw can represent. A
    // raw of 256 for a uint8_t signal would silently test 0.
    return InRange(static_cast<Raw>(raw));
}

}  // namespace

// The offset is taken off first, then the scale divides: 20.0 with offset -40 and scale 0.1 is 60
// / 0.1 = 600. The fraction is cut towards zero, so -0.5 and 0.8 steps both give 0, where rounding
// down would turn the first into -1. Encode reports no error for a value that its type cannot
// hold: 200.0 in an int8_t comes back as -56.
TEST(FixtureCodec, EncodeDividesByTheScaleTruncatesAndWraps)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    struct Case {
        const char* what;
        std::int64_t (*encode)(double);
        double value;
        // Follows the double arithmetic, not the decimal one: 0.3 / 0.1 is slightly less than 3
        // and truncates to 2.
        std::int64_t expected;
    };
    const Case cases[] = {
        {"offset -40, scale 0.1", encoded<uint16_t, fixture_temperatures_coolant_temp_encode>, 20.0, 600},
        {"-0.5 steps truncate to 0", encoded<uint16_t, fixture_temperatures_coolant_temp_encode>, -40.05, 0},
        {"-10 steps wrap in uint16", encoded<uint16_t, fixture_temperatures_coolant_temp_encode>, -41.0, 65526},
        {"offset -40, scale 0.5, top", encoded<int16_t, fixture_be_mix_be_signed_12_encode>, 983.5, 2047},
        {"offset -40, scale 0.5, bottom", encoded<int16_t, fixture_be_mix_be_signed_12_encode>, -1064.0, -2048},
        {"0.8 steps truncate to 0", encoded<int16_t, fixture_be_mix_be_signed_12_encode>, -39.6, 0},
        {"integer scale 2", encoded<uint8_t, fixture_le_mix_le_doubled_encode>, 30.0, 15},
        {"15.5 steps truncate", encoded<uint8_t, fixture_le_mix_le_doubled_encode>, 31.0, 15},
        {"0.3 / 0.1 is below 3", encoded<uint32_t, fixture_le_mix_le_uint32_encode>, 0.3, 2},
        {"uint32 wraps through 64 bits", encoded<uint32_t, fixture_le_mix_le_uint32_encode>, -0.1, 4294967295},
        {"offset 100, scale 1", encoded<uint8_t, fixture_temperatures_supply_voltage_encode>, 150.0, 50},
        {"below the offset wraps", encoded<uint8_t, fixture_temperatures_supply_voltage_encode>, 99.0, 255},
        {"int8 wraps", encoded<int8_t, fixture_be_mix_be_cross_byte_signed_encode>, 200.0, -56},
        {"signed one bit", encoded<int8_t, fixture_status_byte_heartbeat_encode>, -1.0, -1},
        {"scale 0.001", encoded<int32_t, fixture_be_mix_be_int32_encode>, 1.5, 1500},
        {"beyond int32", encoded<int32_t, fixture_be_mix_be_int32_encode>, 3000000.0, -2147483648},
        {"scale 0.01 at the top", encoded<uint16_t, fixture_param_set_param_gain_encode>, 655.35, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.encode(c.value), c.expected) << c.what;
    }
}

// The order matters: 600 * 0.1 - 40 is 20, while adding the offset first would give 56. The
// uint32_t row has its top bit set and would decode to -0.1 if it were read as signed.
TEST(FixtureCodec, DecodeMultipliesByTheScaleThenAddsTheOffset)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    struct Case {
        const char* what;
        double (*decode)(std::int64_t);
        std::int64_t raw;
        double expected;
    };
    const Case cases[] = {
        {"offset -40, scale 0.1", decoded<uint16_t, fixture_temperatures_coolant_temp_decode>, 600, 20.0},
        {"raw 0 is the offset", decoded<uint16_t, fixture_temperatures_coolant_temp_decode>, 0, -40.0},
        {"offset -40, scale 0.5", decoded<int16_t, fixture_be_mix_be_signed_12_decode>, -2048, -1064.0},
        {"integer scale 2", decoded<uint8_t, fixture_le_mix_le_doubled_decode>, 15, 30.0},
        {"uint32 read unsigned", decoded<uint32_t, fixture_le_mix_le_uint32_decode>, 4294967295, 429496729.5},
        {"offset 100, scale 1", decoded<uint8_t, fixture_temperatures_supply_voltage_decode>, 50, 150.0},
        {"signed one bit", decoded<int8_t, fixture_status_byte_heartbeat_decode>, -1, -1.0},
    };
    for (const Case& c : cases) {
        // Doubles are compared exactly, with no tolerance, so a new row needs the value that the
        // arithmetic really produces.
        EXPECT_EQ(c.decode(c.raw), c.expected) << c.what;
    }
}

// Physical limits are turned into raw ones: [110|200] with offset 100 becomes 10..100, and [0|600]
// with scale 0.01 becomes 0..60000. The check sees the whole field type, not just the signal's
// bits, which is why -2049 can be refused for a 12-bit signal. Passing it does not mean the value
// fits the signal: counter accepts 64, but pack keeps six bits and would send 0.
TEST(FixtureCodec, IsInRangeTestsTheRawBoundsInTheRawType)
{
    SCOPED_TRACE(FIXTURE_CODEC_LANGUAGE);
    struct Case {
        const char* what;
        bool (*check)(std::int64_t);
        std::int64_t raw;
        bool expected;
    };
    // Rows come in pairs around a limit where the type leaves room for a value beyond it. Where
    // the limit is the end of the type or lies past it, as with 127 for ambient_temp, only the
    // accepted side can be tested.
    const Case cases[] = {
        {"1 bit, 0 .. 1", in_range<uint8_t, fixture_le_mix_le_flag_is_in_range>, 1, true},
        {"1 bit, 0 .. 1", in_range<uint8_t, fixture_le_mix_le_flag_is_in_range>, 2, false},
        {"12 bits signed, whole length", in_range<int16_t, fixture_le_mix_le_signed_12_is_in_range>, -2048, true},
        {"12 bits signed, whole length", in_range<int16_t, fixture_le_mix_le_signed_12_is_in_range>, -2049, false},
        {"12 bits signed, whole length", in_range<int16_t, fixture_le_mix_le_signed_12_is_in_range>, 2047, true},
        {"12 bits signed, whole length", in_range<int16_t, fixture_le_mix_le_signed_12_is_in_range>, 2048, false},
        {"any", in_range<uint8_t, fixture_le_mix_le_cross_byte_is_in_range>, 255, true},
        {"any", in_range<uint32_t, fixture_le_mix_le_uint32_is_in_range>, 4294967295, true},
        {"scale 2, [0|30] is raw 0 .. 15", in_range<uint8_t, fixture_le_mix_le_doubled_is_in_range>, 15, true},
        {"scale 2, [0|30] is raw 0 .. 15", in_range<uint8_t, fixture_le_mix_le_doubled_is_in_range>, 16, false},
        {"narrower, 0 .. 9", in_range<uint8_t, fixture_be_mix_be_state_is_in_range>, 9, true},
        {"narrower, 0 .. 9", in_range<uint8_t, fixture_be_mix_be_state_is_in_range>, 10, false},
        {"single value [0|0]", in_range<uint8_t, fixture_be_mix_be_zero_only_is_in_range>, 0, true},
        {"single value [0|0]", in_range<uint8_t, fixture_be_mix_be_zero_only_is_in_range>, 1, false},
        {"inside int32", in_range<int32_t, fixture_be_mix_be_int32_is_in_range>, 2000000000, true},
        {"inside int32", in_range<int32_t, fixture_be_mix_be_int32_is_in_range>, 2000000001, false},
        {"inside int32", in_range<int32_t, fixture_be_mix_be_int32_is_in_range>, -2000000001, false},
        {"inside int32", in_range<int32_t, fixture_be_mix_be_int32_is_in_range>, -2147483648, false},
        {"wider than 6 bits hold", in_range<uint8_t, fixture_status_byte_counter_is_in_range>, 64, true},
        {"wider than 6 bits hold", in_range<uint8_t, fixture_status_byte_counter_is_in_range>, 65, false},
        {"signed one bit", in_range<int8_t, fixture_status_byte_heartbeat_is_in_range>, -1, true},
        {"signed one bit", in_range<int8_t, fixture_status_byte_heartbeat_is_in_range>, 0, true},
        {"signed one bit", in_range<int8_t, fixture_status_byte_heartbeat_is_in_range>, -2, false},
        {"signed one bit", in_range<int8_t, fixture_status_byte_heartbeat_is_in_range>, 1, false},
        {"any for the offset field", in_range<uint16_t, fixture_temperatures_coolant_temp_is_in_range>, 65535, true},
        {"upper bound beyond int8", in_range<int8_t, fixture_temperatures_ambient_temp_is_in_range>, -50, true},
        {"upper bound beyond int8", in_range<int8_t, fixture_temperatures_ambient_temp_is_in_range>, -51, false},
        {"upper bound beyond int8", in_range<int8_t, fixture_temperatures_ambient_temp_is_in_range>, 127, true},
        {"scale 0.01, [0|600]", in_range<uint16_t, fixture_temperatures_oil_pressure_is_in_range>, 60000, true},
        {"scale 0.01, [0|600]", in_range<uint16_t, fixture_temperatures_oil_pressure_is_in_range>, 60001, false},
        {"offset 100, [110|200]", in_range<uint8_t, fixture_temperatures_supply_voltage_is_in_range>, 9, false},
        {"offset 100, [110|200]", in_range<uint8_t, fixture_temperatures_supply_voltage_is_in_range>, 10, true},
        {"offset 100, [110|200]", in_range<uint8_t, fixture_temperatures_supply_voltage_is_in_range>, 100, true},
        {"offset 100, [110|200]", in_range<uint8_t, fixture_temperatures_supply_voltage_is_in_range>, 101, false},
        {"multiplexed int32", in_range<int32_t, fixture_param_set_param_limit_is_in_range>, -100000, true},
        {"multiplexed int32", in_range<int32_t, fixture_param_set_param_limit_is_in_range>, 100001, false},
        {"7 bits signed, scale 0.5", in_range<int8_t, fixture_tilt_sensor_tilt_is_in_range>, -64, true},
        {"7 bits signed, scale 0.5", in_range<int8_t, fixture_tilt_sensor_tilt_is_in_range>, -65, false},
        {"7 bits signed, scale 0.5", in_range<int8_t, fixture_tilt_sensor_tilt_is_in_range>, 64, false},
    };
    for (const Case& c : cases) {
        // The raw value is printed too, because several rows share the same description.
        EXPECT_EQ(c.check(c.raw), c.expected) << c.what << ", raw " << c.raw;
    }
}
