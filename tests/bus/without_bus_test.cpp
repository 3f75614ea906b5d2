// The transceiver where no bus is needed: receive fed by a derived read (including frames a socket
// never hands over, such as error frames), and a default-constructed transceiver.
#include <gtest/gtest.h>

#include <linux/can/error.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bus_support.hpp"
#include "scripted_transceiver.hpp"
#include "can1_typed.hpp"

namespace decoded = canlib::frame::decoded::can1;
namespace callback = canlib::callback::can1;

namespace {

// A scripted transceiver plays queued frames into receive while listeners on catalogue callbacks
// record what gets dispatched, so an identifier case checks both the return value and the number
// of calls. The default-constructed tests use the bus transceiver itself, with descriptor -1, and
// check how long it waits, that the frame stays untouched and what a failed write prints.
// Listeners and the output capture have to exist before the call they observe.
struct IdentifierCase {
    const char* what;
    canid_t word;
    bool dispatched;
};

void PrintTo(const IdentifierCase& identifier_case, std::ostream* out)
{
    *out << identifier_case.what;
}

class IdentifierWord : public ::testing::TestWithParam<IdentifierCase> {};

TEST_P(IdentifierWord, SelectsAMessageOnlyAsAWhole)
{
    // Every catalogue message whose identifier shares the low bits of a case below listens.
    bus::Listener velocity(callback::inverter_velocity);
    bus::Listener panic(callback::ams_slave_panic);
    bus::Listener errors(callback::inverter_errors_warnings);
    bus::Listener slave_log1(callback::ams_slave0_log1);
    bus::Listener slave_log3(callback::ams_slave0_log3);

    ScriptedTransceiver transceiver;
    // The payload is the same for all cases, so the identifier word alone decides the outcome.
    transceiver.queue(GetParam().word, {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF});
    EXPECT_EQ(transceiver.receive(12'345), GetParam().dispatched);
    // One entry means one read with the time-out passed on unchanged; reading again after a
    // rejected frame would add a second.
    EXPECT_EQ(transceiver.timeouts, std::vector<int>{12'345});

    // Summing over all listeners catches a dispatch to the wrong message too: 0x776 | CAN_EFF_FLAG
    // is 0x80000776, and masking it to 11 bits would wrongly reach the velocity listener.
    const std::size_t calls = velocity.calls.size() + panic.calls.size() + errors.calls.size() +
                              slave_log1.calls.size() + slave_log3.calls.size();
    EXPECT_EQ(calls, GetParam().dispatched ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Receive, IdentifierWord,
    ::testing::Values(IdentifierCase{"inverter_velocity", 0x776, true},
                      IdentifierCase{"lowest_identifier", 0x009, true},
                      IdentifierCase{"highest_identifier", 0x780, true},
                      IdentifierCase{"extended_flag", 0x776 | CAN_EFF_FLAG, false},
                      IdentifierCase{"remote_flag", 0x776 | CAN_RTR_FLAG, false},
                      IdentifierCase{"error_flag", 0x776 | CAN_ERR_FLAG, false},
                      IdentifierCase{"error_frame_of_a_bus_error", CAN_ERR_FLAG | CAN_ERR_BUSERROR, false},
                      IdentifierCase{"not_in_the_catalogue", 0x7FF, false},
                      IdentifierCase{"gap_between_catalogue_identifiers", 0x602, false},
                      IdentifierCase{"zero", 0x000, false}),
    [](const ::testing::TestParamInfo<IdentifierCase>& param_info) { return std::string(param_info.param.what); });

TEST(Receive, FalseFromReadEndsReceiveWithoutDispatch)
{
    bus::Listener velocity(callback::inverter_velocity);
    ScriptedTransceiver transceiver;
    // Nothing is queued, so read has no frame to give.
    EXPECT_FALSE(transceiver.receive(0));
    EXPECT_FALSE(transceiver.receive(-1));
    EXPECT_EQ(transceiver.timeouts, (std::vector<int>{0, -1}));
    EXPECT_TRUE(velocity.calls.empty());
}

double cpu_seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    // 2 s and 500'000'000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(DefaultConstructed, HoldsNoSocketAndTimesOutWithoutSpinning)
{
    bus::BusTransceiver transceiver;
    EXPECT_EQ(transceiver.descriptor(), -1);

    can_frame frame;
    // The pattern makes a write to the identifier visible: four bytes of 0x5A read as 0x5A5A5A5A
    // in either byte order.
    std::memset(&frame, 0x5A, sizeof frame);
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = cpu_seconds();
    EXPECT_FALSE(transceiver.read(frame, 300'000));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpu_seconds() - cpu_started;
    // The time-out is 300'000 microseconds, 0.3 s; the limit leaves 10 ms of slack.
    EXPECT_GE(wall, 0.29) << "returned before the time-out";
    // CPU time covers the whole process, and a polling loop would use nearly as much of it as wall
    // time.
    EXPECT_LT(cpu, wall / 2) << "busy while waiting";
    EXPECT_EQ(frame.can_id, 0x5A5A5A5Au) << "the frame was written";

    EXPECT_FALSE(transceiver.read(frame, 0));
    EXPECT_FALSE(transceiver.read(frame, -1));
    EXPECT_FALSE(transceiver.receive(1'000));
}

TEST(DefaultConstructed, TransmitReportsTheFailedWrite)
{
    bus::BusTransceiver transceiver;
    bus::CapturedOutput capture;
    transceiver.transmit(decoded::inverter_velocity_t{1.5, -2.5});
    // Capturing ends before the checks, so their own failure messages are not captured.
    const auto printed = capture.finish();
    EXPECT_EQ(printed.out, "Not able to write to socket can");
    // Writing to descriptor -1 fails with EBADF, whose system text ends the line.
    EXPECT_EQ(printed.err, "Write to device: : Bad file descriptor\n");
}

}  // namespace
