// canlib::Channel where no bus is needed: batches, time stamps, handlers and the process-wide
// callbacks fed through a socketpair; waits and their bounds; statuses; error frames to bus status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/can/error.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "allocation_counter.hpp"
#include "channel.hpp"
#include "socket_pair_channel.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::Channel;
using canlib::channel::BusState;
using canlib::channel::BusStatus;
using canlib::channel::Operation;
using canlib::channel::ReceivedFrame;
using canlib::channel::Status;
namespace decoded = canlib::frame::decoded::can1;
namespace callback = canlib::callback::can1;
using Steady = std::chrono::steady_clock;

// A channel with the default options on one end of a datagram socket pair.
class FedChannel : public channel_test::SocketPairChannel {
protected:
    // Runs before each test. A test that needs other options calls open_with() again, which closes
    // the old feeder and adopts a fresh pair.
    void SetUp() override { open_with({}); }
};

TEST_F(FedChannel, BatchesTakeWhatIsQueuedInOrderUpToTheBatchSizeWithTimeStamps)
{
    Channel::Options options;
    options.batch_size = 8;
    open_with(options);
    const auto before = std::chrono::system_clock::now();
    // Eleven frames against a batch size of 8: the calls below take 8, then 2 into the caller's
    // array, then the last 1, then 0.
    for (std::uint8_t i = 0; i < 11; ++i) {
        feed(0x700, {i});
    }
    const auto after = std::chrono::system_clock::now();

    // A time-out of 0 is enough, because the writes in feed() have returned and the frames are
    // already queued.
    const auto first = channel_.receive_batch(0);
    ASSERT_TRUE(first.status) << first.status.message();
    ASSERT_EQ(first.count, 8u);
    for (std::size_t i = 0; i < first.count; ++i) {
        EXPECT_EQ(first.frames[i].frame.data[0], i);
        EXPECT_GE(first.frames[i].time, before);
        EXPECT_LE(first.frames[i].time, after);
    }
    // The caller's storage, smaller than the batch.
    ReceivedFrame mine[2];
    const auto second = channel_.receive_batch(mine, 2, 0);
    ASSERT_EQ(second.count, 2u);
    // The result points at the caller's array and not at a copy, so it is valid only as long as
    // that array is.
    EXPECT_EQ(second.frames, mine);
    EXPECT_EQ(mine[0].frame.data[0], 8);
    EXPECT_EQ(mine[1].frame.data[0], 9);
    EXPECT_EQ(channel_.receive_batch(0).count, 1u);
    EXPECT_EQ(channel_.receive_batch(0).count, 0u);
}

TEST_F(FedChannel, CallersStorageLargerThanTheBatchTakesNoMoreThanTheBatch)
{
    Channel::Options options;
    options.batch_size = 4;
    open_with(options);
    for (std::uint8_t i = 0; i < 10; ++i) {
        feed(0x700, {i});
    }
    ReceivedFrame mine[16];
    const auto first = channel_.receive_batch(mine, 16, 0);
    ASSERT_TRUE(first.status) << first.status.message();
    // The smaller of the two limits counts: room for 16 but a batch size of 4 gives 4 frames. The
    // ten frames leave as 4, 4, 0 and 2.
    ASSERT_EQ(first.count, 4u);
    EXPECT_EQ(mine[3].frame.data[0], 3);
    EXPECT_EQ(channel_.receive_batch(mine, 16, 0).count, 4u);
    // Storage for no frame takes none, leaves the queue alone and does not wait.
    const auto started = Steady::now();
    EXPECT_EQ(channel_.receive_batch(mine, 0, 5'000'000).count, 0u);
    EXPECT_LT(Steady::now() - started, 5s) << "waited out the whole time-out";
    // The two frames left over prove that the call with no room took nothing from the queue.
    EXPECT_EQ(channel_.receive_batch(mine, 16, 0).count, 2u);
}

TEST_F(FedChannel, DatagramsThatAreNotOneFrameRecordAreCountedAndSkipped)
{
    // Eight bytes are half a can_frame record. On a little-endian machine the first two would read
    // as identifier 0x776, but the size alone must be enough to reject the datagram.
    const std::uint8_t short_record[8] = {0x76, 0x07};
    ASSERT_EQ(::write(feeder_, short_record, sizeof short_record), 8);
    feed(0x701, {1});
    const auto result = channel_.receive_batch(0);
    EXPECT_EQ(result.malformed, 1u);
    // A skipped datagram is counted in malformed and not in count, and it leaves no gap: the good
    // frame is at index 0.
    ASSERT_EQ(result.count, 1u);
    EXPECT_EQ(result.frames[0].frame.can_id, 0x701u);
}

