// read and receive waiting on a real socket: the time-out values and a descriptor above select's
// limit of 1024.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "bus_support.hpp"
#include "can1_typed.hpp"

namespace callback = canlib::callback::can1;

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait of timeout_us may take at most: generous for a slow guest kernel, yet far below
// what a time-out taken in the wrong unit would give.
Clock::duration wait_bound(int timeout_us)
{
    return 3 * std::chrono::microseconds(timeout_us) + std::chrono::seconds(1);
}

class Waiting : public ::testing::Test {
protected:
    // Sends inverter_velocity and returns once it is queued on the receiver's socket.
    void queue_frame()
    {
        bus::cansend(bus::kBus, "776#DC0500003CF6FFFF");
        ASSERT_TRUE(receiver_.wait_until_queued()) << "the frame never arrived";
    }

    static can_frame marked_frame()
    {
        can_frame frame;
        std::memset(&frame, 0x5A, sizeof frame);
        return frame;
    }

    static bool untouched(const can_frame& frame)
    {
        const can_frame mark = marked_frame();
        return std::memcmp(&frame, &mark, sizeof frame) == 0;
    }

    bus::BusTransceiver receiver_{bus::kBus, bus::pass_everything()};
};

TEST_F(Waiting, ZeroPollsWithoutWaiting)
{
    can_frame frame = marked_frame();
    EXPECT_FALSE(receiver_.read(frame, 0));
    EXPECT_TRUE(untouched(frame));
    EXPECT_FALSE(receiver_.receive(0));

    ASSERT_NO_FATAL_FAILURE(queue_frame());
    ASSERT_TRUE(receiver_.read(frame, 0));
    EXPECT_EQ(frame.can_id, 0x776u);
    EXPECT_EQ(frame.can_dlc, 8);
    EXPECT_EQ(frame.data[0], 0xDC);
    EXPECT_EQ(frame.data[7], 0xFF);

    bus::Listener velocity(callback::inverter_velocity);
    ASSERT_NO_FATAL_FAILURE(queue_frame());
    EXPECT_TRUE(receiver_.receive(0));
    EXPECT_EQ(velocity.calls.size(), 1u);
}

TEST_F(Waiting, NegativeFailsAtOnceAndLeavesTheFrameQueued)
{
    bus::Listener velocity(callback::inverter_velocity);
    ASSERT_NO_FATAL_FAILURE(queue_frame());

    can_frame frame = marked_frame();
    EXPECT_FALSE(receiver_.read(frame, -1));
    EXPECT_TRUE(untouched(frame));
    EXPECT_FALSE(receiver_.receive(-1));
    EXPECT_FALSE(receiver_.receive(-2'000'000));
    EXPECT_TRUE(velocity.calls.empty());

    EXPECT_TRUE(receiver_.receive(0)) << "the frame should still be queued";
    EXPECT_EQ(velocity.calls.size(), 1u);
}

TEST_F(Waiting, OverOneSecondWaitsTheWholeTime)
{
    // A select or poll that took the microseconds field as it is would fail at once (EINVAL) or
    // wait under a second.
    can_frame frame = marked_frame();
    const auto started = Clock::now();
    EXPECT_FALSE(receiver_.read(frame, 1'500'000));
    const auto waited = Clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1'450)) << "waited only "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_LE(waited, wait_bound(1'500'000)) << "waited "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_TRUE(untouched(frame));

    // And such a time-out still takes a frame that is there.
    bus::Listener velocity(callback::inverter_velocity);
    ASSERT_NO_FATAL_FAILURE(queue_frame());
    EXPECT_TRUE(receiver_.receive(2'500'000));
    EXPECT_EQ(velocity.calls.size(), 1u);
}

TEST_F(Waiting, ReadAndReceiveOnAQuietBusReturnWithinTheirTimeOut)
{
    for (const int timeout_us : {0, 1'000, 50'000, 300'000}) {
        can_frame frame = marked_frame();
        auto started = Clock::now();
        EXPECT_FALSE(receiver_.read(frame, timeout_us));
        auto waited = Clock::now() - started;
        EXPECT_LE(waited, wait_bound(timeout_us)) << "read(" << timeout_us << ") took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        EXPECT_TRUE(untouched(frame));

        started = Clock::now();
        EXPECT_FALSE(receiver_.receive(timeout_us));
        waited = Clock::now() - started;
        EXPECT_LE(waited, wait_bound(timeout_us)) << "receive(" << timeout_us << ") took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    }
}

TEST(HighDescriptor, SocketAbove1024ReceivesAndTimesOut)
{
    constexpr int kDescriptor = 1500;
    bus::allow_descriptors_up_to(kDescriptor + 10);
    bus::BusTransceiver receiver(bus::kBus, bus::pass_everything());
    receiver.move_descriptor(kDescriptor);
    ASSERT_GE(receiver.descriptor(), 1024);

    can_frame frame{};
    const auto started = Clock::now();
    EXPECT_FALSE(receiver.read(frame, 1'000));
    EXPECT_LE(Clock::now() - started, wait_bound(1'000));

    bus::Listener velocity(callback::inverter_velocity);
    bus::cansend(bus::kBus, "776#DC0500003CF6FFFF");
    ASSERT_TRUE(receiver.receive(bus::kArrivalLimitUs));
    ASSERT_EQ(velocity.calls.size(), 1u);
    EXPECT_EQ(velocity.calls[0].raw.inverter_1_velocity, 1500);
}

}  // namespace
