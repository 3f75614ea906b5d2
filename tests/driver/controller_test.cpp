// canlib::link and the channel's view of real drivers: the SJA1000's state, error counters and bit
// timing as its driver reports them through a channel, a bit rate set and read back, a refused one
// that leaves the interface as it was, and a channel hearing of the change from the kernel's link
// notifications. What a real controller adds: counters that move and states past error-active (the
// emulation counts no errors and never goes bus-off).
#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "can_link.hpp"
#include "driver_support.hpp"

namespace {

using namespace driver_test;
using canlib::link::ControllerState;
using canlib::link::LinkError;
using canlib::link::LinkInfo;
using canlib::link::LinkSettings;

LinkInfo query(const std::string& name)
{
    LinkInfo info;
    const auto status = canlib::link::query(name, info);
    EXPECT_TRUE(status) << status.message();
    return info;
}

TEST(DriverController, TheChannelReportsTheDriversStateCountersAndBitTiming)
{
    canlib::Channel channel = open_channel(kSja1000);
    LinkInfo info;
    const auto status = channel.controller(info);
    ASSERT_TRUE(status) << status.message();
    EXPECT_TRUE(info.has_controller);
    EXPECT_STREQ(info.kind, "can");
    EXPECT_EQ(info.state, ControllerState::error_active);
    EXPECT_TRUE(info.counters_known);  // the SJA1000 driver reports its counters
    EXPECT_EQ(info.tx_errors, 0);
    EXPECT_EQ(info.rx_errors, 0);
    EXPECT_EQ(info.bitrate, 500'000u);  // as run-on-qemu-can set it
    EXPECT_EQ(info.sample_point, 875u);
    EXPECT_NE(info.clock_hz, 0u);
    EXPECT_FALSE(info.fd());
    EXPECT_EQ(info.mtu, CAN_MTU);
    EXPECT_TRUE(info.statistics_known);

    const LinkInfo fd = query(kCtuCanFd);
    EXPECT_TRUE(fd.fd());
    EXPECT_EQ(fd.mtu, CANFD_MTU);
    EXPECT_EQ(fd.data_bitrate, 2'000'000u);
}

TEST(DriverController, ABitRateSetIsReadBackAndARefusedOneChangesNothing)
{
    canlib::Channel channel = open_channel(kSja1000);
    LinkSettings slower;
    slower.bitrate = 250'000;
    slower.restart_ms = 100;
    slower.up = true;
    const auto set = canlib::link::configure(kSja1000, slower);
    ASSERT_TRUE(set) << set.message();
    LinkInfo info = query(kSja1000);
    EXPECT_EQ(info.bitrate, 250'000u);
    EXPECT_EQ(info.restart_ms, 100u);
    EXPECT_TRUE(info.up);

    // The channel heard of it on its link descriptor: down for the change, up again.
    pollfd waiting{channel.link_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, kArrivalLimitUs / 1000), 1);
    std::uint8_t events = 0;
    for (int i = 0; i < 50 && (events & static_cast<unsigned>(canlib::channel::InterfaceEvent::came_up)) == 0; ++i) {
        events = static_cast<std::uint8_t>(events | channel.receive(100'000).interface_events);
    }
    EXPECT_EQ(events, static_cast<unsigned>(canlib::channel::InterfaceEvent::went_down) |
                          static_cast<unsigned>(canlib::channel::InterfaceEvent::came_up));
    EXPECT_EQ(channel.interface_state(), canlib::channel::InterfaceState::up);

    // Too slow for the controller's clock: the driver's refusal, and the interface as it was.
    LinkSettings refused;
    refused.bitrate = 7;
    refused.up = true;
    const auto status = canlib::link::configure(kSja1000, refused);
    EXPECT_EQ(status.error(), LinkError::refused) << status.message();
    EXPECT_NE(status.message().find("configure can0: the driver refuses to set bitrate 7"), std::string::npos)
        << status.message();
    info = query(kSja1000);
    EXPECT_EQ(info.bitrate, 250'000u);
    EXPECT_TRUE(info.up);

    // A change on an up interface without a wanted end state is busy, not done behind its back.
    LinkSettings unasked;
    unasked.bitrate = 500'000;
    EXPECT_EQ(canlib::link::configure(kSja1000, unasked).error(), LinkError::busy);

    LinkSettings back;
    back.bitrate = 500'000;
    back.restart_ms = 0;
    back.up = true;
    ASSERT_TRUE(canlib::link::configure(kSja1000, back));
    EXPECT_EQ(query(kSja1000).bitrate, 500'000u);
}

}  // namespace
