// Receiving on a real SocketCAN stack: kernel time stamps, every catalogue message decoded as the
// codec decodes it, the fallback for strangers, error frames turned into a bus status, and a burst
// from cangen with the kernel's drops reported.
#include <linux/can/error.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "can1_reflection.hpp"
#include "channel_bus_support.hpp"

namespace {

using namespace std::chrono_literals;

using canlib::Channel;
using canlib::channel::BusState;
using canlib::channel::BusStatus;
using canlib::channel::ReceivedFrame;
using channel_test::kBus;
using channel_test::sent_by;
namespace decoded = canlib::frame::decoded::can1;
using Clock = std::chrono::system_clock;

class TimeStamps : public ::testing::TestWithParam<canlib::channel::Timestamps> {};

TEST_P(TimeStamps, AreMonotoneWithinABatchAndNearTheSendingTime)
{
    Channel::Options options;
    options.timestamps = GetParam();
    Channel channel = channel_test::open_channel(kBus, options);
    bus::Station sender(kBus);
    constexpr int kFrames = 5;
    const auto before = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        sender.send(0x776, {static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0});
    }
    const auto after = Clock::now();
    // Everything is queued by now (the station's writes pass the frames to every socket at once),
    // so one batch takes them all.
    const auto result = channel.receive_batch(channel_test::kArrivalLimitUs);
    ASSERT_TRUE(result.status) << result.status.message();
    ASSERT_EQ(result.count, static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        const ReceivedFrame& frame = result.frames[i];
        EXPECT_EQ(frame.frame.data[0], i);
        EXPECT_GE(frame.time, before - 2ms) << "frame " << i;
        EXPECT_LE(frame.time, after + 2ms) << "frame " << i;
        if (i > 0) {
            EXPECT_GE(frame.time, result.frames[i - 1].time) << "frame " << i;
        }
        EXPECT_EQ(frame.hardware_time.count(), 0) << "vcan has no clock of its own";
    }
}

// SO_TIMESTAMPNS, and SO_TIMESTAMPING with its software stamp where the interface has no clock.
INSTANTIATE_TEST_SUITE_P(ChannelReceive, TimeStamps,
                         ::testing::Values(canlib::channel::Timestamps::software, canlib::channel::Timestamps::hardware));

// A payload of `length` bytes that differs from message to message and sets high bits.
std::vector<std::uint8_t> payload_for(std::size_t message, std::size_t length)
{
    std::vector<std::uint8_t> payload(length);
    for (std::size_t byte = 0; byte < length; ++byte) {
        payload[byte] = static_cast<std::uint8_t>(0x9D * (message + 1) + 0x37 * byte);
    }
    return payload;
}

// Per message: the raw and decoded records its handler got, compared with the codec's own.
class EveryMessage {
public:
    explicit EveryMessage(Channel& channel)
    {
#define CHANNEL_TEST_LISTEN(message, identifier, length)                                                          \
    channel.on<decoded::message##_t>([this](const ReceivedFrame& frame, const can1_##message##_t& raw,             \
                                            const decoded::message##_t& record) {                                \
        can1_##message##_t expected_raw;                                                                         \
        can1_##message##_init(&expected_raw);                                                                    \
        can1_##message##_unpack(&expected_raw, frame.frame.data, frame.frame.can_dlc);                           \
        const decoded::message##_t expected = canlib::decode::can1::message(expected_raw);                       \
        checked[#message] = frame.frame.can_id == (identifier) &&                                                \
                            std::memcmp(&raw, &expected_raw, sizeof raw) == 0 &&                                 \
                            std::memcmp(&record, &expected, sizeof record) == 0;                                 \
    });
        CAN1_CHANNEL_MESSAGES(CHANNEL_TEST_LISTEN)
#undef CHANNEL_TEST_LISTEN
    }
    std::map<std::string, bool> checked;
};

