// The log library over a database with what can1 has none of (fixtures/wide_bus.dbc): 29-bit
// identifiers, CAN FD messages up to 64 bytes, 64-bit and float signals; decoded values against
// the database's generated codec, and payloads of a message's length encoded and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "candump_log.hpp"
#include "message_values.hpp"
#include "wide_bus.h"
#include "wide_bus_descriptions.hpp"
#include "wide_bus_reflection.hpp"

namespace {

using namespace canlib::logs;

// Checks the log library's lookup, decoding, encoding and range checks against the wide_bus
// tables, using one shared catalogue. Frames reach decode either as candump text through frame_of
// or as a Frame filled by hand; the signals are then compared by position with known values or
// with the generated codec. Encoding is checked the other way round, by decoding the payload it
// wrote. The last test builds its own catalogue, because it needs one whose construction fails.
const Catalogue& catalogue()
{
    // Built on the first call and then kept, so the pointers that separate find calls return come
    // from one instance and can be compared.
    static const Catalogue instance(canlib::reflection::wide_bus::messages, canlib::reflection::wide_bus::descriptions);
    return instance;
}

// Text that does not parse is reported with a non-fatal check, since ASSERT cannot be used in a
// function that returns a value; the caller goes on with the frame the result holds.
Frame frame_of(const std::string& text)
{
    const ParseResult parsed = parse_frame(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.line.frame;
}

std::string hex_bytes(std::size_t count, const char* byte = "00")
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += byte;
    }
    return text;
}

TEST(WideBus, FindsStandardAndExtendedIdentifiers)
{
    // Has to come first: if the name were missing, the comparisons below could pass with null on
    // both sides.
    ASSERT_NE(catalogue().find("engine_extended"), nullptr);
    EXPECT_EQ(catalogue().find(0x98FEF100U), catalogue().find("engine_extended"));  // frame_id, bit 31 set
    EXPECT_EQ(catalogue().find(0x18FEF100U, true), catalogue().find("engine_extended"));
    EXPECT_EQ(catalogue().find(0x18FEF100U), nullptr);  // no flag: a standard identifier, which it is not
    EXPECT_EQ(catalogue().find(0x354U, true), catalogue().find("extended_fd"));
    EXPECT_EQ(catalogue().find(0x354U, false), nullptr);
    EXPECT_EQ(catalogue().find(0x4B0U), catalogue().find("fd_telemetry"));
    EXPECT_EQ(catalogue().find(0x4B0U, true), nullptr);
    // Wider than 29 bits (the largest extended identifier is 0x1FFFFFFF), so it matches nothing
    // even with the extended flag.
    EXPECT_EQ(catalogue().find(0x3FFFFFFFU, true), nullptr);
    EXPECT_TRUE(catalogue().has_extended());
    EXPECT_TRUE(catalogue().has_fd());
}

