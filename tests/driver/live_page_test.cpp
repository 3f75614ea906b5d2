// The live page's feed on the SJA1000: the page's JSON (what the event stream sends a client that
// joins) carries the controller line as the driver reports it, 500 kbit/s as run-on-qemu-can set it,
// and the frames that came. What a real controller adds: states past error-active and moving
// counters, which the emulation never has.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "driver_support.hpp"
#include "frame_feeds.hpp"
#include "telemetry_aggregator.hpp"

namespace {

using namespace driver_test;

TEST(DriverLivePage, ShowsTheControllersBitrateAndStateFromTheDriver)
{
    canlib::Channel channel;
    ASSERT_EQ(canlib::web::open_live(kSja1000, channel), std::nullopt);
    canlib::Channel sender = open_channel(kCtuCanFd);
    canlib::web::Aggregator aggregator;
    canlib::web::FeedClock clock;
    std::atomic<bool> running{true};
    std::optional<std::string> error;
    std::thread feed([&] {
        std::vector<canlib::Channel*> channels{&channel};
        error = canlib::web::receive_live(channels, aggregator, clock, running, [](const std::string&) {});
    });
    const std::string expected = "\"controller\":\"error-active, tx errors 0, rx errors 0, 500k";
    std::string seen;
    for (const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
         std::chrono::steady_clock::now() < deadline;) {
        // ssu_message from the far controller: once it is counted, the controller has been read too.
        const auto status = sender.send(parse_frame("500#F503CD00"));
        ASSERT_TRUE(status) << status.message();
        seen = aggregator.snapshot(clock.now());
        if (seen.find(expected) != std::string::npos && aggregator.frame_count() > 0) break;
        std::this_thread::sleep_for(100ms);
    }
    running = false;
    feed.join();
    EXPECT_EQ(error, std::nullopt);
    EXPECT_NE(seen.find("\"buses\":[{\"name\":\"can0\"," + expected), std::string::npos) << seen;
}

}  // namespace
