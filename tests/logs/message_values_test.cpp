// Frames to signal values and physical values to frames through the reflection table, against
// payloads worked out by hand from the bus database, and name look-up with suggestions.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <cstdlib>
#include <stdexcept>
#include <tuple>
#include <string>
#include <vector>

#include "candump_log.hpp"
#include "message_values.hpp"

namespace {

using namespace canlib::logs;

// Turns candump notation into a Frame, so that the tests can state their input as text.
Frame frame_of(const char* text)
{
    const ParseResult parsed = parse_frame(text);
    // An EXPECT, because ASSERT macros return without a value and so need a void function. After a
    // failure the caller still gets a frame and goes on.
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.line.frame;
}

struct NamedValue {
    std::string signal;
    double value;
};

// Copies the first signal_count entries in their decoded order, so a comparison checks which
// signals are present, their order and their values.
std::vector<NamedValue> values_of(const DecodedFrame& decoded)
{
    std::vector<NamedValue> values;
    for (std::size_t i = 0; i < decoded.signal_count; ++i) {
        values.push_back({decoded.signals[i].signal->name, decoded.signals[i].value});
    }
    return values;
}

// Compares the doubles exactly, without a tolerance: an expected value has to be the very double
// that decoding gives.
bool operator==(const NamedValue& a, const NamedValue& b)
{
    return a.signal == b.signal && a.value == b.value;
}

// Lets GoogleTest print name and value when a comparison fails, instead of the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const NamedValue& value)
{
    return out << value.signal << "=" << value.value;
}

// One shared instance for all tests here; the look-up test compares addresses of its entries,
// which needs the same catalogue on each call.
const Catalogue& catalogue()
{
    static const Catalogue instance;
    return instance;
}

TEST(Decode, GivesEachSignalsPhysicalValue)
{
    DecodedFrame decoded;
    // Bytes DC 05 00 00 are little-endian 0x000005DC = 1500, shown as 1.5; 3C F6 FF FF are
    // 0xFFFFF63C = -2500, shown as -2.5.
    ASSERT_EQ(decode(catalogue(), frame_of("776#DC0500003CF6FFFF"), decoded), DecodeStatus::decoded);
    EXPECT_STREQ(decoded.message->name, "inverter_velocity");
    EXPECT_EQ(values_of(decoded), (std::vector<NamedValue>{{"inverter_1_velocity", 1.5}, {"inverter_2_velocity", -2.5}}));

    // Little-endian 12-bit fields across bytes, sign-extended from bit 11.
    ASSERT_EQ(decode(catalogue(), frame_of("104#23E1FFFF0780EFBE"), decoded), DecodeStatus::decoded);
    ASSERT_EQ(decoded.signal_count, 5U);
    // The first field takes byte 23 and the low nibble of E1: 0x123 = 291. The second takes the
    // high nibble of E1 and the next FF: 0xFFE = -2.
    EXPECT_EQ(decoded.signals[0].raw, 291);
    EXPECT_EQ(decoded.signals[1].raw, -2);
    // FF and the low nibble of 07 give 0x7FF = 2047, the largest signed 12-bit value; the high
    // nibble of 07 and the byte 80 give 0x800 = -2048, the smallest.
    EXPECT_EQ(decoded.signals[2].raw, 2047);
    EXPECT_EQ(decoded.signals[3].raw, -2048);
    // Bytes EF BE are 0xBEEF, which stays positive because this field is unsigned.
    EXPECT_EQ(decoded.signals[4].raw, 48879);

    // A longer frame than the message is decoded from its first bytes, as the transceiver does.
    ASSERT_EQ(decode(catalogue(), frame_of("00B#0100000000000000"), decoded), DecodeStatus::decoded);
    EXPECT_STREQ(decoded.message->name, "ams_in");
}

TEST(Decode, ShowsOnlyTheMultiplexedSignalTheMultiplexerSelects)
{
    DecodedFrame decoded;
    // Multiplexer 2 selects stw_param_plim, whose bytes 44 33 22 11 read as 0x11223344 =
    // 287454020.
    ASSERT_EQ(decode(catalogue(), frame_of("402#020044332211"), decoded), DecodeStatus::decoded);
    EXPECT_EQ(values_of(decoded), (std::vector<NamedValue>{{"stw_param_set", 2}, {"stw_param_plim", 287454020}}));
    // Multiplexer 11 selects no signal of this message, so just the multiplexer itself is given
    // and the bytes after it are not shown.
    ASSERT_EQ(decode(catalogue(), frame_of("402#0B00AABBCCDD"), decoded), DecodeStatus::decoded);
    EXPECT_EQ(values_of(decoded), (std::vector<NamedValue>{{"stw_param_set", 11}}));
}

TEST(Decode, SaysWhyAFrameIsNoMessage)
{
    struct Case {
        const char* frame;
        DecodeStatus status;
        const char* message;  // nullptr: none
    };
    // Too short and remote frames still name their message, as the identifier was recognised.
    // Eight identifier digits make an extended frame and "##" a CAN FD frame; neither matches a
    // message, although the number is 776 in both. Identifier 20000004 carries the error flag of
    // SocketCAN.
    const std::vector<Case> cases = {
        {"7FF#00", DecodeStatus::unknown, nullptr},
        {"776#DC0500003CF6FF", DecodeStatus::too_short, "inverter_velocity"},
        {"776#R", DecodeStatus::remote, "inverter_velocity"},
        {"00000776#DC0500003CF6FFFF", DecodeStatus::not_classic, nullptr},
        {"776##0DC0500003CF6FFFF", DecodeStatus::not_classic, nullptr},
        {"20000004#0000080000000000", DecodeStatus::error_frame, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        DecodedFrame decoded;
        EXPECT_EQ(decode(catalogue(), frame_of(c.frame), decoded), c.status);
        EXPECT_EQ(decoded.signal_count, 0U);
        if (c.message == nullptr) {
            EXPECT_EQ(decoded.message, nullptr);
        } else {
            // Guards the dereference below. A failure ends the whole test, not just this case.
            ASSERT_NE(decoded.message, nullptr);
            EXPECT_STREQ(decoded.message->name, c.message);
        }
    }
}

TEST(FormatValue, EveryDecodedValueReadsBackExactly)
{
    char text[32];
    for (const MessageInfo& message : catalogue()) {
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            // Tries both ends of the raw range, a value away from them (33 for a range of 0 ..
            // 100), and 1 and 7 whatever the range is.
            for (const std::int64_t raw : {signal.raw_min, signal.raw_max, (signal.raw_min + signal.raw_max) / 3,
                                           std::int64_t{1}, std::int64_t{7}}) {
                const double value = signal.decode(raw);
                // format_value fills the buffer and returns the length; it runs before the string
                // constructor reads the buffer, so the nesting is sound.
                const std::string written(text, format_value(value, text));
                EXPECT_EQ(std::strtod(written.c_str(), nullptr), value) << message.name << "." << signal.name;
            }
        }
    }
    // These pin where the notation changes: 0.0001 stays plain but 1e-05 has an exponent, and
    // 9999999999999998 stays plain but 1e16 does not. Negative zero loses its sign.
    const std::vector<std::pair<double, const char*>> forms = {
        {-0.0, "0"},        {1500, "1500"},           {0.001, "0.001"},      {1000000, "1000000"},
        {0.0001, "0.0001"}, {1e-05, "1e-05"},         {1e16, "1e+16"},       {9999999999999998, "9999999999999998"},
        {-2.5, "-2.5"},     {429496729.5, "429496729.5"}, {-2147483.648, "-2147483.648"}, {-0.000123, "-0.000123"},
        {123.456, "123.456"}, {1.5e300, "1.5e+300"}};
    for (const auto& [value, form] : forms) {
        EXPECT_EQ(std::string(text, format_value(value, text)), form);
    }
}

// Throws on a wrong name, so a mistake in a test's table ends that test with a message that names
// the signal instead of dereferencing null.
const SignalInfo& signal_named(const char* message, const char* signal)
{
    const MessageInfo* found = catalogue().find(message);
    const SignalInfo* info = found == nullptr ? nullptr : Catalogue::find_signal(*found, signal);
    if (info == nullptr) {
        throw std::logic_error(std::string("no signal ") + message + "." + signal);
    }
    return *info;
}

TEST(FormatValue, SignalValuesHaveTheDecimalsOfTheirScaleAndOffset)
{
    struct Case {
        const char* message;
        const char* signal;
        int decimals;  // of the scale and offset the database gives the signal
    };
    for (const Case& c : std::vector<Case>{{"vxcu_wheelspeed", "vxcu_wheelspeed_fl", 2},  // 0.05
                                           {"ams_status", "max_cell_temp", 4},            // 0.0625
                                           {"ams_status", "min_cell_volt", 3},            // 0.001
                                           {"ams_status", "soc", 0},                      // 1
                                           {"override_powermap", "laptop_tc_mumax", 2}}) { // 0.01, offset 1
        EXPECT_EQ(value_decimals(signal_named(c.message, c.signal)), c.decimals) << c.signal;
    }
    // 0.1 + 0.2 is 0.30000000000000004 as a double, and one decimal hides that. Short values are
    // padded with zeros, a tie goes to the even digit (2.5 gives 2), negative zero has no sign,
    // and 1e25 falls back to an exponent despite the two decimals asked for.
    const std::vector<std::tuple<double, int, const char*>> forms = {
        {403 * 0.05, 2, "20.15"},  {0.1 + 0.2, 1, "0.3"},   {-0.0, 2, "0.00"}, {35, 4, "35.0000"},
        {-102.4, 2, "-102.40"},   {80000, 0, "80000"},     {2.5, 0, "2"},     {1e25, 2, "1e+25"},
        {-2147483.648, 3, "-2147483.648"}};
    char text[32];
    for (const auto& [value, decimals, form] : forms) {
        EXPECT_EQ(std::string(text, format_value(value, decimals, text)), form) << value;
    }
    // Every signal's values: exactly its decimals, and the decimal nearest to the codec's double.
    for (const MessageInfo& message : catalogue()) {
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            const int decimals = value_decimals(signal);
            // The catalogue's own figure, looked up by message and signal index, must agree with
            // the one worked out from the signal.
            EXPECT_EQ(catalogue().decimals(message, i), decimals);
            for (const std::int64_t raw : {signal.raw_min, signal.raw_max, (signal.raw_min + signal.raw_max) / 3,
                                           std::int64_t{1}, std::int64_t{7}}) {
                const double value = signal.decode(raw);
                const std::string written(text, format_value(value, decimals, text));
                const std::size_t point = written.find('.');
                // Counts the characters after the point: "20.15" has size 5 and its point at 2, so
                // 5 - 2 - 1 = 2. Text without a point has no decimals.
                const auto shown = static_cast<int>(point == std::string::npos ? 0 : written.size() - point - 1);
                EXPECT_EQ(shown, decimals) << message.name << "." << signal.name << " " << written;
                // Correct rounding is off by at most half a unit of the last decimal, for example
                // 0.005 with two decimals.
                EXPECT_LE(std::fabs(std::strtod(written.c_str(), nullptr) - value), 0.5 * std::pow(10.0, -decimals))
                    << message.name << "." << signal.name << " " << written;
            }
        }
    }
}

