// transmit on a real SocketCAN bus: what candump and a plain raw socket see of the frames it sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bus_support.hpp"
#include "can1_typed.hpp"

namespace decoded = canlib::frame::decoded::can1;

namespace {

// One row of the table. The sending step is a function because each row may use a different record
// type; id and payload are the frame that must result, and name labels a failure through
// SCOPED_TRACE.
struct SentMessage {
    const char* name;
    std::function<void(canlib::Transceiver&)> transmit;
    canid_t id;
    std::vector<std::uint8_t> payload;
};

decoded::stw_param_set_t stw_param_set_record(double multiplexer)
{
    // Every multiplexed value set, so that a value the multiplexer does not select would show.
    decoded::stw_param_set_t record;
    record.stw_param_set = multiplexer;
    // 1515870810 is 0x5A5A5A5A, so a value packed although the multiplexer does not select it
    // would show as 5A bytes where the table expects zeros.
    record.stw_param_tc_slipref = record.stw_param_tc_mumax = record.stw_param_tc_i = 1515870810.0;
    record.stw_param_tlim = record.stw_param_tc_p = record.stw_param_reku = 1515870810.0;
    record.stw_param_tc_on = record.stw_param_tv_on = record.stw_param_discipline = 1515870810.0;
    record.stw_param_slim = 1515870810.0;
    record.stw_param_plim = 287454020.0;  // 0x11223344
    return record;
}

// Long and short frames alternate, so that each frame follows one with more payload.
const std::vector<SentMessage>& sent_messages()
{
    // Built on the first call and shared afterwards. The order of the rows matters: the candump
    // check pairs the frame at a position with the row at the same position.
    static const std::vector<SentMessage> messages = {
        {"inverter_velocity, little-endian signed 32-bit",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::inverter_velocity_t{1.5, -2.5}); },
         0x776, {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}},
        {"laptop_sdo_node, one byte",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::laptop_sdo_node_t{2.0}); },
         0x730, {0x02}},
        {"ams_status, big-endian fields among little-endian ones",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::ams_status_t{1.0, 1.0, 87.0, 3.456, 35.0, 5.0, 1.0}); },
         0x00A, {0x81, 0x57, 0x0D, 0x80, 0x02, 0x30, 0x85, 0x00}},
        {"ams_error, two signed bytes",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::ams_error_t{-5.0, 7.0}); },
         0x00C, {0xFB, 0x07}},
        {"vxcu_wheelspeed, 12-bit fields across bytes",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::vxcu_wheelspeed_t{14.55, -0.1, 12.5, -102.4, 48879.0}); },
         0x104, {0x23, 0xE1, 0xFF, 0xFA, 0x00, 0x80, 0xEF, 0xBE}},
        {"stw_param_set, multiplexer 2 selects stw_param_plim",
         [](canlib::Transceiver& bus) { bus.transmit(stw_param_set_record(2.0)); },
         0x402, {0x02, 0x00, 0x44, 0x33, 0x22, 0x11}},
        {"stw_param_set, multiplexer 11 selects nothing",
         [](canlib::Transceiver& bus) { bus.transmit(stw_param_set_record(11.0)); },
         0x402, {0x0B, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"shunt_current, big-endian signed 32-bit",
         [](canlib::Transceiver& bus) { bus.transmit(decoded::shunt_current_t{-0.002}); },
         0x521, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"ams_slave0_status, big-endian signed 12-bit",
         [](canlib::Transceiver& bus) {
             decoded::ams_slave0_status_t record;
             // -0.1875 divided by 0.0625 is -3, 0xFFD in 12 bits, which gives the last two bytes
             // 0F FD. The fields not set here must come out as zero bytes.
             record.ams_slave_status_max_temp = -0.1875;
             bus.transmit(record);
         },
         0x080, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xFD}},
    };
    return messages;
}

// Turns bytes into text so that a failed comparison prints both payloads readably: FB 07 for two
// bytes, with a space after each, the last included.
std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // Two digits, the space and the terminating null fill the four characters exactly.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", byte);
        text += digits;
    }
    return text;
}

