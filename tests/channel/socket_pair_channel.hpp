// A channel on one end of a datagram socket pair, for the tests that need no bus: they write frame
// records, or datagrams of any size, into the other end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "channel.hpp"

namespace channel_test {

class SocketPairChannel : public ::testing::Test {
protected:
    void TearDown() override { close_feeder(); }

    // Adopts a fresh pair's end as "pair0" (the previous pair, if any, is dropped).
    void open_with(const canlib::Channel::Options& options)
    {
        close_feeder();
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
        feeder_ = ends[0];
        ASSERT_TRUE(channel_.adopt(ends[1], "pair0", options));
    }

    // Writes one classic frame record.
    void feed(canid_t id, std::initializer_list<std::uint8_t> payload)
    {
        can_frame frame{};
        frame.can_id = id;
        frame.can_dlc = static_cast<std::uint8_t>(payload.size());
        std::copy(payload.begin(), payload.end(), frame.data);
        ASSERT_EQ(::write(feeder_, &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    }

    // Writes one CAN FD frame record.
    void feed_fd(canid_t id, std::uint8_t flags, std::size_t length, std::uint8_t fill)
    {
        canfd_frame frame{};
        frame.can_id = id;
        frame.len = static_cast<std::uint8_t>(length);
        frame.flags = flags;
        std::memset(frame.data, fill, length);
        ASSERT_EQ(::write(feeder_, &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    }

    // Sends a datagram of `length` bytes (at most a CAN FD frame record and 8 more), all `fill`.
    void send_bytes(std::size_t length, std::uint8_t fill)
    {
        std::uint8_t bytes[sizeof(canfd_frame) + 8];
        std::memset(bytes, fill, sizeof bytes);
        ASSERT_EQ(::send(feeder_, bytes, length, 0), static_cast<ssize_t>(length));
    }

    canlib::Channel channel_;
    int feeder_ = -1;

private:
    void close_feeder()
    {
        if (feeder_ >= 0) {
            ::close(feeder_);
            feeder_ = -1;
        }
    }
};

}  // namespace channel_test