TEST(ChannelReceive, EveryMessageReachesItsHandlerDecodedAsTheCodecDecodesIt)
{
    Channel::Options options;
    options.receive_buffer_bytes = 1 << 20;
    Channel channel = channel_test::open_channel(kBus, options);
    EveryMessage listener(channel);
    std::vector<std::string> others;
    channel.on_other([&](const ReceivedFrame& frame) { others.push_back(std::to_string(frame.frame.can_id)); });

    bus::Station sender(kBus);
    const auto& messages = canlib::reflection::can1::messages;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        sender.send(messages[i].frame_id, payload_for(i, messages[i].length));
    }
    std::size_t dispatched = 0;
    for (std::size_t received = 0; received < messages.size();) {
        const auto result = channel.receive(channel_test::kArrivalLimitUs);
        ASSERT_TRUE(result.status) << result.status.message();
        ASSERT_GT(result.count, 0u) << "after " << received << " frames";
        received += result.count;
    }
    for (const auto& message : messages) {
        const auto found = listener.checked.find(message.name);
        ASSERT_NE(found, listener.checked.end()) << message.name << " never reached its handler";
        EXPECT_TRUE(found->second) << message.name << ": records differ from the codec's";
        ++dispatched;
    }
    EXPECT_EQ(dispatched, messages.size());
    EXPECT_TRUE(others.empty());
}

TEST(ChannelReceive, StrangersReachOnlyTheFallbackAndErrorFramesOnlyTheBusStatus)
{
    Channel channel = channel_test::open_channel(kBus);
    int velocity_calls = 0;
    channel.on<decoded::inverter_velocity_t>([&](const ReceivedFrame&, const auto&, const auto&) { ++velocity_calls; });
    std::vector<canid_t> others;
    channel.on_other([&](const ReceivedFrame& frame) { others.push_back(frame.frame.can_id); });
    int bus_calls = 0;
    channel.on_bus_status([&](const BusStatus&) { ++bus_calls; });

    // can-utils as the stranger's station.
    for (const char* frame : {"7FF#00", "602#0011", "00000776#DC0500003CF6FFFF", "776#R"}) {
        bus::cansend(kBus, frame);
    }
    bus::cansend(kBus, "776#E803000018FCFFFF");
    const auto frames = channel_test::receive_frames(channel, 5);
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(channel.dispatch(frames.data(), frames.size()), 1u);
    EXPECT_EQ(velocity_calls, 1);
    const std::vector<canid_t> expected = {0x7FF, 0x602, 0x776 | CAN_EFF_FLAG, 0x776 | CAN_RTR_FLAG};
    EXPECT_EQ(others, expected);
    EXPECT_EQ(bus_calls, 0);
}

TEST(ChannelReceive, ErrorFramesOnTheBusDriveTheBusStatus)
{
    Channel channel = channel_test::open_channel(kBus);
    std::vector<BusStatus> changes;
    channel.on_bus_status([&](const BusStatus& status) { changes.push_back(status); });
    std::vector<canid_t> others;
    channel.on_other([&](const ReceivedFrame& frame) { others.push_back(frame.frame.can_id); });

    // What a controller driver reports on its way to bus-off and back, injected as error frames.
    bus::Station injector(kBus);
    const canid_t counters = CAN_ERR_FLAG | CAN_ERR_CRTL | CAN_ERR_CNT;
    injector.send(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 97, 12});
    injector.send(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 97, 12});  // nothing new: no call
    injector.send(counters, {0, CAN_ERR_CRTL_TX_PASSIVE, 0, 0, 0, 0, 130, 12});
    injector.send(CAN_ERR_FLAG | CAN_ERR_BUSOFF, {0, 0, 0, 0, 0, 0, 0, 0});
    injector.send(CAN_ERR_FLAG | CAN_ERR_RESTARTED, {0, 0, 0, 0, 0, 0, 0, 0});
    // A controller that could not keep up (an SJA1000 overrun) lost frames the socket never saw.
    injector.send(CAN_ERR_FLAG | CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW, 0, 0, 0, 0, 0, 0});
    const auto frames = channel_test::receive_frames(channel, 6);
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(channel.controller_overflows_total(), 1u);
    channel.dispatch(frames.data(), frames.size());

    ASSERT_EQ(changes.size(), 5u);
    EXPECT_EQ(changes[0].state, BusState::error_warning);
    EXPECT_TRUE(changes[0].counters_known);
    EXPECT_EQ(changes[0].tx_errors, 97);
    EXPECT_EQ(changes[0].rx_errors, 12);
    EXPECT_EQ(changes[1].state, BusState::error_passive);
    EXPECT_EQ(changes[1].tx_errors, 130);
    EXPECT_EQ(changes[2].state, BusState::bus_off);
    EXPECT_EQ(changes[3].state, BusState::error_active);
    EXPECT_TRUE(changes[3].restarted);
    EXPECT_EQ(changes[4].controller_overflows, 1u);
    EXPECT_EQ(changes[4].state, BusState::error_active);
    EXPECT_EQ(channel.bus_status().state, BusState::error_active);
    EXPECT_TRUE(others.empty());
}

