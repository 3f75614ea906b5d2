// A second database beside can1, built by canlib_add_database(second_bus ...): its codec, typed
// layer and reflection table live under their own names in the same program as can1's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "can1_reflection.hpp"
#include "second_bus.h"
#include "second_bus_descriptions.hpp"
#include "second_bus_reflection.hpp"
#include "second_bus_typed.hpp"

namespace {

TEST(SecondDatabase, HasItsOwnCodecTypedLayerAndTablesBesideCan1)
{
    canlib::frame::decoded::second_bus::drive_state_t decoded;
    decoded.state = 3.0;
    decoded.torque_limit = -12.5;
    const second_bus_drive_state_t raw = canlib::encode::second_bus::drive_state(decoded);
    std::uint8_t payload[SECOND_BUS_DRIVE_STATE_LENGTH] = {};
    ASSERT_EQ(second_bus_drive_state_pack(payload, &raw, sizeof payload), 2);
    // state in bits 0-3, torque_limit (-25 raw, 12 bits two's complement) in bits 4-15.
    EXPECT_EQ(payload[0], 0x73);
    EXPECT_EQ(payload[1], 0xFE);
    second_bus_drive_state_t back;
    ASSERT_EQ(second_bus_drive_state_unpack(&back, payload, sizeof payload), 0);
    EXPECT_EQ(canlib::decode::second_bus::drive_state(back).torque_limit, -12.5);
    EXPECT_EQ(SECOND_BUS_DRIVE_STATE_FRAME_ID, 600u);

    const auto& messages = canlib::reflection::second_bus::messages;
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(std::string(messages[0].name), "drive_state");
    EXPECT_EQ(canlib::reflection::second_bus::descriptions[0].cycle_time_ms, 20u);
    EXPECT_EQ(std::string(canlib::reflection::value_name(canlib::reflection::second_bus::descriptions[0].signals[0], 3)),
              "driving");
    EXPECT_EQ(canlib::reflection::can1::messages.size(), 117u);
}

}  // namespace
