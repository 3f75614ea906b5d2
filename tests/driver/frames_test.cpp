// Frames between the SJA1000 and the CTU CAN FD drivers, both ways: cansend to the channel, the
// channel to candump (classic, extended, remote with and without a length), and the sender's own
// frames, which a real driver hands back only once the controller reports the transmission done.
// What a real bus adds: acknowledgement by another node (the emulated bus acknowledges everything)
// and the bit timing (the emulation moves a frame at once, whatever the bitrate).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_support.hpp"

namespace {

using namespace driver_test;

// Each is cansend's input and candump -L's output at once.
const std::vector<std::string> kFrames = {
    "123#1122334455667788",  // standard, eight bytes
    "7FF#",                  // highest standard identifier, no data
    "000#00",                // identifier 0
    "1ABCDEF0#DEADBEEF",     // extended
    "00000001#01",           // extended with a small identifier: not a standard one
    "1FFFFFFF#FFFFFFFFFFFFFFFF",
    "123#R",                 // remote
    "00000789#R",            // extended remote
};
// Remote frames asking for a length. QEMU's SJA1000 model (7.2) keeps such a frame's length in
// bytes of its receive FIFO but releases it without them, and every later frame comes out of
// place: these go to the CTU CAN FD only. A real SJA1000 takes them.
const std::vector<std::string> kRemoteFramesWithLength = {"456#R3", "00000789#R8"};

struct Direction {
    std::string from;
    std::string to;
    std::vector<std::string> frames;
};
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
const std::vector<Direction> kDirections = {{kSja1000, kCtuCanFd, kFrames + kRemoteFramesWithLength},
                                            {kCtuCanFd, kSja1000, kFrames}};

TEST(DriverFrames, CansendReachesTheChannelOnTheOtherController)
{
    for (const Direction& direction : kDirections) {
        SCOPED_TRACE(direction.from + " -> " + direction.to);
        canlib::Channel::Options options;
        options.filters = all_but_candump_frames();
        canlib::Channel receiver = open_channel(direction.to, options);
        for (const std::string& frame : direction.frames) {
            SCOPED_TRACE(frame);
            bus::cansend(direction.from, frame);
            EXPECT_EQ(receive_data_frames(receiver, 1), std::vector<std::string>{frame});
        }
    }
}

TEST(DriverFrames, TheChannelReachesCandumpOnTheOtherController)
{
    for (const Direction& direction : kDirections) {
        SCOPED_TRACE(direction.from + " -> " + direction.to);
        Candump witness(direction.to);
        canlib::Channel sender = open_channel(direction.from);
        for (const std::string& frame : direction.frames) {
            const canlib::channel::Status status = sender.send(parse_frame(frame), kArrivalLimitUs);
            ASSERT_TRUE(status) << frame << ": " << status.message();
        }
        EXPECT_EQ(witness.frames(direction.frames.size()), direction.frames);
    }
}

TEST(DriverFrames, TheSenderGetsItsOwnFramesBackInOrderOnceTransmitted)
{
    // On vcan the socket layer loops a frame back at once; a real driver gives it back from the
    // controller's transmit-complete interrupt (IFF_ECHO), so an echo means the frame is on the bus.
    for (const Direction& direction : kDirections) {
        SCOPED_TRACE(direction.from);
        Candump witness(direction.to);
        canlib::Channel::Options options;
        options.receive_own = true;
        options.filters = all_but_candump_frames();
        canlib::Channel sender = open_channel(direction.from, options);
        const std::uint64_t transmitted_before = statistic(direction.from, "tx_packets");
        std::vector<std::string> sent;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& frame : direction.frames) {
                ASSERT_TRUE(sender.send(parse_frame(frame), kArrivalLimitUs));
                sent.push_back(frame);
            }
        }
        EXPECT_EQ(receive_data_frames(sender, sent.size()), sent);
        EXPECT_EQ(witness.frames(sent.size()), sent);
        // The driver counts a frame as sent when its transmission completes, as it hands the echo back.
        EXPECT_EQ(statistic(direction.from, "tx_packets") - transmitted_before, sent.size());
    }
}

}  // namespace
