// Cyclic transmit through the kernel's broadcast manager, observed by candump: sent at its period,
// its content changed by an update without a restart of the cycle, silent after stop.
#include <thread>

#include "channel_bus_support.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::Channel;
using channel_test::kBus;
namespace decoded = canlib::frame::decoded::can1;

struct Stamped {
    double seconds;
    std::string payload;
};

// "(1700000000.123456) vcan0 776#0102..." -> time and payload text.
Stamped parse(const std::string& line)
{
    Stamped stamped{};
    stamped.seconds = std::stod(line.substr(1, line.find(')') - 1));
    stamped.payload = line.substr(line.find('#') + 1);
    return stamped;
}

TEST(ChannelPeriodic, CandumpSeesTheCycleTheUpdateWithoutRestartAndTheStop)
{
    Channel channel = channel_test::open_channel(kBus);
    bus::ChildProcess candump({"candump", "-L", kBus + ",776:7FF"});
    std::this_thread::sleep_for(300ms);  // let candump bind before the first copy
    constexpr auto kPeriod = 100ms;

    decoded::inverter_velocity_t velocity;
    velocity.inverter_1_velocity = 1.5;
    ASSERT_TRUE(channel.start_periodic(velocity, kPeriod));
    std::vector<Stamped> before;
    while (before.size() < 5) {
        const auto line = candump.read_line(2s);
        ASSERT_TRUE(line) << "the cyclic message stopped after " << before.size();
        before.push_back(parse(*line));
    }
    velocity.inverter_1_velocity = -2.5;
    ASSERT_TRUE(channel.update_periodic(velocity));
    std::vector<Stamped> after;
    while (after.size() < 4) {
        const auto line = candump.read_line(2s);
        ASSERT_TRUE(line) << "the cyclic message stopped after the update";
        const Stamped stamped = parse(*line);
        if (!after.empty() || stamped.payload != before.back().payload) {
            after.push_back(stamped);
        } else {
            before.push_back(stamped);  // sent before the update took effect
        }
    }
    ASSERT_TRUE(channel.stop_periodic<decoded::inverter_velocity_t>());

    EXPECT_EQ(before.front().payload, "DC05000000000000");
    EXPECT_EQ(after.front().payload, "3CF6FFFF00000000");
    // At its period throughout, and the update did not start a new cycle (which sends at once).
    std::vector<Stamped> all = before;
    all.insert(all.end(), after.begin(), after.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
        const double interval = all[i].seconds - all[i - 1].seconds;
        EXPECT_GT(interval, 0.06) << "frame " << i;
        EXPECT_LT(interval, 0.14) << "frame " << i;
    }
    const double mean = (all.back().seconds - all.front().seconds) / static_cast<double>(all.size() - 1);
    EXPECT_NEAR(mean, 0.1, 0.01);

    // Stopped: nothing for several periods (a copy on its way at the stop may still show).
    int late = 0;
    while (candump.read_line(500ms)) {
        ++late;
    }
    EXPECT_LE(late, 1);
    EXPECT_EQ(channel.update_periodic(velocity).error_number(), ENOENT);
}

TEST(ChannelPeriodic, APeriodOfWholeSecondsRepeats)
{
    // The broadcast manager takes seconds and microseconds apart: a period of exactly one second
    // has no microseconds at all.
    Channel channel = channel_test::open_channel(kBus);
    bus::ChildProcess candump({"candump", "-L", kBus + ",7F7:7FF"});
    std::this_thread::sleep_for(300ms);  // let candump bind before the first copy
    ASSERT_TRUE(channel.start_periodic(can_frame{0x7F7, 1, 0, 0, 0, {1}}, 1s));
    std::vector<Stamped> seen;
    while (seen.size() < 2) {
        const auto line = candump.read_line(10s);
        ASSERT_TRUE(line) << "the cyclic message stopped after " << seen.size();
        seen.push_back(parse(*line));
    }
    EXPECT_TRUE(channel.stop_periodic(0x7F7));
    EXPECT_GT(seen[1].seconds - seen[0].seconds, 0.5);
}

}  // namespace
