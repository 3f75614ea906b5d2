// What the driver tests share: the interfaces of the emulated controllers, frames in cansend's
// notation, candump as the witness on the far side of the bus, and the drivers' own counters.
#pragma once

#include <linux/can.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bus_support.hpp"
#include "channel.hpp"

namespace driver_test {

using namespace std::chrono_literals;

// Brought up by tools/vbus/run-on-qemu-can, all on one emulated bus.
inline const std::string kSja1000 = "can0";   // QEMU kvaser_pci: drivers kvaser_pci + sja1000
inline const std::string kCtuCanFd = "can1";  // QEMU ctucan_pci, channel 0: drivers ctucanfd_pci + ctucanfd
inline const std::string kCtuCanFdSecond = "can2";  // QEMU ctucan_pci, channel 1

// Generous: the emulator is slow, the more so on a busy two-core machine. A passing test never waits this long.
inline constexpr std::chrono::milliseconds kArrivalLimit = 120s;
inline constexpr int kArrivalLimitUs = 120'000'000;

// A classic frame from cansend's notation ("123#1122", "1ABCDEF0#", "123#R", "123#R3"); throws on
// anything else.
can_frame parse_frame(const std::string& text);
// A classic or error frame as candump -L writes it ("123#1122", "00000456#R", "20000004#0004...").
std::string format_frame(const can_frame& frame);
// A CAN FD frame from cansend's notation ("123##1" and up to 64 bytes: the digit after "##" is the
// flags, 1 for CANFD_BRS, 2 for CANFD_ESI); throws on anything else.
canfd_frame parse_fd_frame(const std::string& text);
// A received frame as candump -L writes it, FD frames with their BRS and ESI flags.
std::string format_frame(const canlib::channel::ReceivedFrame& frame);

// The frame of a candump -L or vxbus record line ("(1700000000.000000) can1 123#1122" -> "123#1122");
// of an FD frame's flags only BRS and ESI stay (newer kernels add CANFD_FDF).
std::string frame_of_log_line(const std::string& line);

// One of the kernel's counters of the interface (/sys/class/net/IFACE/statistics/NAME).
std::uint64_t statistic(const std::string& interface_name, const std::string& name);

// Receive filters that pass everything but the sync and end frames of the Candump below.
std::vector<can_filter> all_but_candump_frames();

// A CPU of the guest other than the one that handles the interface's interrupt: a sender there
// runs while the driver's interrupt handler waits its turn, as on a loaded machine. Throws when the
// guest has one CPU.
int cpu_away_from_interrupt(const std::string& interface_name);

// Keeps the calling thread on one CPU while it lives.
class PinnedThread {
public:
    explicit PinnedThread(int cpu);
    ~PinnedThread();
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    cpu_set_t before_;
};

canlib::Channel open_channel(const std::string& interface_name, const canlib::Channel::Options& options = {});

// Frames a channel receives until `wanted` data frames have come or the limit passes, as candump
// writes them; error frames are left out.
std::vector<std::string> receive_data_frames(canlib::Channel& channel, std::size_t wanted,
                                             std::chrono::milliseconds limit = kArrivalLimit);

// candump -L on one interface, known to listen once the constructor returns. Its sync and end
// frames are sent from this interface, so they go out on the bus too: other receivers filter them.
class Candump {
public:
    static constexpr canid_t kSyncId = 0x7E0;
    static constexpr canid_t kEndId = 0x7E1;

    explicit Candump(const std::string& interface_name);
    // The next `count` frames it records (as "ID#DATA", FD ones with their BRS and ESI flags), then whatever else it recorded before an end
    // frame sent once those came: a test compares the whole list with what it expects.
    std::vector<std::string> frames(std::size_t count);

private:
    std::vector<std::string> until_end();

    bus::Station station_;
    bus::ChildProcess candump_;
};

// Frames the kernel dropped because a CPU's input backlog (net.core.netdev_max_backlog) was full,
// summed over the CPUs (/proc/net/softnet_stat). Drivers that hand frames over with netif_rx, the
// SJA1000's and every driver's echo, lose frames there under a burst and nothing else says so.
std::uint64_t backlog_drops();

// Sets a value under /proc/sys while it lives, then puts the old one back.
class KernelSetting {
public:
    KernelSetting(std::string path, const std::string& value);
    ~KernelSetting();
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;

private:
    std::string path_;
    std::string before_;
};

// Sets an interface's transmit queue length (txqueuelen) while it lives, then puts it back.
class TransmitQueueLength {
public:
    TransmitQueueLength(std::string interface_name, unsigned length);
    ~TransmitQueueLength();
    TransmitQueueLength(const TransmitQueueLength&) = delete;
    TransmitQueueLength& operator=(const TransmitQueueLength&) = delete;

private:
    std::string interface_name_;
    std::uint64_t before_;
};

}  // namespace driver_test