TEST_F(FedChannel, HandlersGetTheirMessageTheRestGoesToTheFallbackAndProcessCallbacksOnlyOnRequest)
{
    std::vector<double> velocities;
    std::vector<std::uint8_t> lengths;
    channel_.on<decoded::inverter_velocity_t>(
        [&](const ReceivedFrame& frame, const can1_inverter_velocity_t& raw, const decoded::inverter_velocity_t& record) {
            // The bytes DC 05 00 00 are little-endian 0x05DC = 1500, which the decoded record
            // gives as 1.5.
            EXPECT_EQ(raw.inverter_1_velocity, 1500);
            velocities.push_back(record.inverter_1_velocity);
            lengths.push_back(frame.frame.can_dlc);
        });
    std::vector<canid_t> others;
    channel_.on_other([&](const ReceivedFrame& frame) { others.push_back(frame.frame.can_id); });
    std::vector<int> process_calls;  // raw inverter_1_velocity, by value
    // This callback and the next one capture locals of the test by reference, so both must be
    // reset before the test returns.
    callback::inverter_velocity = [&](can1_inverter_velocity_t raw, decoded::inverter_velocity_t) {
        process_calls.push_back(raw.inverter_1_velocity);
    };
    int status_calls = 0;
    callback::ams_status = [&](can1_ams_status_t, decoded::ams_status_t) { ++status_calls; };

    feed(0x776, {0xDC, 0x05, 0, 0, 0x3C, 0xF6, 0xFF, 0xFF});
    // The same number as the catalogue message but in the extended format, so it is a different
    // identifier and belongs to the fallback.
    feed(0x776 | CAN_EFF_FLAG, {0xDC, 0x05});
    // A catalogue message without a handler is not a stranger: it must not reach the fallback, and
    // with process callbacks off nobody is told of it.
    feed(0x00A, {0x81, 0x57, 0x0D, 0x80, 0x02, 0x30, 0x85, 0x00});  // no channel handler
    channel_.receive(0);
    EXPECT_TRUE(process_calls.empty());
    EXPECT_EQ(status_calls, 0);

    channel_.use_process_callbacks(true);
    feed(0x776, {0xDC, 0x05, 0, 0});  // shorter than the message: nothing is unpacked
    feed(0x776, {0xDC, 0x05, 0, 0, 0x3C, 0xF6, 0xFF, 0xFF});
    feed(0x00A, {0x81, 0x57, 0x0D, 0x80, 0x02, 0x30, 0x85, 0x00});
    // Called after two velocity frames were queued but before they are dispatched. Handlers are
    // looked up at dispatch and not at arrival, so neither frame reaches the cleared one.
    channel_.clear_handler<decoded::inverter_velocity_t>();
    feed(0x776, {0xDC, 0x05, 0, 0, 0x3C, 0xF6, 0xFF, 0xFF});
    channel_.receive(0);
    callback::inverter_velocity = nullptr;
    callback::ams_status = nullptr;

    // Cleared before the second batch was dispatched: only the first batch's frame reached it.
    EXPECT_EQ(velocities, std::vector<double>{1.5});
    EXPECT_EQ(lengths, std::vector<std::uint8_t>{8});
    // Only the extended frame is here. The short 0x776 frame and the 0x00A frames count as
    // catalogue messages even where no channel handler takes them.
    EXPECT_EQ(others, std::vector<canid_t>{0x776 | CAN_EFF_FLAG});
    // Also after the channel's handler was cleared; the short frame's fields are 0.
    EXPECT_EQ(process_calls, (std::vector<int>{0, 1500, 1500}));
    // The 0x00A frame of the first batch is not made up for once the process callbacks are
    // switched on.
    EXPECT_EQ(status_calls, 1);
}

// What the fallback saw of one frame, kept in place so that recording allocates nothing.
struct FallbackFrame {
    canid_t id;
    bool is_fd;
    std::uint8_t length;
    std::uint8_t flags;
    // Shows that the payload arrived up to its end; 0 for an empty frame.
    std::uint8_t last_byte;
};

