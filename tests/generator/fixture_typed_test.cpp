// The fixture's golden typed layer, transceiver pieces and reflection table, compiled and linked
// against the golden codec: conversions route every field through its own signal, transmit builds
// the message's frame, dispatch picks the message by the whole identifier word.
#include <gtest/gtest.h>

#include <linux/can.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture_reflection.hpp"
#include "fixture_typed.hpp"
#include "transceiver.hpp"
#include "transceiver_steps.hpp"

namespace {

// Shared by the whole program and appended to on every write, so a test that counts or indexes
// frames has to clear it first.
std::vector<can_frame> written_frames;
// Nothing sets this back to zero, so a check against 0 covers every pack attempted since the
// program started, not just those of the current test.
int pack_failures = 0;

}  // namespace

// The library's write and report steps, replaced so that the frames that transmit builds are kept.
namespace canlib::detail {

void report_pack_failure()
{
    ++pack_failures;
}

// Storing a copy keeps the frame readable after the caller's own object is gone.
void write_frame(int /*socket*/, const can_frame& frame)
{
    written_frames.push_back(frame);
}

}  // namespace canlib::detail

namespace decoded = canlib::frame::decoded::fixture;

TEST(FixtureTyped, ConversionsUseEachFieldsOwnScaleAndOffset)
{
    decoded::temperatures_t physical;
    physical.coolant_temp = 20.0;
    physical.ambient_temp = -50.0;
    physical.oil_pressure = 600.0;
    physical.supply_voltage = 150.0;
    // Encoding removes the offset, then divides by the scale: coolant (20 - -40) / 0.1 = 600, oil
    // 600 / 0.01 = 60000, supply (150 - 100) / 1 = 50.
    const fixture_temperatures_t raw = canlib::encode::fixture::temperatures(physical);
    EXPECT_EQ(raw.coolant_temp, 600);
    EXPECT_EQ(raw.ambient_temp, -50);
    EXPECT_EQ(raw.oil_pressure, 60000);
    EXPECT_EQ(raw.supply_voltage, 50);

    // The comparisons below are exact, with no tolerance, so the chosen values must survive
    // scaling and unscaling as the same double.
    const decoded::temperatures_t back = canlib::decode::fixture::temperatures(raw);
    EXPECT_EQ(back.coolant_temp, 20.0);
    EXPECT_EQ(back.ambient_temp, -50.0);
    EXPECT_EQ(back.oil_pressure, 600.0);
    EXPECT_EQ(back.supply_voltage, 150.0);
}

// With param_id 7, packing would put only param_mode on the wire. The typed conversion works on
// the record instead, so gain and limit must come through as well.
TEST(FixtureTyped, MultiplexedMessageConvertsEverySignalWhateverTheMultiplexer)
{
    decoded::param_set_t physical;
    physical.param_id = 7.0;
    physical.param_gain = 1.5;
    physical.param_limit = -12.0;
    physical.param_mode = 2.0;
    physical.param_ack = 1.0;
    const fixture_param_set_t raw = canlib::encode::fixture::param_set(physical);
    EXPECT_EQ(raw.param_id, 7);
    EXPECT_EQ(raw.param_gain, 150);
    EXPECT_EQ(raw.param_limit, -12);
    EXPECT_EQ(raw.param_mode, 2);
    EXPECT_EQ(raw.param_ack, 1);

    const decoded::param_set_t back = canlib::decode::fixture::param_set(raw);
    EXPECT_EQ(back.param_id, 7.0);
    EXPECT_EQ(back.param_gain, 1.5);
    EXPECT_EQ(back.param_limit, -12.0);
    EXPECT_EQ(back.param_mode, 2.0);
    EXPECT_EQ(back.param_ack, 1.0);
}

