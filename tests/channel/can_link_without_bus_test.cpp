// canlib::link without a CAN bus: the names of bit rates and modes, and the errors for an interface
// that is not CAN, one that is not there and an adopted channel, from any host's rtnetlink (or, in a
// build without rtnetlink, the status that says so).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "can_link.hpp"
#include "channel.hpp"

namespace {

using canlib::link::LinkError;
using canlib::link::LinkInfo;

TEST(CanLinkNames, BitratesAndControlModesReadAsTeamsWriteThem)
{
    using canlib::link::format_bitrate;
    EXPECT_EQ(format_bitrate(1'000'000), "1M");
    EXPECT_EQ(format_bitrate(500'000), "500k");
    EXPECT_EQ(format_bitrate(83'333), "83.333k");
    EXPECT_EQ(format_bitrate(5'500'000), "5.5M");
    EXPECT_EQ(format_bitrate(1'000'050), "1.00005M");
    EXPECT_EQ(format_bitrate(999), "999");
    EXPECT_EQ(format_bitrate(0), "0");
    EXPECT_EQ(canlib::link::control_mode_names(CAN_CTRLMODE_LOOPBACK | CAN_CTRLMODE_LISTENONLY | CAN_CTRLMODE_FD),
              "LOOPBACK,LISTEN-ONLY,FD");
    EXPECT_EQ(canlib::link::control_mode_names(0), "");
}

TEST(CanLinkWithoutBus, AnInterfaceThatIsNotCanOrNotThereIsNamedWithTheReason)
{
    LinkInfo info;
    const auto loopback = canlib::link::query("lo", info);
    const auto missing = canlib::link::query("vxnone0", info);
    if (!canlib::link::available()) {
        EXPECT_EQ(loopback.error(), LinkError::unavailable) << loopback.message();
        EXPECT_NE(loopback.message().find("not built"), std::string::npos) << loopback.message();
        return;
    }
    EXPECT_EQ(loopback.error(), LinkError::not_can) << loopback.message();
    EXPECT_EQ(loopback.message(), "query lo: not a CAN interface (it is a loopback interface)");
    EXPECT_EQ(missing.error(), LinkError::no_such_interface) << missing.message();
    EXPECT_EQ(missing.message().rfind("query vxnone0: no interface of that name (", 0), 0u) << missing.message();
}

TEST(CanLinkWithoutBus, AnAdoptedChannelHasNoLink)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, ends), 0);
    canlib::Channel channel;
    ASSERT_TRUE(channel.adopt(ends[0], "pair"));
    EXPECT_EQ(channel.link_handle(), -1);
    LinkInfo info;
    const auto status = channel.controller(info);
    EXPECT_FALSE(status);
    EXPECT_NE(status.message().find("pair"), std::string::npos) << status.message();
    ::close(ends[1]);
}

}  // namespace
