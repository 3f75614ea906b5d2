// receive on a real SocketCAN bus: frames from cansend and python-can reaching the callbacks, the
// frames that must not be dispatched, and the receive filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus_support.hpp"
#include "can1_typed.hpp"

namespace decoded = canlib::frame::decoded::can1;
namespace callback = canlib::callback::can1;

namespace {

// Fixture with an unfiltered receiver. Sending only queues a frame on the socket of receiver_; the
// tests rely on callbacks running inside receive, one frame a call. A Listener must therefore
// exist before receive, not before the send. gtest builds a new fixture for each test, so no
// queued frame carries over.
class Receive : public ::testing::Test {
protected:
    // Bound before any frame is sent, so every frame of the test is queued for it.
    bus::BusTransceiver receiver_{bus::kBus, bus::pass_everything()};
};

// Covers three layouts in one pass: little-endian 32-bit fields, 12-bit fields that share bytes,
// and a big-endian field. The raw record holds the integers as they lie in the payload, the
// decoded one the same values scaled.
TEST_F(Receive, CansendFramesReachTheirCallbacksWithRawAndDecodedRecords)
{
    bus::Listener velocity(callback::inverter_velocity);
    bus::Listener wheelspeed(callback::vxcu_wheelspeed);
    bus::Listener slave_status(callback::ams_slave0_status);
    // No frame sent here belongs to this message, so a call would mean that a frame went to the
    // wrong callback.
    bus::Listener bystander(callback::ams_status);

    bus::cansend(bus::kBus, "776#DC0500003CF6FFFF");
    bus::cansend(bus::kBus, "104#23E1FFFF0780EFBE");
    bus::cansend(bus::kBus, "080#0000000000000FFD");
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs)) << "frame " << frame;
    }

    // The size is asserted because the lines below index calls[0]. DC 05 00 00 is 0x000005DC,
    // 1500, and 3C F6 FF FF is 0xFFFFF63C, -2500; a thousandth of each is the decoded value.
    ASSERT_EQ(velocity.calls.size(), 1u);
    EXPECT_EQ(velocity.calls[0].raw.inverter_1_velocity, 1500);
    EXPECT_EQ(velocity.calls[0].raw.inverter_2_velocity, -2500);
    EXPECT_DOUBLE_EQ(velocity.calls[0].decoded.inverter_1_velocity, 1.5);
    EXPECT_DOUBLE_EQ(velocity.calls[0].decoded.inverter_2_velocity, -2.5);

    ASSERT_EQ(wheelspeed.calls.size(), 1u);
    const auto& speeds = wheelspeed.calls[0];
    // Two 12-bit values share three bytes, low bits first: 23 E1 FF splits into 0x123 (291) and
    // 0xFFE (-2), FF 07 80 into 0x7FF (2047) and 0x800 (-2048), the two ends of the signed range.
    // EF BE is 0xBEEF, 48879.
    EXPECT_EQ(speeds.raw.vxcu_wheelspeed_fl, 291);
    EXPECT_EQ(speeds.raw.vxcu_wheelspeed_fr, -2);
    EXPECT_EQ(speeds.raw.vxcu_wheelspeed_rl, 2047);
    EXPECT_EQ(speeds.raw.vxcu_wheelspeed_rr, -2048);
    EXPECT_EQ(speeds.raw.vxcu_distance_session, 48879);
    // One step is 0.05, so 291 gives 14.55 and -2048 gives -102.4. That factor has no exact binary
    // form, hence the comparison within a few units in the last place; the distance has factor 1
    // and is compared exactly.
    EXPECT_DOUBLE_EQ(speeds.decoded.vxcu_wheelspeed_fl, 14.55);
    EXPECT_DOUBLE_EQ(speeds.decoded.vxcu_wheelspeed_fr, -0.1);
    EXPECT_DOUBLE_EQ(speeds.decoded.vxcu_wheelspeed_rl, 102.35);
    EXPECT_DOUBLE_EQ(speeds.decoded.vxcu_wheelspeed_rr, -102.4);
    EXPECT_EQ(speeds.decoded.vxcu_distance_session, 48879.0);

    ASSERT_EQ(slave_status.calls.size(), 1u);
    // The payload ends in 0F FD, read high byte first as the 12-bit value 0xFFD, which is -3.
    // Times 0.0625 that is -0.1875, exact in binary.
    EXPECT_EQ(slave_status.calls[0].raw.ams_slave_status_max_temp, -3);
    EXPECT_EQ(slave_status.calls[0].decoded.ams_slave_status_max_temp, -0.1875);
    EXPECT_EQ(slave_status.calls[0].raw.ams_slave_status_id, 0);

    EXPECT_TRUE(bystander.calls.empty());
}