TEST(FixtureTransceiver, TransmitBuildsTheMessagesFrame)
{
    written_frames.clear();
    canlib::Transceiver transceiver;
    decoded::temperatures_t physical;
    physical.coolant_temp = 20.0;   // raw 600 = 0x0258
    physical.ambient_temp = -50.0;  // 0xCE
    physical.oil_pressure = 600.0;  // raw 60000 = 0xEA60
    physical.supply_voltage = 150.0;  // raw 50 = 0x32
    transceiver.transmit(physical);
    // heartbeat is left unassigned, and the expected byte 0x05 depends on it being zero: a raw -1
    // would set bit 7 and give 0x85.
    decoded::status_byte_t status;
    status.counter = 5.0;
    transceiver.transmit(status);

    // A fatal check, because the lines below index both elements.
    ASSERT_EQ(written_frames.size(), 2u);
    EXPECT_EQ(pack_failures, 0);
    const can_frame& temperatures = written_frames[0];
    EXPECT_EQ(temperatures.can_id, 0x3E8u);
    EXPECT_EQ(temperatures.can_dlc, 6);
    // 16-bit values go low byte first, so 0x0258 becomes 58 02. The last two bytes lie beyond the
    // length of 6 and must still be zero.
    const std::vector<std::uint8_t> expected{0x58, 0x02, 0xCE, 0x60, 0xEA, 0x32, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(temperatures.data, temperatures.data + 8), expected);
    const can_frame& status_frame = written_frames[1];
    EXPECT_EQ(status_frame.can_id, 0x009u);
    EXPECT_EQ(status_frame.can_dlc, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(status_frame.data, status_frame.data + 8),
              (std::vector<std::uint8_t>{0x05, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(FixtureTransceiver, DispatchSelectsTheMessageByTheWholeIdentifierWord)
{
    int calls = 0;
    fixture_status_byte_t received_raw{};
    decoded::status_byte_t received{};
    canlib::callback::fixture::status_byte = [&](fixture_status_byte_t raw, decoded::status_byte_t physical) {
        ++calls;
        received_raw = raw;
        received = physical;
    };

    can_frame frame{};
    frame.can_id = 0x009;
    frame.can_dlc = 1;
    // 0xBF is 1011 1111: the low six bits give counter 63, bit 6 belongs to no signal, and bit 7
    // is a one-bit signed field, so a set bit sign-extends to -1.
    frame.data[0] = 0xBF;
    EXPECT_TRUE(canlib::detail::dispatch(frame));
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(received_raw.counter, 63);
    EXPECT_EQ(received_raw.heartbeat, -1);
    EXPECT_EQ(received.counter, 63.0);
    EXPECT_EQ(received.heartbeat, -1.0);

    // The flag for extended identifiers sits in the top bit of can_id. The low bits still read
    // 0x009, so a lookup that masked the word would wrongly match status_byte.
    frame.can_id = 0x009 | CAN_EFF_FLAG;
    EXPECT_FALSE(canlib::detail::dispatch(frame));
    frame.can_id = 0x7FE;  // next to tilt_sensor, in no message
    EXPECT_FALSE(canlib::detail::dispatch(frame));
    // The count is unchanged, so neither rejected frame reached the callback.
    EXPECT_EQ(calls, 1);
    // The lambda holds references to this test's locals, so it must not stay installed after they
    // go out of scope.
    canlib::callback::fixture::status_byte = nullptr;
}

TEST(FixtureReflection, ListsTheMessagesInFileOrderWithoutTheIndependentSignals)
{
    const auto& messages = canlib::reflection::fixture::messages;
    std::vector<std::string> names;
    for (const auto& message : messages) {
        names.emplace_back(message.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"le_mix", "be_mix", "status_byte", "temperatures", "param_set",
                                                   "tilt_sensor"}));
    // Index 2 relies on the order checked above, which is not sorted by identifier: 0x101 and
    // 0x202 come before 0x009.
    EXPECT_EQ(messages[2].frame_id, 0x009u);
    EXPECT_EQ(messages[2].length, 1u);
    EXPECT_EQ(messages[2].record_size, sizeof(fixture_status_byte_t));
}
