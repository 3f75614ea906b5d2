// `serve` from a replayed log, end to end over a loopback socket: at the log's end the bus clock
// stands at the last frame (rates and ages as of the end), and with loop the replay starts again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "can1_reflection.hpp"
#include "frame_feeds.hpp"

namespace {

using namespace std::chrono_literals;

// The events of a stream as they arrive, read until `done` says so or a generous time is up.
template <typename Done>
bool read_events(int port, Done done)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    bool finished = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) continue;
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t at; !finished && (at = text.find("\ndata: ")) != std::string::npos;) {
            const std::size_t end = text.find('\n', at + 1);
            if (end == std::string::npos) break;
            finished = done(nlohmann::json::parse(text.substr(at + 7, end - at - 7)));
            text.erase(0, end);
        }
    }
    ::close(fd);
    return finished;
}

class ReplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One file per test and process: ctest runs the tests side by side.
        log_ = ::testing::TempDir() + "replay_test_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid()) +
               ".log";
        std::ofstream out(log_);
        // 50 frames of ssu_message over 0.49 s.
        for (int i = 0; i < 50; ++i) {
            char line[96];
            std::snprintf(line, sizeof line, "(1766400000.%06d) vcan0 500#F503%02X00\n", i * 10000, i);
            out << line;
        }
    }
    void TearDown() override { std::remove(log_.c_str()); }

    // Runs serve until `check` has seen what it waits for; returns whether it did.
    template <typename Check>
    bool serve_and_watch(bool loop, Check check)
    {
        canlib::web::ServeSettings settings;
        settings.replay_path = log_;
        settings.replay.speed = 4.0;
        settings.replay.loop = loop;
        settings.server.port = 0;
        settings.server.read_timeout = 120s;
        std::atomic<bool> running{true};
        std::promise<int> port;
        auto served = std::async(std::launch::async, [&] {
            return canlib::web::serve(
                settings, running,
                [&](const std::string& url) { port.set_value(std::stoi(url.substr(url.rfind(':') + 1))); },
                [](const std::string& warning) { ADD_FAILURE() << warning; });
        });
        const bool seen = read_events(port.get_future().get(), check);
        running = false;
        EXPECT_FALSE(served.get());
        return seen;
    }

    std::string log_;
};

TEST_F(ReplayTest, TheClockStopsAtTheLogsEnd)
{
    int finished_updates = 0;
    EXPECT_TRUE(serve_and_watch(false, [&](const nlohmann::json& update) {
        if (update["state"] != "replay finished") return false;
        // Every update after the end stands at the last frame, with the rate the log had.
        EXPECT_EQ(update["now"].get<double>(), 1766400000.49);
        EXPECT_EQ(update["frames"], 50);
        std::size_t ssu = 0;
        while (canlib::reflection::can1::messages[ssu].frame_id != 0x500) ++ssu;
        EXPECT_NEAR(update["rates"][ssu].get<double>(), 100.0, 0.5);
        return ++finished_updates == 10;
    }));
}

TEST_F(ReplayTest, CanFdFramesAreCountedAndNeverDecoded)
{
    {
        std::ofstream out(log_, std::ios::app);
        // ssu_message's identifier as CAN FD, and a frame of 64 bytes.
        out << "(1766400000.500000) vcan0 500##1F503FF7F\n"
               "(1766400000.510000) vcan0 123##0" << std::string(128, 'A') << "\n";
    }
    EXPECT_TRUE(serve_and_watch(false, [&](const nlohmann::json& update) {
        if (update["state"] != "replay finished") return false;
        EXPECT_EQ(update["frames"], 52);
        EXPECT_EQ(update["fd"], 2);
        EXPECT_EQ(update["unknown"], 0);
        return true;
    }));
}

TEST_F(ReplayTest, LoopStartsAgain)
{
    EXPECT_TRUE(serve_and_watch(true, [](const nlohmann::json& update) {
        EXPECT_LE(update["now"].get<double>(), 1766400000.49 + 1e-6) << "the clock stays in the log";
        return update["frames"].get<int>() > 120;
    }));
}

}  // namespace
