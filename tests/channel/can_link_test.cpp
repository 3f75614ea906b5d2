// canlib::link on the kernel's rtnetlink with vcan interfaces: reading a link, the errors for names
// that are not CAN or not there, the FD MTU and up/down through configure, and the watcher's events
// for down, up, removal and return. A vcan has no controller: bit timing, controller state and error
// counters come from real drivers only (the emulated controllers' tests cover them).
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "can_link.hpp"
#include "channel_bus_support.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::link::LinkChange;
using canlib::link::LinkError;
using canlib::link::LinkEvent;
using canlib::link::LinkInfo;
using canlib::link::LinkSettings;
using canlib::link::LinkStatus;
using canlib::link::LinkWatcher;

// An interface of the test's own, made and removed by each test.
const std::string kLink = "vxlink0";

class CanLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!canlib::link::available()) {
            GTEST_SKIP() << "built with CANLIB_RTNETLINK=OFF";
        }
        const LinkStatus created = canlib::link::create_vcan(kLink);
        ASSERT_TRUE(created) << created.message();
    }
    void TearDown() override { bus::run_to_success({"sh", "-c", "ip link del dev " + kLink + " 2>/dev/null || true"}); }

    static LinkInfo query()
    {
        LinkInfo info;
        const LinkStatus status = canlib::link::query(kLink, info);
        EXPECT_TRUE(status) << status.message();
        return info;
    }
};

TEST_F(CanLink, ReadsAVirtualInterfaceAsCanWithoutAController)
{
    LinkInfo info = query();
    EXPECT_STREQ(info.name, kLink.c_str());
    EXPECT_STREQ(info.kind, "vcan");
    EXPECT_TRUE(info.is_can);
    EXPECT_FALSE(info.has_controller);
    EXPECT_EQ(info.state, canlib::link::ControllerState::unknown);
    EXPECT_FALSE(info.up);
    EXPECT_TRUE(info.mtu == CAN_MTU || info.mtu == CANFD_MTU) << info.mtu;
    EXPECT_GT(info.index, 0);

    std::vector<LinkInfo> interfaces;
    ASSERT_TRUE(canlib::link::list_can_interfaces(interfaces));
    std::vector<std::string> names;
    for (const LinkInfo& each : interfaces) {
        names.emplace_back(each.name);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), kLink), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "lo"), names.end());
}

TEST_F(CanLink, NamesWhatIsWrongWithAnInterfaceThatIsNotCanOrNotThere)
{
    struct Case {
        const char* name;
        LinkError error;
        const char* reason_part;
    };
    for (const Case& each : {Case{"lo", LinkError::not_can, "not a CAN interface (it is a loopback interface)"},
                             Case{"nosuch0", LinkError::no_such_interface, kLink.c_str()},
                             Case{"", LinkError::no_such_interface, "no interface name given"},
                             Case{"sixteencharacter", LinkError::no_such_interface, "at most 15 characters"}}) {
        LinkInfo info;
        LinkSettings up;
        up.up = true;
        for (const LinkStatus& status : {canlib::link::query(each.name, info), canlib::link::configure(each.name, up)}) {
            EXPECT_EQ(status.error(), each.error) << each.name << ": " << status.message();
            EXPECT_NE(status.message().find(each.reason_part), std::string::npos) << status.message();
            EXPECT_EQ(status.interface_name(), each.name);
        }
    }
    LinkInfo info;
    const LinkStatus missing = canlib::link::query("nosuch0", info);
    EXPECT_NE(missing.message().find("query nosuch0: no interface of that name (CAN interfaces here: "), std::string::npos)
        << missing.message();
}

