// The channel over a socket pair it adopts, where no bus is needed: datagrams that are not one
// whole frame record, and how long its waits take.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "channel.hpp"
#include "channels_wait.hpp"
#include "socket_pair_channel.hpp"

namespace {

using Clock = std::chrono::steady_clock;

class AdoptedSocket : public channel_test::SocketPairChannel {
protected:
    void SetUp() override
    {
        canlib::Channel::Options options;
        options.timestamps = canlib::channel::Timestamps::none;
        open_with(options);
    }
};

struct DatagramCase {
    std::size_t length;
    bool fd_frames;
};

// Found by fuzzing: a datagram longer than a frame record arrived cut to 16 bytes and was taken
// for a frame. An FD record is a frame only where FD frames are on.
TEST_F(AdoptedSocket, DatagramsOfAnyOtherSizeAreCountedAsMalformedNotTakenForFrames)
{
    const DatagramCase cases[] = {{0, true},  {5, true},  {15, true},
                                  {17, true}, {21, true}, {sizeof(canfd_frame) - 1, true},
                                  {sizeof(canfd_frame) + 1, true}, {sizeof(canfd_frame), false}};
    for (const DatagramCase& datagram : cases) {
        SCOPED_TRACE(testing::Message() << datagram.length << " bytes, FD frames " << datagram.fd_frames);
        canlib::Channel::Options options;
        options.timestamps = canlib::channel::Timestamps::none;
        options.fd_frames = datagram.fd_frames;
        open_with(options);
        send_bytes(datagram.length, 0x11);
        send_bytes(sizeof(can_frame), 0x22);  // a whole record after it still arrives
        std::size_t frames = 0;
        std::uint32_t malformed = 0;
        for (int call = 0; call < 4; ++call) {
            const canlib::Channel::ReceiveResult result = channel_.receive_batch(0);
            ASSERT_TRUE(result.status.ok()) << result.status.message();
            for (std::size_t i = 0; i < result.count; ++i) {
                EXPECT_EQ(result.frames[i].frame.can_id, 0x22222222u);
                EXPECT_FALSE(result.frames[i].is_fd);
            }
            frames += result.count;
            malformed += result.malformed;
        }
        EXPECT_EQ(frames, 1u);
        EXPECT_EQ(malformed, 1u);
    }
}

TEST_F(AdoptedSocket, ReceiveOnAQuietSocketReturnsWithinItsTimeOut)
{
    for (const int timeout_us : {0, 1'000, 50'000, 300'000}) {
        const auto started = Clock::now();
        const canlib::Channel::ReceiveResult result = channel_.receive(timeout_us);
        const auto waited = Clock::now() - started;
        EXPECT_TRUE(result.status.ok()) << result.status.message();
        EXPECT_EQ(result.count, 0u);
        EXPECT_LE(waited, 3 * std::chrono::microseconds(timeout_us) + std::chrono::seconds(1))
            << "receive(" << timeout_us << ") took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    }
}

// A loop over several interfaces sleeps in one wait: a frame on any of them ends it, quiet ones let
// it run to its time-out.
TEST_F(AdoptedSocket, OneWaitOnSeveralChannelsEndsForAFrameOnAnyOfThem)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    canlib::Channel second;
    ASSERT_TRUE(second.adopt(ends[1], "pair1"));
    canlib::ChannelsWait both({&channel_, &second});

    EXPECT_FALSE(both.wait(1000));  // nothing queued anywhere

    can_frame frame{};
    frame.can_id = 0x123;
    ASSERT_EQ(::write(ends[0], &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    EXPECT_TRUE(both.wait(60'000'000));  // the second channel's frame ends it at once
    const auto result = second.receive_batch(0);
    EXPECT_EQ(result.count, 1u);
    EXPECT_FALSE(both.wait(0));  // taken: quiet again
    ::close(ends[0]);
}

}  // namespace
