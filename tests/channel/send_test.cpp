// Sending on a real SocketCAN stack: every message's frame as the core transceiver builds it, seen by
// candump; a queue that fills (tbf) ending in reported failures, never in silent drops; senders on
// several threads while another thread receives; nothing allocated per frame.
#include <thread>

#include "allocation_counter.hpp"
#include "can1_reflection.hpp"
#include "channel_bus_support.hpp"
#include "transceiver.hpp"

namespace {

using namespace std::chrono_literals;

using canlib::Channel;
using canlib::channel::InterfaceState;
using canlib::channel::Operation;
using canlib::channel::ReceivedFrame;
using canlib::channel::Status;
using channel_test::kBus;
using channel_test::kSpareBus;
namespace decoded = canlib::frame::decoded::can1;

// A decoded record of the message with non-zero values: its codec's decode of a busy payload.
template <typename Binding>
typename Binding::decoded_type busy_record()
{
    can_frame frame{};
    frame.can_dlc = Binding::length;
    for (std::uint8_t byte = 0; byte < 8; ++byte) {
        // The identifier is mixed in so that messages get different bytes: for 0x776, byte 0 is
        // 0xA5 ^ 0x76 = 0xD3 and byte 1 is 0xA5 ^ 0x1B ^ 0x76 = 0xC8. The cast drops the
        // identifier's upper bits.
        frame.data[byte] = static_cast<std::uint8_t>(0xA5 ^ (byte * 0x1B) ^ Binding::frame_id);
    }
    typename Binding::raw_type raw;
    typename Binding::decoded_type record;
    Binding::unpack(frame, raw, record);
    return record;
}

bool same_frame(const can_frame& left, const can_frame& right)
{
    // All eight data bytes are compared, also those past can_dlc, so frames that differ only in
    // their padding count as different.
    return left.can_id == right.can_id && left.can_dlc == right.can_dlc &&
           std::memcmp(left.data, right.data, sizeof left.data) == 0;
}

// Each record goes out twice, first through the channel and then through the core transceiver, so
// the witness reads pairs that must be equal.
TEST(ChannelSend, EveryMessageGoesOutAsTheCoreTransceiverSendsIt)
{
    Channel channel = channel_test::open_channel(kBus);
    canlib::Transceiver reference(kBus, {});
    bus::Candump candump(kBus);  // first: its sync frames are not for the witness
    bus::Station witness(kBus);
    std::size_t messages = 0;
    bool all_sent = true;
// send() stands to the left of && so that it runs even after an earlier failure. With the operands
// swapped, one failure would skip the channel's later sends and put the pairs out of step.
#define CHANNEL_TEST_SEND(message, identifier, length)                                      \
    {                                                                                       \
        const auto record = busy_record<canlib::channel::Message<decoded::message##_t>>(); \
        all_sent = channel.send(record) && all_sent;                                        \
        reference.transmit(record);                                                         \
        ++messages;                                                                         \
    }
    CAN1_CHANNEL_MESSAGES(CHANNEL_TEST_SEND)
#undef CHANNEL_TEST_SEND
    EXPECT_TRUE(all_sent);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < messages; ++i) {
        const auto ours = witness.next();
        const auto core = witness.next();
        // A missing frame ends the test, because later reads would then pair frames of different
        // messages. A mere difference is counted and the loop goes on.
        ASSERT_TRUE(ours && core) << "message " << i << " missing";
        if (!same_frame(*ours, *core)) {
            ++differing;
            ADD_FAILURE() << "message " << i << " (0x" << std::hex << core->can_id << ") differs";
        }
    }
    EXPECT_EQ(differing, 0u);
    // candump, which no one here wrote, saw the channel's frames as standard data frames.
    const auto dumped = candump.frames_until_marker();
    ASSERT_EQ(dumped.size(), 2 * messages);
    // The channel sends before the reference, so the first dumped frame is the channel's own.
    EXPECT_EQ(dumped[0].id, 0x776u);
    EXPECT_FALSE(dumped[0].extended);
    EXPECT_EQ(dumped[0].data.size(), 8u);
}