TEST_F(Receive, PythonCanFramesReachTheirCallbacksWithRawAndDecodedRecords)
{
    bus::Listener status(callback::ams_status);
    bus::Listener parameters(callback::stw_param_set);
    bus::Listener current(callback::shunt_current);

    // The two 402 frames differ in their multiplexer but share an identifier, so both land in the
    // same listener, in the order sent.
    bus::python_can_send(bus::kBus, {"00A#81570D8002308500", "402#020044332211", "402#0B00AABBCCDD", "521#0000FFFFFFFE"});
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs)) << "frame " << frame;
    }

    ASSERT_EQ(status.calls.size(), 1u);
    const auto& ams = status.calls[0];
    // Byte 0x81 carries both ams_state and sdc_closed, 0x85 both ams_imd_state and ams_imd_ok.
    // 0x57 is 87; 0D 80 and 02 30 are high byte first, 3456 and 560, which scale by 0.001 and
    // 0.0625 to 3.456 and 35.
    EXPECT_EQ(ams.raw.ams_state, 1);
    EXPECT_EQ(ams.raw.sdc_closed, 1);
    EXPECT_EQ(ams.raw.soc, 87);
    EXPECT_EQ(ams.raw.min_cell_volt, 3456);
    EXPECT_EQ(ams.raw.max_cell_temp, 560);
    EXPECT_EQ(ams.raw.ams_imd_state, 5);
    EXPECT_EQ(ams.raw.ams_imd_ok, 1);
    EXPECT_DOUBLE_EQ(ams.decoded.min_cell_volt, 3.456);
    EXPECT_EQ(ams.decoded.max_cell_temp, 35.0);
    EXPECT_EQ(ams.decoded.soc, 87.0);

    ASSERT_EQ(parameters.calls.size(), 2u);
    // Multiplexer 2: stw_param_plim as sent; the values the frame does not carry are zero.
    EXPECT_EQ(parameters.calls[0].raw.stw_param_set, 2u);
    // 44 33 22 11 is low byte first, so 0x11223344.
    EXPECT_EQ(parameters.calls[0].raw.stw_param_plim, 287454020u);
    EXPECT_EQ(parameters.calls[0].decoded.stw_param_plim, 287454020.0);
    EXPECT_EQ(parameters.calls[0].raw.stw_param_tlim, 0u);
    EXPECT_EQ(parameters.calls[0].raw.stw_param_slim, 0u);
    EXPECT_EQ(parameters.calls[0].decoded.stw_param_tc_slipref, 0.0);
    // Multiplexer 11 selects no value: nothing but the multiplexer is taken from the frame.
    EXPECT_EQ(parameters.calls[1].raw.stw_param_set, 11u);
    EXPECT_EQ(parameters.calls[1].decoded.stw_param_set, 11.0);
    // The frame did carry AA BB CC DD after the multiplexer, so zero here shows that those bytes
    // were not unpacked into a value.
    EXPECT_EQ(parameters.calls[1].raw.stw_param_plim, 0u);
    EXPECT_EQ(parameters.calls[1].raw.stw_param_tc_slipref, 0u);

    ASSERT_EQ(current.calls.size(), 1u);
    EXPECT_EQ(current.calls[0].raw.shunt_current, -2);
    EXPECT_DOUBLE_EQ(current.calls[0].decoded.shunt_current, -0.002);
}