// Each kind of frame against the message of its identifier and kind.
TEST(WideBus, MatchesFramesToMessagesByIdentifierKindAndLength)
{
    // Three identifier digits mean a standard frame, eight an extended one or, in the last row, an
    // error frame. A single # starts classic data; ## starts CAN FD data after one flags digit, so
    // 4B0##1 with 48 bytes has flags 1. The statuses too_short and remote still name the message,
    // while unknown and not_classic leave it null.
    const struct {
        std::string frame;
        DecodeStatus status;
        const char* message;
    } cases[] = {
        {"18FEF100#4006C80000000000", DecodeStatus::decoded, "engine_extended"},
        {"18FEF100#R", DecodeStatus::remote, "engine_extended"},
        {"18FEF101#00", DecodeStatus::unknown, nullptr},  // the database has extended identifiers
        {"4B0##0" + hex_bytes(64), DecodeStatus::decoded, "fd_telemetry"},
        {"4B0##1" + hex_bytes(48), DecodeStatus::too_short, "fd_telemetry"},
        {"4B0#" + hex_bytes(8), DecodeStatus::too_short, "fd_telemetry"},  // a classic frame of it
        {"00000354##1" + hex_bytes(12), DecodeStatus::decoded, "extended_fd"},
        {"00000354#" + hex_bytes(8), DecodeStatus::too_short, "extended_fd"},
        {"354##0" + hex_bytes(12), DecodeStatus::unknown, nullptr},  // standard 0x354 is none
        {"7FF##0" + hex_bytes(8), DecodeStatus::unknown, nullptr},
        {"101#0500", DecodeStatus::decoded, "classic_status"},
        {"101##00500", DecodeStatus::not_classic, nullptr},  // a CAN FD frame of a classic message
        {"20000004#0000080000000000", DecodeStatus::error_frame, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        DecodedFrame decoded;
        EXPECT_EQ(decode(catalogue(), frame_of(c.frame), decoded), c.status);
        EXPECT_EQ(decoded.message == nullptr ? std::string("(none)") : decoded.message->name,
                  c.message == nullptr ? std::string("(none)") : c.message);
    }
    DecodedFrame decoded;
    ASSERT_EQ(decode(catalogue(), frame_of("18FEF100#4006C80000000000"), decoded), DecodeStatus::decoded);
    ASSERT_EQ(decoded.signal_count, 2U);
    EXPECT_EQ(decoded.signals[0].value, 200.0);  // 0x0640 × 0.125
    EXPECT_EQ(decoded.signals[1].value, -16.0);  // 0xC8 signed, + 40
}

// A 64-byte payload with every byte different and finite floats in the float signals.
std::vector<std::uint8_t> telemetry_payload()
{
    std::vector<std::uint8_t> payload(64);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Steps down by 7 and keeps the low 8 bits: 0xF1, 0xEA, 0xE3 and so on. As 7 is odd, no
        // value repeats within 256 steps.
        payload[i] = static_cast<std::uint8_t>(0xF1U - 7U * i);
    }
    const float temperature = 23.25F;
    const double energy = -1234.5;
    std::memcpy(&payload[24], &temperature, sizeof temperature);  // little-endian fields on this host
    std::memcpy(&payload[28], &energy, sizeof energy);
    payload[62] = 0x12;  // tail_be, big-endian in the last two bytes
    payload[63] = 0x34;
    return payload;
}

TEST(WideBus, DecodesA64ByteFrameAsTheGeneratedCodecDoes)
{
    const std::vector<std::uint8_t> payload = telemetry_payload();
    Frame frame;
    frame.id = 0x4B0;
    frame.type = FrameType::fd;
    frame.length = 64;
    std::memcpy(frame.data.data(), payload.data(), payload.size());
    DecodedFrame decoded;
    ASSERT_EQ(decode(catalogue(), frame, decoded), DecodeStatus::decoded);
    // Stops the test on another count, because the loop below pairs the signals by index with the
    // seven entries of expected.
    ASSERT_EQ(decoded.signal_count, 7U);

    wide_bus_fd_telemetry_t raw;
    ASSERT_EQ(wide_bus_fd_telemetry_unpack(&raw, payload.data(), payload.size()), 0);
    const double expected[] = {
        wide_bus_fd_telemetry_sequence_decode(raw.sequence),
        wide_bus_fd_telemetry_odometer_decode(raw.odometer),
        wide_bus_fd_telemetry_drift_decode(raw.drift),
        wide_bus_fd_telemetry_cell_temperature_decode(raw.cell_temperature),
        wide_bus_fd_telemetry_energy_decode(raw.energy),
        wide_bus_fd_telemetry_near_end_decode(raw.near_end),
        wide_bus_fd_telemetry_tail_be_decode(raw.tail_be),
    };
    for (std::size_t i = 0; i < decoded.signal_count; ++i) {
        EXPECT_EQ(decoded.signals[i].value, expected[i]) << decoded.signals[i].signal->name;
    }
    EXPECT_EQ(static_cast<std::uint64_t>(decoded.signals[1].raw), raw.odometer);  // all 64 bits
    EXPECT_EQ(decoded.signals[2].raw, raw.drift);
    EXPECT_EQ(raw.tail_be, 0x1234U);
    EXPECT_EQ(decoded.signals[3].value, 23.25);
    // The field holds -1234.5 and the scale is 0.001. The expected value stays a product because
    // the literal -1.2345 may round to a different double.
    EXPECT_EQ(decoded.signals[4].value, -1234.5 * 0.001);

    // A float signal's value is written in shortest form, not rounded to its scale's decimals.
    char text[32];
    // format_value fills text and returns the length; this happens before the string copies the
    // characters, since arguments are evaluated before the constructor runs.
    EXPECT_EQ(std::string(text, format_value(decoded.signals[3].value, decoded.signals[3].decimals, text)), "23.25");
    EXPECT_EQ(std::string(text, format_value(decoded.signals[6].value, decoded.signals[6].decimals, text)), "46.60");
}

