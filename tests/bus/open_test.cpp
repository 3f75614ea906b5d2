// Opening a transceiver on a real SocketCAN stack: interface names, and what is printed and what
// the object can still do when the socket, the interface lookup or the bind fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/can/raw.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "bus_support.hpp"
#include "can1_typed.hpp"

namespace decoded = canlib::frame::decoded::can1;
namespace callback = canlib::callback::can1;

namespace {

constexpr const char* kWriteFailure = "Not able to write to socket can";

// A transceiver that is open but on no interface: nothing sent on `bus_name` reaches it, and its
// transmits fail and say so.
void expect_unbound(bus::BusTransceiver& transceiver, const std::string& bus_name)
{
    ASSERT_GE(transceiver.descriptor(), 0);
    bus::Station witness(bus_name);
    bus::Listener velocity(callback::inverter_velocity);
    bus::cansend(bus_name, "776#DC0500003CF6FFFF");
    ASSERT_TRUE(witness.next()) << "the frame never reached " << bus_name;
    EXPECT_FALSE(transceiver.receive(bus::kAbsenceWaitUs));
    EXPECT_TRUE(velocity.calls.empty());

    bus::CapturedOutput capture;
    transceiver.transmit(decoded::ams_in_t{});
    const auto printed = capture.finish();
    EXPECT_EQ(printed.out, kWriteFailure);
    EXPECT_EQ(printed.err.rfind("Write to device: : ", 0), 0u) << printed.err;
    EXPECT_FALSE(witness.next(std::chrono::milliseconds(bus::kAbsenceWaitUs / 1000))) << "a frame left";
}

TEST(OpenInterface, NameOfFifteenCharactersIsAccepted)
{
    ASSERT_EQ(bus::kFifteenCharacterBus.size(), 15u);
    bus::CapturedOutput capture;
    bus::BusTransceiver transceiver(bus::kFifteenCharacterBus, bus::pass_everything());
    const auto printed = capture.finish();
    EXPECT_EQ(printed.out, "");
    EXPECT_EQ(printed.err, "");

    bus::Listener velocity(callback::inverter_velocity);
    bus::cansend(bus::kFifteenCharacterBus, "776#DC0500003CF6FFFF");
    EXPECT_TRUE(transceiver.receive(bus::kArrivalLimitUs));
    EXPECT_EQ(velocity.calls.size(), 1u);

    bus::Station station(bus::kFifteenCharacterBus);
    transceiver.transmit(decoded::laptop_sdo_node_t{3.0});
    const auto frame = station.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->can_id, 0x730u);
    EXPECT_EQ(frame->data[0], 3);
}

TEST(OpenInterface, LongerNamesAreRefusedNotCut)
{
    // Cut to 15 characters, each of these names would be that of an interface that exists.
    const std::vector<std::string> names = {bus::kFifteenCharacterBus + "1", bus::kFifteenCharacterBus + "-and-more",
                                            bus::kFifteenCharacterBus + std::string(40, 'x')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        bus::CapturedOutput capture;
        bus::BusTransceiver transceiver(name, bus::pass_everything());
        const auto printed = capture.finish();
        EXPECT_NE(printed.out.find(name), std::string::npos) << "printed: " << printed.out;
        expect_unbound(transceiver, bus::kFifteenCharacterBus);
    }
}

TEST(OpenInterface, UnknownInterfaceIsReportedAndListensNowhere)
{
    // Bound to index 0 instead, the socket would hear every CAN interface.
    const std::string name = "vcannothere";
    bus::CapturedOutput capture;
    bus::BusTransceiver transceiver(name, bus::pass_everything());
    const auto printed = capture.finish();
    EXPECT_NE(printed.err, "") << "no perror of the failed lookup";
    EXPECT_NE(printed.out.find(name), std::string::npos) << "printed: " << printed.out;
    expect_unbound(transceiver, bus::kBus);
}

TEST(OpenInterface, BindFailureIsReportedAndTheSocketStaysOpen)
{
    // The loopback interface exists, so the lookup succeeds, but a CAN socket cannot bind to it.
    bus::CapturedOutput capture;
    bus::BusTransceiver transceiver("lo", bus::pass_everything());
    const auto printed = capture.finish();
    EXPECT_EQ(printed.err, "Bind: No such device\n");
    EXPECT_EQ(printed.out, "Cant Bind CAN Bus Socket");
    ASSERT_GE(transceiver.descriptor(), 0);
    EXPECT_GE(::fcntl(transceiver.descriptor(), F_GETFD), 0) << "the socket was closed";
    expect_unbound(transceiver, bus::kBus);
}

TEST(OpenInterface, FilterListTheKernelRefusesIsReported)
{
    // Refused, the list is not installed at all: the socket hears everything, so it must be said.
    const std::vector<can_filter> too_many(CAN_RAW_FILTER_MAX + 1, bus::pass_only(0x776));
    bus::CapturedOutput capture;
    bus::BusTransceiver transceiver(bus::kBus, too_many);
    const auto printed = capture.finish();
    EXPECT_NE(printed.err, "");
    EXPECT_NE(printed.out, "");
}

TEST(OpenInterface, SocketFailurePrintsOnlyItsTextAndLaterTransmitsReportTheWrite)
{
    bus::CapturedOutput capture;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    {
        // No free descriptor below the limit: socket() fails with EMFILE.
        const int lowest_free = ::fcntl(0, F_DUPFD, 0);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit exhausted = saved;
        exhausted.rlim_cur = static_cast<rlim_t>(lowest_free);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    }
    bus::BusTransceiver transceiver(bus::kBus, bus::pass_everything());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const auto opened = capture.finish();
    EXPECT_EQ(opened.out, "Cant Init CAN Socket");
    EXPECT_EQ(opened.err, "");
    EXPECT_LT(transceiver.descriptor(), 0);

    bus::CapturedOutput transmit_capture;
    transceiver.transmit(decoded::inverter_velocity_t{1.5, -2.5});
    const auto transmitted = transmit_capture.finish();
    EXPECT_EQ(transmitted.out, kWriteFailure);
    EXPECT_EQ(transmitted.err, "Write to device: : Bad file descriptor\n");

    can_frame frame{};
    EXPECT_FALSE(transceiver.read(frame, 1'000));
    EXPECT_FALSE(transceiver.receive(1'000));
}

}  // namespace
