// CAN FD between the two CTU CAN FD channels, both ways: cansend to the channel and the channel to
// candump, up to 64 bytes, with and without the bit-rate switch (BRS); the SJA1000 next to them
// never sees them, and refuses to send one. What a real bus adds: the data phase at its own bit
// rate (the emulation moves a frame at once) and a classic controller on an FD bus answering each
// FD frame with an error frame (the emulated SJA1000 just ignores it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_support.hpp"

namespace {

using namespace driver_test;


// "ID##F" and `length` bytes of a pattern, as cansend takes it and candump -L writes it.
std::string fd_text(const std::string& id, unsigned flags, std::size_t length)
{
    std::string text = id + "##" + std::to_string(flags);
    static const char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned byte = static_cast<unsigned>(i * 7 + 1) & 0xFF;
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

const std::vector<std::string> kFdFrames = {
    fd_text("123", CANFD_BRS, 64),       // the longest, data phase fast
    fd_text("124", 0, 64),               // the longest, one bit rate throughout
    fd_text("1ABCDEF0", CANFD_BRS, 12),  // extended, the first length past 8
    fd_text("7FF", CANFD_BRS, 48),
    fd_text("00000001", 0, 20),
    fd_text("000", CANFD_BRS, 0),        // no data at all
    fd_text("456", 0, 5),                // FD with a classic length
};

TEST(DriverFd, FdFramesPassBetweenTheCtuCanFdChannelsWithTheirLengthAndBrs)
{
    const std::vector<std::pair<std::string, std::string>> directions = {{kCtuCanFd, kCtuCanFdSecond},
                                                                         {kCtuCanFdSecond, kCtuCanFd}};
    for (const auto& [from, to] : directions) {
        SCOPED_TRACE(from + " -> " + to);
        canlib::Channel::Options options;
        options.filters = all_but_candump_frames();
        {
            canlib::Channel receiver = open_channel(to, options);
            ASSERT_TRUE(receiver.carries_fd());
            for (const std::string& frame : kFdFrames) {
                bus::cansend(from, frame);
                EXPECT_EQ(receive_data_frames(receiver, 1), std::vector<std::string>{frame});
            }
        }
        Candump witness(to);
        canlib::Channel sender = open_channel(from);
        for (const std::string& frame : kFdFrames) {
            const canlib::channel::Status status = sender.send(parse_fd_frame(frame), kArrivalLimitUs);
            ASSERT_TRUE(status) << frame << ": " << status.message();
        }
        EXPECT_EQ(witness.frames(kFdFrames.size()), kFdFrames);
    }
}

TEST(DriverFd, TheClassicSja1000NeitherReceivesNorSendsFdFrames)
{
    canlib::Channel::Options options;
    options.filters = all_but_candump_frames();
    canlib::Channel classic = open_channel(kSja1000, options);
    EXPECT_FALSE(classic.carries_fd());

    canlib::Channel sender = open_channel(kCtuCanFd);
    for (const std::string& frame : kFdFrames) {
        ASSERT_TRUE(sender.send(parse_fd_frame(frame), kArrivalLimitUs));
    }
    // The classic frame after them is the first the SJA1000 takes.
    ASSERT_TRUE(sender.send(parse_frame("321#C1A5"), kArrivalLimitUs));
    EXPECT_EQ(receive_data_frames(classic, 1), std::vector<std::string>{"321#C1A5"});

    const canlib::channel::Status refused = classic.send(parse_fd_frame(kFdFrames[0]), 0);
    EXPECT_EQ(refused.code(), std::errc::message_size) << refused.message();
    EXPECT_EQ(refused.message(),
              "send CAN FD frame (the interface's MTU carries classic frames only) on can0: Message too long");
}

}  // namespace
