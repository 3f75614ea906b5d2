// Opening a channel on a real SocketCAN stack: name safety, failed lookups, options as the kernel
// reads them back, a descriptor above 1024, move-only ownership.
#include <fcntl.h>
#include <linux/can/raw.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "channel_bus_support.hpp"

namespace {

using canlib::Channel;
using canlib::channel::Operation;
using channel_test::kBus;

struct RefusedName {
    const char* name;
    Operation operation;
    int error_number;
};

TEST(ChannelOpen, RefusesNamesThatAreTooLongOrUnknownAndStaysClosed)
{
    const RefusedName cases[] = {
        {"vcanfifteenchar0", Operation::open, ENAMETOOLONG},  // 16 characters: would be cut
        {"vcan9", Operation::lookup, ENODEV},                  // no such interface: never bound to all
        {"", Operation::lookup, ENODEV},
    };
    for (const RefusedName& refused : cases) {
        SCOPED_TRACE(refused.name);
        Channel channel;
        const auto status = channel.open(refused.name);
        EXPECT_FALSE(status);
        EXPECT_EQ(status.operation(), refused.operation);
        EXPECT_EQ(status.error_number(), refused.error_number);
        EXPECT_NE(status.message().find(std::strerror(refused.error_number)), std::string::npos) << status.message();
        EXPECT_FALSE(channel.is_open());
        EXPECT_EQ(channel.native_handle(), -1);
        // A closed channel reports, it does not touch a descriptor it does not own.
        EXPECT_EQ(channel.send(can_frame{}).error_number(), EBADF);
        EXPECT_EQ(channel.receive(0).status.error_number(), EBADF);
    }
}

TEST(ChannelOpen, SetsTheOptionsOnAClosedOnExecSocket)
{
    Channel::Options options;
    options.receive_buffer_bytes = 1 << 20;
    options.receive_own = true;
    options.loopback = true;
    options.non_blocking = true;
    Channel channel = channel_test::open_channel(kBus, options);
    const int descriptor = channel.native_handle();
    ASSERT_GE(descriptor, 0);

    EXPECT_NE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(::fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    // The guest runs the tests as root, so SO_RCVBUFFORCE passes rmem_max; the kernel doubles it.
    EXPECT_GE(channel.receive_buffer_bytes(), 1 << 20);
    const auto read_option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(descriptor, level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(read_option(SOL_SOCKET, SO_RXQ_OVFL), 1);
    EXPECT_EQ(read_option(SOL_SOCKET, SO_TIMESTAMPNS), 1);
    EXPECT_EQ(read_option(SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS), 1);
    EXPECT_EQ(read_option(SOL_CAN_RAW, CAN_RAW_LOOPBACK), 1);
    EXPECT_EQ(static_cast<can_err_mask_t>(read_option(SOL_CAN_RAW, CAN_RAW_ERR_FILTER)), CAN_ERR_MASK);

    EXPECT_TRUE(channel.set_non_blocking(false));
    EXPECT_EQ(::fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);

    // Own frames come back to this socket only because receive_own is on.
    ASSERT_TRUE(channel.send(can_frame{0x123, 1, 0, 0, 0, {0x42}}));
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.can_id, 0x123u);
}

TEST(ChannelOpen, FifteenCharacterNameIsAcceptedAndMovingHandsTheSocketOver)
{
    // tests/bus brings this interface up for the transceiver; here it is made on the spot.
    channel_test::run({"ip", "link", "add", "dev", "vcanfifteenchar", "type", "vcan"});
    channel_test::run({"ip", "link", "set", "dev", "vcanfifteenchar", "up"});
    Channel first = channel_test::open_channel("vcanfifteenchar");
    const int descriptor = first.native_handle();
    Channel second = std::move(first);
    EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_EQ(second.native_handle(), descriptor);
    EXPECT_STREQ(second.interface_name(), "vcanfifteenchar");
    second.close();
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << "close must release the socket";
    channel_test::run({"ip", "link", "del", "dev", "vcanfifteenchar"});
}

TEST(ChannelOpen, DescriptorAbove1024WaitsAndReceives)
{
    bus::allow_descriptors_up_to(1600);
    // Fill the descriptor table below 1500 so that the channel's socket lands above it.
    std::vector<int> fillers;
    for (int next = ::dup(0); next >= 0 && next < 1500; next = ::dup(0)) {
        fillers.push_back(next);
    }
    Channel channel = channel_test::open_channel(kBus);
    for (const int filler : fillers) {
        ::close(filler);
    }
    ASSERT_GE(channel.native_handle(), 1024);
    EXPECT_EQ(channel.receive(1'000).count, 0u);
    bus::cansend(kBus, "776#DC0500003CF6FFFF");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.can_id, 0x776u);
}

}  // namespace