TEST_F(CanLink, ConfiguresUpDownAndTheFdMtuOfAVirtualInterface)
{
    LinkSettings classic_down;  // a new vcan starts with the FD MTU
    classic_down.fd = false;
    ASSERT_TRUE(canlib::link::configure(kLink, classic_down));
    EXPECT_EQ(query().mtu, CAN_MTU);
    LinkSettings fd_up;
    fd_up.fd = true;
    fd_up.up = true;
    ASSERT_TRUE(canlib::link::configure(kLink, fd_up)) << canlib::link::configure(kLink, fd_up).message();
    LinkInfo info = query();
    EXPECT_TRUE(info.up);
    EXPECT_EQ(info.mtu, CANFD_MTU);
    EXPECT_TRUE(info.fd());

    // Up already: an MTU change without a wanted end state is refused, not done behind its back.
    LinkSettings classic;
    classic.fd = false;
    const LinkStatus busy = canlib::link::configure(kLink, classic);
    EXPECT_EQ(busy.error(), LinkError::busy) << busy.message();
    EXPECT_EQ(query().mtu, CANFD_MTU);

    classic.up = true;  // down for the change, then up again
    ASSERT_TRUE(canlib::link::configure(kLink, classic)) << canlib::link::configure(kLink, classic).message();
    info = query();
    EXPECT_TRUE(info.up);
    EXPECT_EQ(info.mtu, CAN_MTU);

    LinkSettings down;
    down.up = false;
    ASSERT_TRUE(canlib::link::configure(kLink, down));
    EXPECT_FALSE(query().up);

    // A vcan has no bit timing and no controller modes: said so, nothing changed.
    LinkSettings bitrate;
    bitrate.bitrate = 500'000;
    bitrate.up = true;
    const LinkStatus refused = canlib::link::configure(kLink, bitrate);
    EXPECT_EQ(refused.error(), LinkError::no_controller) << refused.message();
    EXPECT_NE(refused.message().find("cannot set bitrate 500k"), std::string::npos) << refused.message();
    EXPECT_FALSE(query().up);
}

// Waits (generously) for the watcher's next event.
bool next_event(LinkWatcher& watcher, LinkEvent& event)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        int error_number = 0;
        if (watcher.next(event, error_number)) {
            return true;
        }
        EXPECT_EQ(error_number, 0) << std::strerror(error_number);
        pollfd waiting{watcher.native_handle(), POLLIN, 0};
        ::poll(&waiting, 1, 1000);
    }
    return false;
}

// The next event that is not a mere change (carrier, queue settings and so on come as those too).
LinkChange next_change(LinkWatcher& watcher)
{
    LinkEvent event;
    while (next_event(watcher, event)) {
        if (event.change != LinkChange::changed) {
            EXPECT_STREQ(event.info.name, kLink.c_str());
            return event.change;
        }
    }
    ADD_FAILURE() << "no link event within 10 s";
    return LinkChange::changed;
}

TEST_F(CanLink, WatcherReportsUpDownRemovalAndReturnWithoutPolling)
{
    LinkWatcher watcher;
    ASSERT_TRUE(watcher.open(kLink));
    EXPECT_TRUE(watcher.exists());
    EXPECT_FALSE(watcher.is_up());
    LinkEvent event;
    int error_number = 0;
    EXPECT_FALSE(watcher.next(event, error_number));  // nothing has happened yet
    EXPECT_EQ(error_number, 0);

    bus::run_to_success({"ip", "link", "set", "dev", kLink, "up"});
    EXPECT_EQ(next_change(watcher), LinkChange::went_up);
    EXPECT_TRUE(watcher.is_up());
    bus::run_to_success({"ip", "link", "set", "dev", kLink, "down"});
    EXPECT_EQ(next_change(watcher), LinkChange::went_down);
    bus::run_to_success({"ip", "link", "del", "dev", kLink});
    EXPECT_EQ(next_change(watcher), LinkChange::removed);
    EXPECT_FALSE(watcher.exists());

    // Other interfaces' events pass by unreported.
    bus::run_to_success({"ip", "link", "set", "dev", channel_test::kBus, "down"});
    bus::run_to_success({"ip", "link", "set", "dev", channel_test::kBus, "up"});
    bus::run_to_success({"ip", "link", "add", "dev", kLink, "type", "vcan"});
    ASSERT_TRUE(next_event(watcher, event));
    EXPECT_EQ(event.change, LinkChange::added);
    EXPECT_FALSE(event.info.up);
}