TEST(ChannelSend, AFullQueueEndsInReportedFailuresNeverInSilentDrops)
{
    // vcan ignores txqueuelen; a slow tbf queueing discipline fills after a few frames.
    channel_test::run({"tc", "qdisc", "add", "dev", kSpareBus, "root", "tbf", "rate", "20kbit", "burst", "160",
                       "limit", "160"});
    Channel channel = channel_test::open_channel(kSpareBus);
    bus::Station witness(kSpareBus);
    int accepted = 0;
    int refused = 0;
    int other_failures = 0;
    // The limit of 160 bytes holds ten 16-byte can_frame records, and 20 kbit/s lets one out about
    // every 6.4 ms, so a hundred sends in a tight loop outrun the queue.
    for (int i = 0; i < 100; ++i) {
        const auto status = channel.send(can_frame{0x100, 1, 0, 0, 0, {static_cast<std::uint8_t>(i)}});
        if (status) {
            ++accepted;
        } else if (status.code() == std::errc::no_buffer_space) {
            ++refused;
            EXPECT_EQ(status.operation(), canlib::channel::Operation::send);
            EXPECT_STREQ(status.interface_name(), kSpareBus.c_str());
        } else {
            ++other_failures;
            ADD_FAILURE() << status.message();
        }
    }
    EXPECT_GT(refused, 0) << "the queue never filled: the test shows nothing";
    EXPECT_EQ(other_failures, 0);
    // Every frame reported as sent is on the bus.
    int seen = 0;
    // One second without a frame ends the count. A full queue of 160 bytes drains in about 64 ms,
    // so the pause cannot be mistaken for the gap between two queued frames.
    while (witness.next(1s)) {
        ++seen;
    }
    // Equality checks both directions: fewer frames would be a silent drop, more would mean that a
    // frame reported as refused went out anyway.
    EXPECT_EQ(seen, accepted);

    // With time to wait, a send into the full queue waits for room and succeeds.
    for (int i = 0; i < 20; ++i) {
        // The results are ignored on purpose: this loop only fills the queue, and refusals are
        // expected once it is full.
        channel.send(can_frame{0x101, 1, 0, 0, 0, {0}});
    }
    EXPECT_TRUE(channel.send(can_frame{0x102, 1, 0, 0, 0, {0}}, 3'000'000));
    // The next test opens the same interface, so the slow queue must be gone by then.
    channel_test::run({"tc", "qdisc", "del", "dev", kSpareBus, "root"});
}

TEST(ChannelSend, AFrameTheKernelRefusesIsReportedWithItsReasonAndTheInterfaceStaysUp)
{
    Channel channel = channel_test::open_channel(kSpareBus);
    const Status refused = channel.send(can_frame{0x7F5, 9, 0, 0, 0, {}});  // a classic frame holds at most 8
    EXPECT_EQ(refused.error_number(), EINVAL) << refused.message();
    EXPECT_EQ(refused.operation(), Operation::send);
    // A refusal that concerns one frame must not be taken for the loss of the interface.
    EXPECT_EQ(channel.interface_state(), InterfaceState::up);
}

