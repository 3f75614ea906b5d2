// vxbus record on a CTU CAN FD channel, with candump beside it: classic and FD frames from the other
// channel land in the log as candump writes them, BRS included. What a real bus adds: frames that
// arrive at the controller's pace rather than at once, which changes nothing the log shows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_support.hpp"

namespace {

using namespace driver_test;


// The frames of the log's lines, without the frames candump's and this test's synchronisation send.
std::vector<std::string> logged_frames(const std::string& path)
{
    std::ifstream file(path);
    std::vector<std::string> frames;
    for (std::string line; std::getline(file, line);) {
        const std::string frame = frame_of_log_line(line);
        if (frame.rfind("7E0#", 0) != 0 && frame.rfind("7E1#", 0) != 0) {
            frames.push_back(frame);
        }
    }
    return frames;
}

bool log_mentions(const std::string& path, const std::string& text)
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(DriverRecord, RecordsClassicAndFdFramesAsCandumpDoes)
{
    char directory[] = "/tmp/driver-record.XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string log = std::string(directory) + "/record.log";
    {
        bus::ChildProcess record({VXBUS_PATH, "record", kCtuCanFdSecond, "-o", log});
        // Listening once a sync frame from the other channel shows in the log.
        bus::Station other(kCtuCanFd);
        const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
        while (!log_mentions(log, " 7E0#") && std::chrono::steady_clock::now() < deadline) {
            other.send(Candump::kSyncId, {});
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(log_mentions(log, " 7E0#")) << "vxbus record never wrote a frame";

        Candump witness(kCtuCanFdSecond);
        const std::vector<std::string> frames = {
            "123#1122334455667788",
            "1ABCDEF0##0" + std::string(24, 'A'),
            "321##1" + std::string(128, '5'),
            "456#R",
        };
        for (const std::string& frame : frames) {
            bus::cansend(kCtuCanFd, frame);
        }
        EXPECT_EQ(witness.frames(frames.size()), frames);
        // Everything candump saw has reached record's socket too; its lines follow.
        while (logged_frames(log).size() < frames.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(logged_frames(log), frames);
    }
    std::remove(log.c_str());
    ::rmdir(directory);
}

}  // namespace