// The lengths tried are 0, 4 and 7 of the 8 bytes. Even a field that arrived whole stays zero:
// 776#DC050000 holds all of inverter_1_velocity, 1500, and 0 is expected.
TEST_F(Receive, FramesShorterThanTheirMessageStillReachTheCallbackWithNothingUnpacked)
{
    bus::Listener velocity(callback::inverter_velocity);
    const std::vector<std::string> frames = {"776#", "776#DC050000", "776#DC0500003CF6FF"};
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        bus::cansend(bus::kBus, frame);
        // One listener serves all three rounds, so the call recorded in the previous round must go
        // before receive adds the new one.
        velocity.calls.clear();
        ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs));
        ASSERT_EQ(velocity.calls.size(), 1u);
        EXPECT_EQ(velocity.calls[0].raw.inverter_1_velocity, 0);
        EXPECT_EQ(velocity.calls[0].raw.inverter_2_velocity, 0);
        EXPECT_EQ(velocity.calls[0].decoded.inverter_1_velocity, 0.0);
        EXPECT_EQ(velocity.calls[0].decoded.inverter_2_velocity, 0.0);
    }
}

TEST_F(Receive, FramesLongerThanTheirMessageAreDispatchedAndTheExtraBytesIgnored)
{
    bus::Listener node(callback::laptop_sdo_node);
    bus::Listener error(callback::ams_error);

    bus::cansend(bus::kBus, "730#01FFFFFFFFFFFFFF");
    bus::cansend(bus::kBus, "00C#FB07AAAAAAAAAAAA");
    ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs));
    ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs));

    ASSERT_EQ(node.calls.size(), 1u);
    EXPECT_EQ(node.calls[0].raw.node_id_sdo, 1);
    EXPECT_EQ(node.calls[0].decoded.node_id_sdo, 1.0);
    ASSERT_EQ(error.calls.size(), 1u);
    // 0xFB is -5 as a signed byte; the AA bytes behind the second field must not change either
    // value.
    EXPECT_EQ(error.calls[0].raw.ams_error_kind, -5);
    EXPECT_EQ(error.calls[0].raw.ams_error_arg, 7);
}

TEST_F(Receive, FramesOutsideTheCatalogueOrWithFlagsAreNotDispatched)
{
    bus::Listener velocity(callback::inverter_velocity);
    bus::Listener slave_log1(callback::ams_slave0_log1);  // 0x601 and 0x603 flank the unused 0x602
    bus::Listener slave_log3(callback::ams_slave0_log3);
    bus::Listener errors(callback::inverter_errors_warnings);  // 0x780, the highest identifier

    const std::vector<std::string> strangers = {
        "7FF#00",                     // not in the catalogue
        "602#0011223344556677",       // a gap between catalogue identifiers
        "00000776#DC0500003CF6FFFF",  // extended format, low bits those of inverter_velocity
        "776#R",                      // remote frame of inverter_velocity
    };
    for (const std::string& frame : strangers) {
        bus::cansend(bus::kBus, frame);
    }
    // A known frame last: it is received only if each stranger above was taken and refused in turn.
    bus::cansend(bus::kBus, "776#E803000018FCFFFF");

    // A refused frame gives false, the same answer as a time-out. Each call must use up exactly
    // one stranger: if receive skipped on to the next frame instead, the known frame would be
    // taken in this loop and its true would fail the check.
    for (const std::string& frame : strangers) {
        EXPECT_FALSE(receiver_.receive(bus::kArrivalLimitUs)) << frame;
    }
    ASSERT_TRUE(receiver_.receive(bus::kArrivalLimitUs));
    ASSERT_EQ(velocity.calls.size(), 1u);
    // 1000 and -1000 differ from the 1500 and -2500 in the extended stranger, so the values tell
    // which frame made the single call.
    EXPECT_EQ(velocity.calls[0].raw.inverter_1_velocity, 1000);
    EXPECT_EQ(velocity.calls[0].raw.inverter_2_velocity, -1000);
    EXPECT_TRUE(slave_log1.calls.empty());
    EXPECT_TRUE(slave_log3.calls.empty());
    EXPECT_TRUE(errors.calls.empty());
}