TEST(Encode, PacksPhysicalValuesAndTheRestZero)
{
    const MessageInfo& velocity = *catalogue().find("inverter_velocity");
    std::uint8_t payload[8] = {};
    // The reverse of the decode test: 1.5 becomes raw 1500 and -2.5 becomes -2500, each as four
    // little-endian bytes. An empty result means that no problem was found.
    EXPECT_TRUE(encode(velocity, {{"inverter_1_velocity", 1.5}, {"inverter_2_velocity", -2.5}}, false, payload).empty());
    EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + 8),
              (std::vector<std::uint8_t>{0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}));

    const MessageInfo& status = *catalogue().find("ams_status");
    // The payload still holds the velocity bytes, so the zeros expected around 87 show that encode
    // clears what no named value fills.
    EXPECT_TRUE(encode(status, {{"soc", 87}}, false, payload).empty());
    EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + 8), (std::vector<std::uint8_t>{0, 87, 0, 0, 0, 0, 0, 0}));
}

TEST(Encode, SelectsTheMultiplexerOfANamedMultiplexedSignal)
{
    const MessageInfo& parameters = *catalogue().find("stw_param_set");
    std::uint8_t payload[8] = {};
    // The multiplexer is not named here; encode has to derive 2 from the signal and write it into
    // the first bytes. Only the six bytes in use are compared.
    EXPECT_TRUE(encode(parameters, {{"stw_param_plim", 287454020}}, false, payload).empty());
    EXPECT_EQ(std::vector<std::uint8_t>(payload, payload + 6),
              (std::vector<std::uint8_t>{0x02, 0x00, 0x44, 0x33, 0x22, 0x11}));
    // A multiplexer given by the caller is not overwritten: when it contradicts the named signal,
    // encode reports one problem.
    const auto conflict = encode(parameters, {{"stw_param_set", 3}, {"stw_param_plim", 5}}, false, payload);
    ASSERT_EQ(conflict.size(), 1U);
    EXPECT_EQ(conflict[0].text, "stw_param_plim needs multiplexer 2, but stw_param_set asks for 3");
}