struct Burst {
    std::vector<std::uint8_t> first_bytes;  // data[0] of every frame received, in order
    std::uint64_t dropped = 0;
    std::uint64_t sent = 0;
    int handler_calls = 0;
    bool handler_in_order = true;
};

// cangen sends `frames` inverter_velocity frames at full speed while the channel does not read
// (a paused reader); then the channel drains its queue and dispatches everything.
Burst burst_into(Channel& channel, int frames)
{
    Burst burst;
    int expected_next = 0;
    channel.on<decoded::inverter_velocity_t>([&](const ReceivedFrame& frame, const can1_inverter_velocity_t&,
                                                 const decoded::inverter_velocity_t&) {
        burst.handler_in_order = burst.handler_in_order && frame.frame.data[0] == (expected_next & 0xFF);
        expected_next = frame.frame.data[0] + 1;
        ++burst.handler_calls;
    });
    const std::uint64_t sent_before = sent_by(kBus);
    // -D i: the payload counts up by one per frame, so order and gaps show in data[0].
    channel_test::run({"cangen", kBus, "-I", "776", "-L", "8", "-D", "i", "-g", "0", "-n", std::to_string(frames)});
    burst.sent = sent_by(kBus) - sent_before;
    for (;;) {
        const auto result = channel.receive(200'000);
        if (!result.status) {
            throw std::runtime_error(result.status.message());
        }
        burst.dropped += result.dropped;
        for (std::size_t i = 0; i < result.count; ++i) {
            burst.first_bytes.push_back(result.frames[i].frame.data[0]);
        }
        if (result.count == 0) {
            return burst;  // a quiet wait: the queue is empty and the last drops are counted
        }
    }
}

constexpr int kBurstFrames = 10'000;

TEST(ChannelReceive, BurstWithTheDefaultBufferReportsEveryDroppedFrame)
{
    Channel channel = channel_test::open_channel(kBus);
    const Burst burst = burst_into(channel, kBurstFrames);
    EXPECT_EQ(burst.sent, static_cast<std::uint64_t>(kBurstFrames));
    EXPECT_GT(burst.dropped, 0u) << "the default buffer held the whole burst: the test shows nothing";
    EXPECT_EQ(burst.first_bytes.size() + burst.dropped, burst.sent);
    EXPECT_EQ(channel.dropped_total(), burst.dropped);
}

TEST(ChannelReceive, BurstWithALargeBufferLosesNothingAndKeepsTheOrder)
{
    Channel::Options options;
    options.receive_buffer_bytes = 64 << 20;
    Channel channel = channel_test::open_channel(kBus, options);
    const Burst burst = burst_into(channel, kBurstFrames);
    EXPECT_EQ(burst.sent, static_cast<std::uint64_t>(kBurstFrames));
    EXPECT_EQ(burst.dropped, 0u);
    ASSERT_EQ(burst.first_bytes.size(), static_cast<std::size_t>(kBurstFrames));
    for (std::size_t i = 0; i < burst.first_bytes.size(); ++i) {
        ASSERT_EQ(burst.first_bytes[i], static_cast<std::uint8_t>(burst.first_bytes[0] + i)) << "frame " << i;
    }
    EXPECT_EQ(burst.handler_calls, kBurstFrames);
    EXPECT_TRUE(burst.handler_in_order);
}

}  // namespace
