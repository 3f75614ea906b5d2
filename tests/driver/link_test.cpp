// vxbus link on real drivers, with ip as the witness: what it shows of each controller (state, bit
// rates, FD), a setting it makes, and the drivers' refusals in words. What a real controller adds:
// error counters that move and the states past error-active (the emulation counts no errors), and
// the CTU CAN FD's error-active once it has joined the bus (emulated, it stays "stopped").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_support.hpp"

namespace {

using namespace driver_test;

struct ProgramRun {
    int status;
    std::string output;
};

ProgramRun run(const std::vector<std::string>& argv)
{
    bus::ChildProcess child(argv);
    ProgramRun result{};
    result.status = child.finish(result.output);
    return result;
}

ProgramRun vxbus_link(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {VXBUS_PATH, "link"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
}

// The first line of `text` that contains `label`, or "" when none does.
std::string line_with(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST(DriverLink, ShowsEachControllerAsIpDoes)
{
    // run-on-qemu-can set 500 kbit/s, and 2 Mbit/s data phase with FD on the CTU CAN FD.
    const ProgramRun sja1000 = vxbus_link({kSja1000});
    ASSERT_EQ(sja1000.status, 0) << sja1000.output;
    EXPECT_EQ(line_with(sja1000.output, "state"), "  state         error-active, tx errors 0, rx errors 0");
    EXPECT_EQ(line_with(sja1000.output, "bitrate"), "  bitrate       500k, sample point 87.5 %");
    EXPECT_EQ(line_with(sja1000.output, "  FD "), "  FD            off");
    EXPECT_NE(line_with(run({"ip", "-details", "link", "show", kSja1000}).output, "bitrate 500000 sample-point 0.875"), "");

    const ProgramRun ctucanfd = vxbus_link({kCtuCanFd});
    ASSERT_EQ(ctucanfd.status, 0) << ctucanfd.output;
    EXPECT_EQ(line_with(ctucanfd.output, "data bitrate"), "  data bitrate  2M, sample point 74.0 %");
    EXPECT_EQ(line_with(ctucanfd.output, "  FD "), "  FD            on");
    EXPECT_NE(line_with(run({"ip", "-details", "link", "show", kCtuCanFd}).output, "dbitrate 2000000 dsample-point 0.740"), "");
}

TEST(DriverLink, SetsBitRatesTheDriverTakesAndSaysWhyItRefusesOthers)
{
    const ProgramRun set = vxbus_link({kCtuCanFd, "--bitrate", "1M", "--dbitrate", "5M"});
    EXPECT_EQ(set.status, 0) << set.output;
    const std::string shown = run({"ip", "-details", "link", "show", kCtuCanFd}).output;
    EXPECT_NE(line_with(shown, "bitrate 1000000"), "") << shown;
    EXPECT_NE(line_with(shown, "dbitrate 5000000"), "") << shown;
    EXPECT_NE(line_with(shown, "state UP"), "") << shown;
    const ProgramRun back = vxbus_link({kCtuCanFd, "--bitrate", "500k", "--dbitrate", "2M"});
    EXPECT_EQ(back.status, 0) << back.output;

    const ProgramRun too_slow = vxbus_link({kSja1000, "--bitrate", "7"});
    EXPECT_EQ(too_slow.status, 1);
    EXPECT_EQ(too_slow.output,
              "vxbus link: configure can0: the driver refuses to set bitrate 7 (Numerical argument out of domain)\n");
    const ProgramRun classic = vxbus_link({kSja1000, "--dbitrate", "2M"});
    EXPECT_EQ(classic.status, 1);
    EXPECT_EQ(classic.output,
              "vxbus link: configure can0: the driver refuses to set data bitrate 2M, FD on (Operation not supported)\n");
    // A refused setting leaves the interface as it was: up, at its bit rate.
    EXPECT_NE(line_with(run({"ip", "-details", "link", "show", kSja1000}).output, "bitrate 500000"), "");
    EXPECT_NE(line_with(run({"ip", "link", "show", kSja1000}).output, "state UP"), "");
}

}  // namespace