TEST_F(Receive, MessageWithoutCallbackCountsAsReceived)
{
    // The callbacks are globals that outlive a test, and a Listener empties its own when it goes.
    // This makes sure that none is set, without which the result below would prove nothing.
    ASSERT_FALSE(callback::ams_status);
    bus::cansend(bus::kBus, "00A#81570D8002308500");
    EXPECT_TRUE(receiver_.receive(bus::kArrivalLimitUs));
}

TEST(ReceiveFilters, PassOnlyTheirIdentifiers)
{
    // A frame passes if any one filter matches, that is, if identifier and filter agree in the
    // bits of the mask. Mask 0x7F0 leaves the lowest four bits free: 0x600 passes, while 0x620 &
    // 0x7F0 is 0x620 and does not.
    bus::BusTransceiver filtered(bus::kBus, {bus::pass_only(0x776), bus::pass_only(0x00A),
                                             can_filter{0x600, 0x7F0}});  // 0x600 to 0x60F
    bus::Listener velocity(callback::inverter_velocity);
    bus::Listener status(callback::ams_status);
    bus::Listener slave_log0(callback::ams_slave0_log0);
    bus::Listener error(callback::ams_error);
    bus::Listener wheelspeed(callback::vxcu_wheelspeed);
    bus::Listener slave2_log0(callback::ams_slave2_log0);

    bus::cansend(bus::kBus, "00C#FB07");               // ams_error: filtered out
    bus::cansend(bus::kBus, "776#DC0500003CF6FFFF");  // passes
    bus::cansend(bus::kBus, "104#23E1FFFF0780EFBE");  // vxcu_wheelspeed: filtered out
    bus::cansend(bus::kBus, "620#0000000000000000");  // ams_slave2_log0: outside the masked range
    bus::cansend(bus::kBus, "600#0000000000000000");  // ams_slave0_log0: inside the masked range
    bus::cansend(bus::kBus, "00A#81570D8002308500");  // passes

    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(filtered.receive(bus::kArrivalLimitUs)) << "frame " << frame;
    }
    EXPECT_EQ(velocity.calls.size(), 1u);
    EXPECT_EQ(slave_log0.calls.size(), 1u);
    EXPECT_EQ(status.calls.size(), 1u);
    // The filtered-out frames were sent before the last passing one. Had one slipped through, the
    // three calls above would have taken it in place of another frame, leaving something for this
    // call to find.
    EXPECT_FALSE(filtered.receive(bus::kAbsenceWaitUs));
    EXPECT_TRUE(error.calls.empty());
    EXPECT_TRUE(wheelspeed.calls.empty());
    EXPECT_TRUE(slave2_log0.calls.empty());
}

TEST(ReceiveFilters, EmptyListReceivesNothing)
{
    bus::BusTransceiver deaf(bus::kBus, {});
    // Opened before the send, so that it hears the frame; once it has, a short wait on deaf is
    // enough.
    bus::Station witness(bus::kBus);
    bus::Listener velocity(callback::inverter_velocity);

    bus::cansend(bus::kBus, "776#DC0500003CF6FFFF");
    ASSERT_TRUE(witness.next()) << "the frame never reached the bus";
    EXPECT_FALSE(deaf.receive(bus::kAbsenceWaitUs));
    EXPECT_TRUE(velocity.calls.empty());
}

}  // namespace