TEST(CanLinkWatcher, WatchesAnInterfaceThatIsNotThereYet)
{
    if (!canlib::link::available()) {
        GTEST_SKIP() << "built with CANLIB_RTNETLINK=OFF";
    }
    LinkWatcher watcher;
    ASSERT_TRUE(watcher.open(kLink));
    EXPECT_FALSE(watcher.exists());
    const LinkStatus created = canlib::link::create_vcan(kLink);
    ASSERT_TRUE(created) << created.message();
    LinkSettings up;
    up.up = true;
    ASSERT_TRUE(canlib::link::configure(kLink, up));
    EXPECT_EQ(next_change(watcher), LinkChange::added);
    EXPECT_EQ(next_change(watcher), LinkChange::went_up);
    // An interface deleted while up is first taken down.
    bus::run_to_success({"ip", "link", "del", "dev", kLink});
    EXPECT_EQ(next_change(watcher), LinkChange::went_down);
    EXPECT_EQ(next_change(watcher), LinkChange::removed);
}

}  // namespace

namespace {

// Waits (generously) for the channel's link descriptor to become readable.
bool link_news(const canlib::Channel& channel)
{
    pollfd waiting{channel.link_handle(), POLLIN, 0};
    return ::poll(&waiting, 1, 10'000) == 1;
}

TEST_F(CanLink, ChannelHearsOfDownUpRemovalAndReturnOnItsLinkHandleAndReadsTheController)
{
    bus::run_to_success({"ip", "link", "set", "dev", kLink, "up"});
    canlib::Channel channel = channel_test::open_channel(kLink);
    ASSERT_GE(channel.link_handle(), 0);
    LinkInfo info;
    ASSERT_TRUE(channel.controller(info));
    EXPECT_STREQ(info.name, kLink.c_str());
    EXPECT_TRUE(info.up);
    EXPECT_FALSE(info.has_controller);

    using canlib::channel::InterfaceEvent;
    using canlib::channel::InterfaceState;
    bus::run_to_success({"ip", "link", "set", "dev", kLink, "down"});
    ASSERT_TRUE(link_news(channel));
    EXPECT_EQ(channel.receive(0).interface_events, static_cast<unsigned>(InterfaceEvent::went_down));
    // Up again: told by the notification, not found by looking the name up on a clock.
    bus::run_to_success({"ip", "link", "set", "dev", kLink, "up"});
    ASSERT_TRUE(link_news(channel));
    EXPECT_EQ(channel.receive(0).interface_events, static_cast<unsigned>(InterfaceEvent::came_up));
    EXPECT_EQ(channel.interface_state(), InterfaceState::up);

    bus::run_to_success({"ip", "link", "del", "dev", kLink});
    ASSERT_TRUE(link_news(channel));
    EXPECT_EQ(channel.receive(0).interface_events, static_cast<unsigned>(InterfaceEvent::lost));
    bus::run_to_success({"ip", "link", "add", "dev", kLink, "type", "vcan"});
    bus::run_to_success({"ip", "link", "set", "dev", kLink, "up"});
    ASSERT_TRUE(link_news(channel));
    std::uint8_t events = 0;
    for (int i = 0; i < 100 && channel.interface_state() != InterfaceState::up; ++i) {
        events = static_cast<std::uint8_t>(events | channel.receive(100'000).interface_events);
    }
    EXPECT_EQ(channel.interface_state(), InterfaceState::up);
    EXPECT_NE(events & static_cast<unsigned>(InterfaceEvent::rebound), 0u) << static_cast<unsigned>(events);
    bus::cansend(kLink, "7F3#06");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.data[0], 6);
}

}  // namespace