TEST(Encode, RefusesValuesOutsideTheRawRangeUnlessForced)
{
    const MessageInfo& status = *catalogue().find("ams_status");
    // Filled with ones so that a refused encode that wrote or cleared anything would show.
    std::uint8_t payload[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    // 300 would wrap to 44, which is inside 0 .. 100: the check is on the value, not the wrapped raw.
    const auto refused = encode(status, {{"soc", 300}}, false, payload);
    ASSERT_EQ(refused.size(), 1U);
    EXPECT_EQ(refused[0].text, "soc = 300 is outside its raw range 0 .. 100 (physical 0 .. 100); --force sends it anyway");
    EXPECT_EQ(payload[0], 1);  // untouched

    // Forcing keeps the low eight bits: 300 - 256 = 44.
    EXPECT_TRUE(encode(status, {{"soc", 300}}, true, payload).empty());
    EXPECT_EQ(payload[1], 44);

    // lap_number's raw range reaches 64, but its 6 bits end at 63.
    const MessageInfo& ams_in = *catalogue().find("ams_in");
    // 64 needs seven bits, so it passes the range check but not the check of the field width.
    const auto too_wide = encode(ams_in, {{"lap_number", 64}}, false, payload);
    ASSERT_EQ(too_wide.size(), 1U);
    EXPECT_EQ(too_wide[0].text, "lap_number = 64 does not fit in its 6 bits; --force sends its low bits");
    // NaN has no raw value to cut down to low bits, so even forcing does not let it through.
    EXPECT_FALSE(encode(status, {{"min_cell_volt", std::nan("")}}, true, payload).empty());
}

TEST(Names, UnknownNamesGetTheNearestSuggestions)
{
    // Look-up by name is exact; a near miss yields null and the suggestions come from a separate
    // call.
    EXPECT_EQ(catalogue().find("inverter_velocty"), nullptr);
    const auto messages = catalogue().nearest_messages("inverter_velocty");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "inverter_velocity");
    EXPECT_EQ(catalogue().nearest_messages("wheelspeed")[0], "vxcu_wheelspeed");
    // A name that resembles nothing gets no suggestions rather than the least bad ones.
    EXPECT_TRUE(catalogue().nearest_messages("qqqqqqqqqqqqqqqqqqqq").empty());

    std::uint8_t payload[8] = {};
    const auto problems = encode(*catalogue().find("ams_status"), {{"so", 1}}, false, payload);
    ASSERT_EQ(problems.size(), 1U);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and lets further suggestions follow "soc".
    EXPECT_EQ(problems[0].text.rfind("ams_status has no signal 'so'; did you mean soc", 0), 0U) << problems[0].text;
}

TEST(Catalogue, FindsEveryMessageByIdentifierAndName)
{
    // Pins the number of messages, so adding one to the bus database or removing one means
    // changing this figure.
    EXPECT_EQ(catalogue().size(), 117U);
    for (const MessageInfo& message : catalogue()) {
        // Compares addresses, not contents: both look-ups must lead to the very entry being
        // visited. Two messages sharing an identifier or a name would fail, since a look-up can
        // return only one of them.
        EXPECT_EQ(catalogue().find(message.frame_id), &message);
        EXPECT_EQ(catalogue().find(std::string_view(message.name)), &message);
    }
}

}  // namespace