// The whole 16-byte record as another station receives it: identifier word, length, payload, and
// zero in every byte past the length (the kernel passes those bytes on as the sender wrote them).
void expect_record(const can_frame& frame, canid_t id, const std::vector<std::uint8_t>& payload)
{
    // The identifier word also holds the extended and remote flags in its top bits, so equality
    // with a plain identifier rules out both.
    EXPECT_EQ(frame.can_id, id);
    // A wrong length ends this helper, since the steps below use the two lengths as one; the
    // calling test goes on.
    ASSERT_EQ(frame.can_dlc, payload.size());
    const std::vector<std::uint8_t> carried(frame.data, frame.data + frame.can_dlc);
    EXPECT_EQ(hex(carried), hex(payload));
    // For a payload of two bytes this checks data[2] to data[7]; for a full eight it checks
    // nothing.
    for (std::size_t at = payload.size(); at < sizeof frame.data; ++at) {
        EXPECT_EQ(frame.data[at], 0) << "payload byte " << at << " past the length";
    }
    // These three bytes lie between the length and the payload in the record.
    EXPECT_EQ(frame.__pad, 0);
    EXPECT_EQ(frame.__res0, 0);
    EXPECT_EQ(frame.len8_dlc, 0);
}

// The two observers complement each other: the raw socket shows the whole record with its padding,
// candump gives an independent reading of format, identifier and data.
TEST(Transmit, FramesOnTheBusAsCandumpAndARawSocketSeeThem)
{
    bus::BusTransceiver sender(bus::kBus, bus::pass_everything());
    bus::Candump candump(bus::kBus);
    bus::Station station(bus::kBus);  // after candump's start, so that it sees none of its sync frames

    for (const SentMessage& message : sent_messages()) {
        SCOPED_TRACE(message.name);
        message.transmit(sender);
        // Each frame is collected before the next is sent, so a missing or additional frame shows
        // up at the row where it happens.
        const auto frame = station.next();
        ASSERT_TRUE(frame) << "nothing arrived";
        expect_record(*frame, message.id, message.payload);
    }

    // Called only after the last transmit, because the marker it sends ends the recording.
    const std::vector<bus::DumpedFrame> dumped = candump.frames_until_marker();
    // Asserted because the loop uses a position in dumped as an index into the table.
    ASSERT_EQ(dumped.size(), sent_messages().size());
    for (std::size_t at = 0; at < dumped.size(); ++at) {
        const SentMessage& message = sent_messages()[at];
        SCOPED_TRACE(message.name);
        EXPECT_EQ(dumped[at].id, message.id);
        EXPECT_FALSE(dumped[at].extended);
        EXPECT_FALSE(dumped[at].remote);
        EXPECT_EQ(hex(dumped[at].data), hex(message.payload));
    }
}

TEST(Transmit, SecondFrameCarriesNothingOfTheFirst)
{
    bus::BusTransceiver sender(bus::kBus, bus::pass_everything());
    bus::Station station(bus::kBus);

    // Four times 65535 fills all eight bytes with FF, the pattern that would stand out if the next
    // frame reused them.
    sender.transmit(decoded::inverter_errors_warnings_t{65535.0, 65535.0, 65535.0, 65535.0});
    const auto full = station.next();
    ASSERT_TRUE(full);
    expect_record(*full, 0x780, std::vector<std::uint8_t>(8, 0xFF));

    sender.transmit(decoded::ams_in_t{1.0, 0.0, 0.0});
    const auto short_one = station.next();
    ASSERT_TRUE(short_one);
    // One byte of payload, so expect_record also demands zero in data[1] to data[7], where the
    // first frame had FF.
    expect_record(*short_one, 0x00B, {0x01});
}

TEST(Transmit, AnotherTransceiverOnTheBusReceivesTheRecordBack)
{
    bus::BusTransceiver sender(bus::kBus, bus::pass_everything());
    // Opened before the transmit so that the frame is queued for it; SocketCAN loops a sent frame
    // back to the other sockets on the interface.
    bus::BusTransceiver receiver(bus::kBus, {bus::pass_only(0x402)});
    bus::Listener heard(canlib::callback::can1::stw_param_set);

    sender.transmit(stw_param_set_record(2.0));
    ASSERT_TRUE(receiver.receive(bus::kArrivalLimitUs));
    ASSERT_EQ(heard.calls.size(), 1u);
    EXPECT_EQ(heard.calls[0].raw.stw_param_set, 2u);
    EXPECT_EQ(heard.calls[0].raw.stw_param_plim, 287454020u);
    // The factor is 1, and a double holds every 32-bit integer exactly, so the value survives
    // packing and decoding unchanged.
    EXPECT_EQ(heard.calls[0].decoded.stw_param_plim, 287454020.0);
    // Not carried by the frame: the receiver's record holds zero there, not the sender's values.
    EXPECT_EQ(heard.calls[0].raw.stw_param_slim, 0u);
    EXPECT_EQ(heard.calls[0].decoded.stw_param_tc_slipref, 0.0);
}

}  // namespace
