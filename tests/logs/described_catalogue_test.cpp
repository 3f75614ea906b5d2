// The catalogue over another generated database, with what its descriptions table says: value
// names by raw value, units, comments and cycle times (tests/generator/constructs/descriptions.dbc).
#include <gtest/gtest.h>

#include <string>

#include "descriptions_descriptions.hpp"
#include "descriptions_reflection.hpp"
#include "message_values.hpp"

namespace {

using canlib::logs::Catalogue;
using canlib::logs::DecodedFrame;
using canlib::logs::DecodeStatus;

// The catalogue is built on the first call and then shared, so the pointers the tests get all lead
// into one instance.
const Catalogue& catalogue()
{
    static const Catalogue instance(canlib::reflection::descriptions::messages,
                                    canlib::reflection::descriptions::descriptions);
    return instance;
}

std::string text(const char* name)
{
    return name == nullptr ? "(none)" : name;
}

TEST(DescribedCatalogue, NamesRawValuesAsTheDatabaseDoes)
{
    canlib::logs::Frame frame;
    frame.id = 600;
    frame.length = 2;
    const struct {
        std::uint8_t state_byte;
        const char* state;
        const char* torque_limit;
    } cases[] = {
        {0x03, "driving", "(none)"}, {0x0F, "fault", "(none)"}, {0x02, "(none)", "(none)"},
        {0x01, "precharge", "(none)"},
    };
    for (const auto& c : cases) {
        frame.data[0] = c.state_byte;
        // Only the low four bits of the payload vary over the cases, so the state changes while
        // torque_limit stays without a name.
        frame.data[1] = 0x00;
        DecodedFrame decoded;
        // Must stop here on failure, since the next lines dereference decoded.message.
        ASSERT_EQ(canlib::logs::decode(catalogue(), frame, decoded), DecodeStatus::decoded);
        // The cast makes a failure print the byte as a number; a std::uint8_t would be streamed as
        // a character.
        EXPECT_EQ(text(catalogue().value_name(*decoded.message, decoded.signals[0])), c.state) << int{c.state_byte};
        EXPECT_EQ(text(catalogue().value_name(*decoded.message, decoded.signals[1])), c.torque_limit);
    }
    // A negative raw value has its name too: torque_limit of -2048 (bits 0x800).
    frame.data[0] = 0x00;
    // This sets a single bit of the payload, the sign bit of the 12-bit field: 0x800 read as two's
    // complement is 2048 - 4096 = -2048.
    frame.data[1] = 0x80;
    DecodedFrame decoded;
    ASSERT_EQ(canlib::logs::decode(catalogue(), frame, decoded), DecodeStatus::decoded);
    EXPECT_EQ(decoded.signals[1].raw, -2048);
    EXPECT_EQ(text(catalogue().value_name(*decoded.message, decoded.signals[1])), "minimum");
}

TEST(DescribedCatalogue, GivesUnitsCommentsAndCycleTimes)
{
    const auto* drive_state = catalogue().find(600);
    const auto* climate = catalogue().find("climate");
    const auto* silent = catalogue().find("silent");
    ASSERT_NE(drive_state, nullptr);
    ASSERT_NE(climate, nullptr);
    ASSERT_NE(silent, nullptr);
    EXPECT_EQ(catalogue().description(*drive_state).cycle_time_ms, 20u);
    EXPECT_EQ(catalogue().description(*climate).cycle_time_ms, 100u);  // the attribute's default
    EXPECT_EQ(catalogue().description(*silent).cycle_time_ms, 0u);      // not cyclic
    EXPECT_EQ(std::string(catalogue().description(*drive_state).comment),
              "State of the drive train, sent by the body node.");
    // The line break and the quotation marks inside the comment must come through unchanged.
    EXPECT_EQ(std::string(catalogue().description(*drive_state, drive_state->signals[0]).comment),
              "Operating state;\nsee the \"drive\" manual.");
    // The unit is UTF-8, where the degree sign is the two bytes C2 B0. The literal is split
    // because a "C" directly after \xB0 would be read as one more hex digit.
    EXPECT_EQ(std::string(catalogue().description(*climate, climate->signals[0]).unit), "\xC2\xB0" "C");
    EXPECT_EQ(std::string(catalogue().description(*climate, climate->signals[1]).unit), "");
}

}  // namespace