TEST(WideBus, EncodesAPayloadOfTheMessagesLengthAndReadsItBack)
{
    const MessageInfo& telemetry = *catalogue().find("fd_telemetry");
    const double top = 18446744073709549568.0;  // 2^64 - 2048, the largest double below 2^64
    std::uint8_t payload[kMaxPayload];
    // near_end is left out of the values below, so its bytes must be written over this fill for it
    // to read back as 0.
    std::memset(payload, 0xEE, sizeof payload);
    const auto problems = encode(telemetry,
                                 {{"sequence", 7}, {"odometer", top}, {"drift", -1.5}, {"cell_temperature", 23.25},
                                  {"energy", -2.5}, {"tail_be", 46.6}},
                                 false, payload, sizeof payload);
    ASSERT_TRUE(problems.empty()) << problems[0].text;

    Frame frame;
    frame.id = 0x4B0;
    frame.type = FrameType::fd;
    frame.length = 64;
    std::memcpy(frame.data.data(), payload, 64);
    DecodedFrame decoded;
    ASSERT_EQ(decode(catalogue(), frame, decoded), DecodeStatus::decoded);
    const double back[] = {7, top, -1.5, 23.25, -2.5, 0, 46.6};
    for (std::size_t i = 0; i < decoded.signal_count; ++i) {
        // The tolerance is relative: for near_end it is 0, so the match must be exact, while for
        // top it is about 1.8e7, which is why the raw value is checked by itself below.
        EXPECT_NEAR(decoded.signals[i].value, back[i], std::fabs(back[i]) * 1e-12) << decoded.signals[i].signal->name;
    }
    EXPECT_EQ(static_cast<std::uint64_t>(decoded.signals[1].raw), 0xFFFFFFFFFFFFF800ULL);

    // Classic room for a CAN FD message, and values its fields cannot hold.
    std::uint8_t classic[8] = {};
    const auto refused = encode(telemetry, {}, false, classic);
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].text, "fd_telemetry has 64 payload bytes, more than the 8 given (a CAN FD message in a classic frame)");
    const auto out_of_range =
        encode(telemetry, {{"odometer", 18446744073709551616.0}, {"cell_temperature", 200}}, false, payload, 64);
    ASSERT_EQ(out_of_range.size(), 2U);
    // 2^64 is one above the raw limit, yet the physical limit prints the same as the value,
    // because 2^64 - 1 rounds to 2^64 as a double.
    EXPECT_NE(out_of_range[0].text.find("odometer = 1.8446744073709552e+19 is outside its raw range 0 .. 18446744073709551615 "
                                           "(physical 0 .. 1.8446744073709552e+19)"), std::string::npos)
        << out_of_range[0].text;
    EXPECT_NE(out_of_range[1].text.find("cell_temperature = 200 is outside"), std::string::npos)
        << out_of_range[1].text;
}