TEST_F(FedChannel, FdFramesArriveWholeWithTheirFlagsAndGoToTheFallbackEvenUnderACatalogueIdentifier)
{
    int typed = 0;
    channel_.on<decoded::inverter_velocity_t>(
        [&](const ReceivedFrame&, const can1_inverter_velocity_t&, const decoded::inverter_velocity_t&) { ++typed; });
    // The index wraps at 4, so unexpected extra frames cannot write past the array, while
    // other_count keeps counting and gives them away.
    FallbackFrame others[4] = {};
    std::size_t other_count = 0;
    channel_.on_other([&](const ReceivedFrame& frame) {
        // Identifier and length are read through the classic view for FD frames too. This relies
        // on can_frame and canfd_frame having both fields at the same offsets.
        const std::uint8_t length = frame.frame.len;
        others[other_count++ % 4] = {frame.frame.can_id, frame.is_fd, length, frame.fd_frame.flags,
                                     length > 0 ? frame.fd_frame.data[length - 1] : std::uint8_t{0}};
    });
    send_bytes(5, 0x11);  // skipped first, so the frames behind it move up in the batch
    feed_fd(0x776, CANFD_BRS | CANFD_ESI, 64, 0xA5);
    feed(0x776, {0xDC, 0x05, 0, 0, 0x3C, 0xF6, 0xFF, 0xFF});
    feed_fd(0x123 | CAN_EFF_FLAG, CANFD_BRS, 12, 0x5A);

    ReceivedFrame mine[8];
    std::size_t dispatched = 0;
    std::size_t allocations = 0;
    Channel::ReceiveResult result;
    {
        // Receiving and dispatching are measured together. The storage and the records kept by the
        // fallback are local arrays, so the test adds no allocation of its own.
        channel_test::CountedAllocations counted;
        result = channel_.receive_batch(mine, 8, 0);
        dispatched = channel_.dispatch(result.frames, result.count);
        allocations = counted.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(result.malformed, 1u);
    ASSERT_EQ(result.count, 3u);
    // The frames keep their order of arrival, FD, classic, FD, after the skipped datagram.
    EXPECT_TRUE(mine[0].is_fd);
    EXPECT_EQ(mine[0].fd_frame.len, 64);
    EXPECT_EQ(mine[0].fd_frame.data[63], 0xA5);
    // The time stamp has to move up together with its frame when a datagram before it is skipped.
    EXPECT_NE(mine[0].time.time_since_epoch().count(), 0);
    EXPECT_FALSE(mine[1].is_fd);
    EXPECT_EQ(mine[1].frame.can_dlc, 8);
    EXPECT_TRUE(mine[2].is_fd);
    EXPECT_NE(mine[2].time.time_since_epoch().count(), 0);

    // Only the classic 0x776 frame counts as dispatched; frames handed to the fallback are not
    // included in the number.
    EXPECT_EQ(dispatched, 1u);
    EXPECT_EQ(typed, 1);
    ASSERT_EQ(other_count, 2u);
    EXPECT_EQ(others[0].id, 0x776u);
    EXPECT_TRUE(others[0].is_fd);
    EXPECT_EQ(others[0].length, 64);
    EXPECT_EQ(others[0].flags, CANFD_BRS | CANFD_ESI);
    EXPECT_EQ(others[0].last_byte, 0xA5);
    EXPECT_EQ(others[1].id, 0x123u | CAN_EFF_FLAG);
    EXPECT_EQ(others[1].length, 12);
    EXPECT_EQ(others[1].flags, CANFD_BRS);
    EXPECT_EQ(others[1].last_byte, 0x5A);
}

TEST_F(FedChannel, AnFdFrameGoesOutAsOneRecordOrIsRefusedWithAStatusWhereTheChannelCannotCarryIt)
{
    // Zeroed as a whole, so that the reserved bytes have known values for the comparison of the
    // complete record below.
    canfd_frame frame{};
    frame.can_id = 0x123;
    frame.flags = CANFD_BRS;
    frame.len = 64;
    frame.data[63] = 0xC3;
    ASSERT_TRUE(channel_.send(frame));
    canfd_frame written{};
    ASSERT_EQ(::recv(feeder_, &written, sizeof written + 1, MSG_DONTWAIT), static_cast<ssize_t>(sizeof written));
    EXPECT_EQ(std::memcmp(&written, &frame, sizeof frame), 0);

    // One more than the 64 data bytes a CAN FD frame can hold.
    frame.len = 65;
    const Status too_long = channel_.send(frame);
    EXPECT_EQ(too_long.error_number(), EINVAL);
    EXPECT_NE(too_long.message().find("CAN FD"), std::string::npos) << too_long.message();

    Channel::Options classic;
    classic.fd_frames = false;
    open_with(classic);
    // Back to a valid length, so that the switched-off option is the only reason left for the
    // refusal.
    frame.len = 64;
    const Status off = channel_.send(frame);
    EXPECT_EQ(off.operation(), Operation::send);
    EXPECT_EQ(off.error_number(), EOPNOTSUPP);
    EXPECT_STREQ(off.interface_name(), "pair0");
    EXPECT_NE(off.message().find("CAN FD"), std::string::npos) << off.message();
    EXPECT_FALSE(channel_.carries_fd());
}

TEST_F(FedChannel, WaitsEndWithinTheirBoundAndANegativeTimeOutWaitsForAFrame)
{
    for (const int timeout_us : {0, 50'000, 400'000}) {
        SCOPED_TRACE(timeout_us);
        const auto started = Steady::now();
        const auto result = channel_.receive(timeout_us);
        const auto waited = Steady::now() - started;
        EXPECT_TRUE(result.status) << result.status.message();
        EXPECT_EQ(result.count, 0u);
        // The lower bound has no tolerance: an empty wait must not end early.
        EXPECT_GE(waited, std::chrono::microseconds(timeout_us));
        // The upper bound is loose to allow for a busy machine: 1 s for a time-out of 0, 1.15 s
        // for 50 ms and 2.2 s for 400 ms.
        EXPECT_LT(waited, 3 * std::chrono::microseconds(timeout_us) + 1s);
    }
    // The delay makes it likely that receive_batch(-1) is already blocked when the frame arrives.
    // Without this frame the wait would have no end.
    std::thread late_feeder([this] {
        std::this_thread::sleep_for(200ms);
        feed(0x702, {7});
    });
    const auto result = channel_.receive_batch(-1);
    // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    late_feeder.join();
    ASSERT_EQ(result.count, 1u);
    EXPECT_EQ(result.frames[0].frame.can_id, 0x702u);
}

TEST(ChannelWithoutPeer, AHungUpDescriptorEndsTheWaitWithAFailureInsteadOfSpinning)
{
    int ends[2];
    // A connected socket type, unlike the datagram pairs elsewhere, so that closing the other end
    // is seen as a hang-up.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    Channel channel;
    ASSERT_TRUE(channel.adopt(ends[1], "pair4"));
    ::close(ends[0]);
    const auto started = Steady::now();
    const auto result = channel.receive(5'000'000);
    // A failure and not an empty result, so a caller can tell a dead descriptor from a quiet one,
    // where the status is good and the count is 0.
    EXPECT_EQ(result.status.error_number(), EPIPE) << result.status.message();
    EXPECT_EQ(result.status.operation(), Operation::receive);
    EXPECT_LT(Steady::now() - started, 5s) << "waited out the whole time-out";
}

TEST(ChannelWithoutPeer, RunReturnsTheFirstFailure)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    Channel channel;
    ASSERT_TRUE(channel.adopt(ends[1], "pair5"));
    ::close(ends[0]);
    // Stops a run that never returns by itself, so that the fault fails the test instead of hanging it.
    std::atomic<bool> running{true};
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers both a spurious wake-up and a run that has already returned before
        // this thread starts to wait.
        if (!returned.wait_for(lock, 60s, [&] { return done; })) {
            running.store(false);
        }
    });
    const Status status = channel.run(running, 50'000);
    {
        // done is set under the mutex, so the watchdog cannot check it and then miss the
        // notification before it sleeps.
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_one();
    watchdog.join();
    // A run stopped by the watchdog would return a good status, as a requested stop does, and so
    // fail here.
    EXPECT_EQ(status.error_number(), EPIPE) << status.message();
}

TEST_F(FedChannel, RunEndsWhenAskedAndHandsFramesToHandlers)
{
    std::atomic<bool> running{true};
    int frames = 0;
    // The third frame's handler ends the loop from inside the run, on the thread that dispatches.
    channel_.on_other([&](const ReceivedFrame&) {
        if (++frames == 3) {
            running.store(false);
        }
    });
    feed(0x7F0, {});  // no catalogue message: the fallback
    feed(0x7F0, {});
    feed(0x7F0, {});
    // Being asked to stop is not a failure, so the returned status is good.
    EXPECT_TRUE(channel_.run(running, 50'000));
    EXPECT_EQ(frames, 3);
}

TEST(ChannelThreads, SendersOnSeveralThreadsAndOneReceiverShareNothingButTheSocket)
{
    // Two channels on the ends of one socketpair: threads send on one while the other receives.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    Channel sender;
    Channel receiver;
    ASSERT_TRUE(sender.adopt(ends[0], "pair2"));
    ASSERT_TRUE(receiver.adopt(ends[1], "pair3"));
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 200;
    // Used by the receiver's handler, which runs in receive() on the main thread, so the sending
    // threads do not touch it.
    std::vector<int> next_expected(kThreads, 0);
    int out_of_order = 0;
    receiver.on_other([&](const ReceivedFrame& frame) {
        // An identifier below 0x7A0 wraps to a huge unsigned number, which the size check then
        // rejects before it is used as an index.
        const auto thread = static_cast<std::size_t>(frame.frame.can_id - 0x7A0);
        // On a mismatch the expected value stays where it is, so after one lost frame the later
        // frames of that thread count as out of order too. The mask allows for more than 256
        // frames per thread, where the byte wraps.
        if (thread >= next_expected.size() || frame.frame.data[0] != (next_expected[thread] & 0xFF) ||
            frame.frame.data[1] != frame.frame.data[0]) {
            ++out_of_order;
        } else {
            ++next_expected[thread];
        }
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            for (int i = 0; i < kFramesEach; ++i) {
                const auto byte = static_cast<std::uint8_t>(i);
                // The socket's queue can be full while the receiver is behind, so each send is
                // given time to wait for room.
                if (!sender.send(can_frame{static_cast<canid_t>(0x7A0 + thread), 2, 0, 0, 0, {byte, byte}}, 5'000'000)) {
                    ++failures;
                }
            }
        });
    }
    int received = 0;
    // The main thread receives while the senders run. Joining them first could leave them waiting
    // on a full queue that nobody empties. Twenty empty waits in a row, about 2 s, end the loop if
    // frames are missing.
    for (int quiet = 0; received < kThreads * kFramesEach && quiet < 20;) {
        const auto result = receiver.receive(100'000);
        received += static_cast<int>(result.count);
        quiet = result.count == 0 ? quiet + 1 : 0;
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received, kThreads * kFramesEach);
    EXPECT_EQ(out_of_order, 0);
    EXPECT_EQ(next_expected, std::vector<int>(kThreads, kFramesEach));
}

TEST(ChannelHandlers, SetBeforeOpenStayThroughCloseAndReopen)
{
    Channel channel;
    std::vector<canid_t> others;
    // Set once, before there is a descriptor, and not again between the two rounds.
    channel.on_other([&](const ReceivedFrame& frame) { others.push_back(frame.frame.can_id); });
    for (const canid_t id : {0x7F5u, 0x7F6u}) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
        ASSERT_TRUE(channel.adopt(ends[1], "pair1"));
        can_frame frame{};
        frame.can_id = id;
        ASSERT_EQ(::write(ends[0], &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
        EXPECT_EQ(channel.receive(1'000'000).count, 1u);
        channel.close();
        EXPECT_FALSE(channel.is_open());
        // Checked right after close(), before another descriptor can be opened and get the same
        // number.
        EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1) << "close must release the descriptor";
        ::close(ends[0]);
    }
    EXPECT_EQ(others, (std::vector<canid_t>{0x7F5, 0x7F6}));
}

// Handlers of every kind, counting their calls; fed one catalogue message, one other frame and one
// error frame over a fresh socket pair each round.
struct HandlerCalls {
    int typed = 0;
    int other = 0;
    int bus = 0;

    // The setters capture this, so the object must outlive the last dispatch and stay at the same
    // address.
    void set_typed(Channel& channel)
    {
        channel.on<decoded::inverter_velocity_t>(
            [this](const ReceivedFrame&, const can1_inverter_velocity_t&, const decoded::inverter_velocity_t&) { ++typed; });
    }
    void set_other(Channel& channel)
    {
        channel.on_other([this](const ReceivedFrame&) { ++other; });
    }
    void set_bus(Channel& channel)
    {
        channel.on_bus_status([this](const BusStatus&) { ++bus; });
    }
    void feed_and_receive(Channel& channel)
    {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
        ASSERT_TRUE(channel.adopt(ends[1], "pair2"));
        // One frame for each kind of handler: 0x776 for the typed one, 0x7F7 for the fallback and
        // the bus-off error frame for the bus status.
        for (const canid_t id : {canid_t{0x776}, canid_t{0x7F7}, canid_t{CAN_ERR_FLAG | CAN_ERR_BUSOFF}}) {
            can_frame frame{};
            frame.can_id = id;
            // The full length, so that the catalogue message is complete; its payload is all
            // zeros.
            frame.can_dlc = 8;
            ASSERT_EQ(::write(ends[0], &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
        }
        // The error frame is counted as received like the other two, whether or not a handler is
        // set for it.
        EXPECT_EQ(channel.receive(1'000'000).count, 3u);
        ::close(ends[0]);
    }
};

TEST(ChannelHandlers, EveryHandlerSetBeforeOpenIsKept)
{
    Channel channel;
    HandlerCalls calls;
    calls.set_typed(channel);
    calls.set_other(channel);
    calls.set_bus(channel);
    calls.feed_and_receive(channel);
    EXPECT_EQ(calls.typed, 1);
    EXPECT_EQ(calls.other, 1);
    EXPECT_EQ(calls.bus, 1);
}

TEST(ChannelHandlers, OneMoreHandlerSetAfterCloseKeepsTheOthers)
{
    Channel channel;
    HandlerCalls calls;
    calls.set_typed(channel);
    calls.set_other(channel);
    calls.feed_and_receive(channel);
    channel.close();
    // Adding one handler to a closed channel must leave the other two in place, so the second
    // round reaches all three.
    calls.set_bus(channel);
    calls.feed_and_receive(channel);
    EXPECT_EQ(calls.typed, 2);
    EXPECT_EQ(calls.other, 2);
    // The first round's bus-off frame had no handler. It is not reported later, and it did not go
    // to the fallback either, whose count of 2 is one 0x7F7 frame per round.
    EXPECT_EQ(calls.bus, 1);
}

TEST(ChannelStatus, NamesTheOperationTheInterfaceAndTheSystemsReason)
{
    EXPECT_EQ(Status().message(), "ok");
    EXPECT_EQ(Status(Operation::send, "vcan0", ENOBUFS).message(), "send on vcan0: No buffer space available");
    // The optional detail, here the option's name, is placed between the operation and the
    // interface.
    EXPECT_EQ(Status(Operation::set_option, "can1", EPERM, "SO_RCVBUFFORCE").message(),
              "set option SO_RCVBUFFORCE on can1: Operation not permitted");
    const Status long_name(Operation::open, "averyveryverylongname", ENAMETOOLONG);
    EXPECT_STREQ(long_name.interface_name(), "averyveryveryl" "o");  // cut to 15 characters
    EXPECT_TRUE(long_name.code() == std::errc::filename_too_long);

    // On a channel that was not opened, these calls report EBADF through their status and do not
    // throw or crash.
    Channel closed;
    EXPECT_EQ(closed.send(can_frame{}).error_number(), EBADF);
    EXPECT_EQ(closed.receive(1'000'000).status.error_number(), EBADF);
    EXPECT_EQ(closed.start_periodic(can_frame{}, 1ms).error_number(), EBADF);
    EXPECT_EQ(closed.rebind().error_number(), EBADF);
}

TEST_F(FedChannel, ABusStatusIsToldWhenOnlyACounterChangesOrTheControllerLostFrames)
{
    std::vector<BusStatus> told;
    channel_.on_bus_status([&](const BusStatus& status) { told.push_back(status); });
    // CAN_ERR_CNT marks data[6] and data[7] as the transmit and receive error counters; without it
    // those bytes mean nothing.
    const canid_t counters = CAN_ERR_FLAG | CAN_ERR_CRTL | CAN_ERR_CNT;
    feed(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 97, 12});
    feed(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 97, 12});  // nothing new: not told
    feed(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 98, 12});  // the transmit counter only
    feed(counters, {0, CAN_ERR_CRTL_TX_WARNING, 0, 0, 0, 0, 98, 13});  // the receive counter only
    // This frame and the next come without CAN_ERR_CNT, so their zeros in data[6] and data[7] must
    // not overwrite the known counters 98 and 13.
    feed(CAN_ERR_FLAG | CAN_ERR_CRTL, {0, CAN_ERR_CRTL_RX_OVERFLOW, 0, 0, 0, 0, 0, 0});
    feed(CAN_ERR_FLAG | CAN_ERR_CRTL, {0, CAN_ERR_CRTL_TX_OVERFLOW, 0, 0, 0, 0, 0, 0});
    const auto result = channel_.receive(0);
    ASSERT_EQ(result.count, 6u);
    // Overflows are counted for both directions, one received and one transmitted.
    EXPECT_EQ(result.controller_overflows, 2u);
    EXPECT_EQ(channel_.controller_overflows_total(), 2u);

    // Six frames but five calls, because the second frame repeats the first. told[0] to told[2]
    // follow the counters, told[3] and told[4] the overflows.
    ASSERT_EQ(told.size(), 5u);
    EXPECT_EQ(told[1].tx_errors, 98);
    EXPECT_EQ(told[1].rx_errors, 12);
    EXPECT_EQ(told[2].rx_errors, 13);
    // Lost frames are news even where the state and the counters stay as they were.
    for (const std::size_t overflow : {std::size_t{3}, std::size_t{4}}) {
        // The status carries a running total: told[3] has 1 and told[4] has 2.
        EXPECT_EQ(told[overflow].controller_overflows, overflow - 2);
        EXPECT_EQ(told[overflow].state, BusState::error_warning);
        EXPECT_EQ(told[overflow].tx_errors, 98);
    }
    EXPECT_EQ(channel_.bus_status().controller_overflows, 2u);
}

struct ErrorFrameCase {
    const char* what;
    // The error class bits of the identifier; CAN_ERR_FLAG is added by the test.
    canid_t classes;
    std::uint8_t controller;  // data[1]
    BusState before;
    BusState after;
    // Whether the resulting status must be marked as restarted; true only for the
    // CAN_ERR_RESTARTED case.
    bool restarted;
};

TEST(BusStatusFromErrorFrames, FollowsTheControllerAndTheCounters)
{
    const ErrorFrameCase cases[] = {
        {"rx warning", CAN_ERR_CRTL, CAN_ERR_CRTL_RX_WARNING, BusState::error_active, BusState::error_warning, false},
        {"tx passive beats warning", CAN_ERR_CRTL, CAN_ERR_CRTL_TX_PASSIVE | CAN_ERR_CRTL_TX_WARNING,
         BusState::error_warning, BusState::error_passive, false},
        {"back to active", CAN_ERR_CRTL, CAN_ERR_CRTL_ACTIVE, BusState::error_passive, BusState::error_active, false},
        {"overflow says nothing of the state", CAN_ERR_CRTL, CAN_ERR_CRTL_RX_OVERFLOW, BusState::error_warning,
         BusState::error_warning, false},
        {"bus-off", CAN_ERR_BUSOFF, 0, BusState::error_passive, BusState::bus_off, false},
        {"restarted", CAN_ERR_RESTARTED, 0, BusState::bus_off, BusState::error_active, true},
        {"protocol error keeps the state", CAN_ERR_PROT | CAN_ERR_BUSERROR, 0, BusState::error_passive,
         BusState::error_passive, false},
    };
    for (const ErrorFrameCase& error_case : cases) {
        SCOPED_TRACE(error_case.what);
        BusStatus before;
        before.state = error_case.before;
        ReceivedFrame frame{};
        frame.frame.can_id = CAN_ERR_FLAG | error_case.classes;
        frame.frame.data[1] = error_case.controller;
        // The new status is returned and depends on the old one, which is why each case sets the
        // state before: a frame that says nothing about the state has to carry it over.
        const BusStatus after = canlib::channel::next_bus_status(before, frame);
        EXPECT_EQ(after.state, error_case.after);
        EXPECT_EQ(after.restarted, error_case.restarted);
        // No case sets CAN_ERR_CNT, so the zero bytes at data[6] and data[7] must not pass for
        // counters.
        EXPECT_FALSE(after.counters_known);
    }
    ReceivedFrame counted{};
    // Only the counter class is set: counters are taken over even when the frame reports no
    // controller state.
    counted.frame.can_id = CAN_ERR_FLAG | CAN_ERR_CNT;
    counted.frame.data[6] = 200;
    counted.frame.data[7] = 3;
    const BusStatus after = canlib::channel::next_bus_status(BusStatus{}, counted);
    EXPECT_TRUE(after.counters_known);
    EXPECT_EQ(after.tx_errors, 200);
    EXPECT_EQ(after.rx_errors, 3);
}

}  // namespace