TEST(ChannelSend, SeveralThreadsSendWhileAnotherReceives)
{
    Channel::Options options;
    options.receive_own = true;  // the same channel receives what its threads send
    options.receive_buffer_bytes = 4 << 20;
    Channel channel = channel_test::open_channel(kBus, options);
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 50;

    // Sized before the thread starts and then written by the receiver thread alone, as is
    // corrupted. The main thread reads both only after the join, so neither needs a lock.
    std::vector<std::vector<int>> received(kThreads);
    int corrupted = 0;
    std::thread receiver([&] {
        int total = 0;
        // Bounds the loop if frames are lost, so that the test fails at the comparison below and
        // does not hang.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (total < kThreads * kFramesEach && std::chrono::steady_clock::now() < deadline) {
            const auto result = channel.receive_batch(100'000);
            for (std::size_t i = 0; i < result.count; ++i) {
                const can_frame& frame = result.frames[i].frame;
                // The subtraction is unsigned: an identifier below 0x200 wraps, and the cast turns
                // it into a negative number, which the next check rejects (0x1FF gives -1).
                const int sender = static_cast<int>(frame.can_id - 0x200);
                // The sender's number is in both the identifier and data[1], and the counter in
                // both data[0] and data[7], so a record mixed from two senders' frames shows up.
                if (sender < 0 || sender >= kThreads || frame.can_dlc != 8 || frame.data[1] != 0xC0 + sender ||
                    frame.data[7] != frame.data[0]) {
                    ++corrupted;
                    continue;
                }
                received[static_cast<std::size_t>(sender)].push_back(frame.data[0]);
                ++total;
            }
        }
    });
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int sender = 0; sender < kThreads; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kFramesEach; ++i) {
                const auto byte = static_cast<std::uint8_t>(i);
                // Sender 2's frame 7 has identifier 0x202 and payload 07 C2 00 00 00 00 00 07.
                const can_frame frame{static_cast<canid_t>(0x200 + sender), 8, 0, 0, 0,
                                      {byte, static_cast<std::uint8_t>(0xC0 + sender), 0, 0, 0, 0, 0, byte}};
                if (!channel.send(frame, 1'000'000)) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    receiver.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(corrupted, 0);
    for (int sender = 0; sender < kThreads; ++sender) {
        std::vector<int> in_order(kFramesEach);
        for (int i = 0; i < kFramesEach; ++i) {
            in_order[static_cast<std::size_t>(i)] = i;
        }
        // Only the order within one sender is checked, 0 to 49 without gaps or repeats. How the
        // senders interleave is left open.
        EXPECT_EQ(received[static_cast<std::size_t>(sender)], in_order) << "sender " << sender;
    }
}

TEST(ChannelSend, SendingAndReceivingEveryMessageAllocatesNothing)
{
    Channel::Options options;
    options.receive_own = true;
    options.receive_buffer_bytes = 1 << 20;
    Channel channel = channel_test::open_channel(kBus, options);
    std::size_t handled = 0;
#define CHANNEL_TEST_HANDLE(message, identifier, length) \
    channel.on<decoded::message##_t>([&](const ReceivedFrame&, const auto&, const auto&) { ++handled; });
    // Handlers are set before the counting starts, since storing a callable may allocate.
    CAN1_CHANNEL_MESSAGES(CHANNEL_TEST_HANDLE)
#undef CHANNEL_TEST_HANDLE
    channel.on_other([](const ReceivedFrame&) {});
    // Brings the process-wide callbacks into the measured path as well.
    channel.use_process_callbacks(true);
    canlib::callback::can1::inverter_velocity = [](can1_inverter_velocity_t, decoded::inverter_velocity_t) {};

    std::size_t sent = 0;
    std::size_t allocations = 0;
    {
        channel_test::CountedAllocations counted;
#define CHANNEL_TEST_SEND(message, identifier, length)                                       \
    if (channel.send(busy_record<canlib::channel::Message<decoded::message##_t>>(), 1'000'000)) { \
        ++sent;                                                                              \
    }
        CAN1_CHANNEL_MESSAGES(CHANNEL_TEST_SEND)
#undef CHANNEL_TEST_SEND
        for (int quiet = 0; handled < sent && quiet < 50;) {
            const auto result = channel.receive(100'000);
            quiet = result.count == 0 ? quiet + 1 : 0;
        }
        // Read inside the scope and checked after it, so that the test framework's own work stays
        // out of the count.
        allocations = counted.count();
    }
    // The callback is process-wide and would otherwise stay set for tests that run later in this
    // process.
    canlib::callback::can1::inverter_velocity = nullptr;
    EXPECT_EQ(sent, canlib::channel::message_count);
    EXPECT_EQ(handled, canlib::channel::message_count);
    EXPECT_EQ(allocations, 0u);
}

}  // namespace