TEST(WideBus, ChecksValuesOf64BitAndFloatSignals)
{
    const MessageInfo& telemetry = *catalogue().find("fd_telemetry");
    const SignalInfo& odometer = *Catalogue::find_signal(telemetry, "odometer");
    const SignalInfo& drift = *Catalogue::find_signal(telemetry, "drift");
    const SignalInfo& temperature = *Catalogue::find_signal(telemetry, "cell_temperature");
    const SignalInfo& energy = *Catalogue::find_signal(telemetry, "energy");
    // The two flags differ where a floating-point field can hold a value outside the signal's
    // range: 150.5 is over the limit of 150 but is a valid float. drift has a scale of 0.5, so
    // 2^62 needs raw 2^63, one more than a signed 64-bit field holds, while -2^62 needs exactly
    // -2^63. energy at 1e300 becomes raw 1e303 with its scale of 0.001, still within a double.
    const struct {
        const SignalInfo& signal;
        double value;
        bool in_raw_range;
        bool fits_bits;
    } cases[] = {
        {odometer, 0, true, true},
        {odometer, 18446744073709549568.0, true, true},
        {odometer, 18446744073709551616.0, false, false},  // 2^64
        {odometer, -1, false, false},
        {drift, -4611686018427387904.0, true, true},  // raw -2^63: its bound lies beyond, unchecked
        {drift, 4611686018427387904.0, false, false},  // raw 2^63
        {drift, 1e19, false, false},
        {temperature, 150, true, true},
        {temperature, 150.5, false, true},
        {temperature, 1e39, false, false},  // beyond a float
        {energy, 1e300, false, true},
        {energy, std::numeric_limits<double>::infinity(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal.name) + " = " + std::to_string(c.value));
        const RawCheck check = check_value(c.signal, c.value);
        EXPECT_EQ(check.in_raw_range, c.in_raw_range);
        EXPECT_EQ(check.fits_bits, c.fits_bits);
    }
    // The sendable ranges of 64-bit fields, worked out without shifting past 63 bits.
    EXPECT_EQ(sendable_range(odometer).raw_low, 0);
    // The raw limit is held in a signed 64-bit number, so for this unsigned field it stops at 2^63
    // - 1; the physical limit below still covers the full range.
    EXPECT_EQ(sendable_range(odometer).raw_high, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(sendable_range(odometer).physical_high, 18446744073709551615.0);
    EXPECT_EQ(sendable_range(drift).raw_low, std::numeric_limits<std::int64_t>::min());
    // (2^63 - 1) × 0.5 rounds up to 2^62 as a double, so the limit equals the value that
    // check_value refuses above.
    EXPECT_EQ(sendable_range(drift).physical_high, 4611686018427387904.0);
    EXPECT_EQ(sendable_range(temperature).physical_low, -50.0);
    EXPECT_EQ(sendable_range(temperature).physical_high, 150.0);
}

// A message beyond the library's fixed room is refused with the figures, never decoded past it.
TEST(WideBus, RefusesAMessageWithMoreSignalsThanItsTablesHold)
{
    const MessageInfo& classic = *catalogue().find("classic_status");
    // One signal more than kMaxSignals, which the expected 513 makes 512. messages[0] points into
    // this vector without owning it, so the vector has to outlive the message. Copies of one
    // signal will do, as the count is what is tested.
    static std::vector<SignalInfo> many(kMaxSignals + 1, classic.signals[0]);
    std::array<MessageInfo, 1> messages{classic};
    messages[0].signals = many.data();
    messages[0].signal_count = many.size();
    std::array<MessageDescription, 1> descriptions{canlib::reflection::wide_bus::descriptions[3]};
    try {
        const Catalogue refused(messages, descriptions);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("message classic_status has 513 signals"), std::string::npos)
            << error.what();
    }
}

}  // namespace
