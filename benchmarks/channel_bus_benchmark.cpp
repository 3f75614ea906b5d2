// channel_bus_benchmark: one cangen burst on a virtual bus, received at the same time by a loop over
// Transceiver::receive with a callback, by the channel's batched receive and by candump; prints
// frames per second, CPU time and system calls per frame and losses, as ratios to each other. With
// --fd the burst is of 64-byte CAN FD frames with bit rate switch (the transceiver reads none of them).
// Needs a CAN interface: run it through tools/vbus/run-on-vcan, or on the emulated controllers of
// tools/vbus/run-on-qemu-can with the burst sent from another controller (--sender; see README.md).
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "channel.hpp"
#include "transceiver.hpp"

extern char** environ;

// ---- system calls counted per thread, by standing in front of the C library's wrappers ----------

namespace {
thread_local std::uint64_t system_calls = 0;

template <typename Function>
Function next_definition(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
}  // namespace

extern "C" {
ssize_t read(int descriptor, void* buffer, size_t size)
{
    static const auto real = next_definition<ssize_t (*)(int, void*, size_t)>("read");
    ++system_calls;
    return real(descriptor, buffer, size);
}
int ppoll(struct pollfd* descriptors, nfds_t count, const struct timespec* limit, const sigset_t* mask)
{
    static const auto real =
        next_definition<int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*)>("ppoll");
    ++system_calls;
    return real(descriptors, count, limit, mask);
}
int poll(struct pollfd* descriptors, nfds_t count, int limit_ms)
{
    static const auto real = next_definition<int (*)(struct pollfd*, nfds_t, int)>("poll");
    ++system_calls;
    return real(descriptors, count, limit_ms);
}
int recvmmsg(int descriptor, struct mmsghdr* messages, unsigned int count, int flags, struct timespec* limit)
{
    static const auto real =
        next_definition<int (*)(int, struct mmsghdr*, unsigned int, int, struct timespec*)>("recvmmsg");
    ++system_calls;
    return real(descriptor, messages, count, flags, limit);
}
int getsockopt(int descriptor, int level, int name, void* value, socklen_t* size)
{
    static const auto real = next_definition<int (*)(int, int, int, void*, socklen_t*)>("getsockopt");
    ++system_calls;
    return real(descriptor, level, name, value, size);
}
}

namespace {

using Steady = std::chrono::steady_clock;
namespace decoded = canlib::frame::decoded::can1;

constexpr canid_t kBurstId = 0x776;  // inverter_velocity
constexpr canid_t kSyncId = 0x7E0;
constexpr canid_t kEndId = 0x7E1;

double thread_cpu_seconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    const char* name;
    std::uint64_t frames = 0;
    std::uint64_t reported_drops = 0;        // by the socket
    std::uint64_t controller_overflows = 0;  // error frames saying the controller lost frames
    double cpu_seconds = 0;
    std::uint64_t system_calls = 0;
    double first_frame = 0;  // seconds on the steady clock
    double last_frame = 0;
    bool saw_end = false;
};

double now_seconds()
{
    return std::chrono::duration<double>(Steady::now().time_since_epoch()).count();
}

// Counts burst frames between the first sync frame and the end frame; CPU and system calls in between.
class Tally {
public:
    explicit Tally(Figures& figures) : figures_(figures) {}
    void frame(canid_t id)
    {
        if (id == kSyncId && !started_) {
            started_ = true;
            cpu_at_start_ = thread_cpu_seconds();
            calls_at_start_ = system_calls;
            synced.store(true);
        } else if (id == kBurstId && started_) {
            const double now = now_seconds();
            if (figures_.frames == 0) {
                figures_.first_frame = now;
            }
            figures_.last_frame = now;
            ++figures_.frames;
        } else if (id == kEndId && started_ && !figures_.saw_end) {
            figures_.cpu_seconds = thread_cpu_seconds() - cpu_at_start_;
            figures_.system_calls = system_calls - calls_at_start_;
            figures_.saw_end = true;
        }
    }
    bool done() const { return figures_.saw_end; }
    std::atomic<bool> synced{false};

private:
    Figures& figures_;
    bool started_ = false;
    double cpu_at_start_ = 0;
    std::uint64_t calls_at_start_ = 0;
};

Tally* transceiver_tally = nullptr;

void transceiver_loop(const std::string& interface_name, Tally& tally, const std::atomic<bool>& running)
{
    // The process-wide callbacks see only catalogue frames; the sync and end frames are read raw.
    class Counting : public canlib::Transceiver {
    public:
        using canlib::Transceiver::Transceiver;
        bool read(can_frame& frame, int timeout_us) override
        {
            const bool got = canlib::Transceiver::read(frame, timeout_us);
            if (got && frame.can_id != kBurstId) {
                transceiver_tally->frame(frame.can_id);
            }
            return got;
        }
    };
    transceiver_tally = &tally;
    canlib::callback::can1::inverter_velocity = [&](can1_inverter_velocity_t, decoded::inverter_velocity_t) {
        tally.frame(kBurstId);
    };
    Counting transceiver(interface_name, {can_filter{0, 0}});
    while (running.load() && !tally.done()) {
        transceiver.receive(100'000);
    }
    canlib::callback::can1::inverter_velocity = nullptr;
}

void channel_loop(canlib::Channel& channel, Tally& tally, Figures& figures, const std::atomic<bool>& running)
{
    channel.on<decoded::inverter_velocity_t>([&](const auto&, const auto&, const auto&) { tally.frame(kBurstId); });
    channel.on_other([&](const canlib::channel::ReceivedFrame& frame) { tally.frame(frame.frame.can_id); });
    while (running.load() && !tally.done()) {
        const auto result = channel.receive(100'000);
        figures.reported_drops += result.dropped;
        figures.controller_overflows += result.controller_overflows;
    }
}

// candump -L writing into a pipe that this thread counts; its CPU time comes from wait4.
struct Candump {
    pid_t pid = -1;
    int output = -1;
};

Candump start_candump(const std::string& interface_name)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    std::string name = interface_name;
    char program[] = "candump";
    char format[] = "-L";
    char* arguments[] = {program, format, name.data(), nullptr};
    Candump candump;
    if (::posix_spawnp(&candump.pid, "candump", &actions, nullptr, arguments, environ) != 0) {
        std::perror("candump");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    candump.output = ends[0];
    return candump;
}

void candump_reader(int output, Tally& tally)
{
    std::string pending;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(output, chunk, sizeof chunk);
        if (got <= 0) {
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            // "(1700000000.000000) vcan0 776#..." : the identifier sits after the last blank.
            const std::size_t blank = pending.rfind(' ', end);
            const canid_t id = static_cast<canid_t>(std::strtoul(pending.c_str() + blank + 1, nullptr, 16));
            tally.frame(id);
        }
        pending.erase(0, start);
    }
}

// One of the kernel's counters of the interface.
std::uint64_t statistic(const std::string& interface_name, const char* name)
{
    std::ifstream statistics("/sys/class/net/" + interface_name + "/statistics/" + name);
    std::uint64_t packets = 0;
    statistics >> packets;
    return packets;
}

// Frames dropped because a CPU's input backlog was full (/proc/net/softnet_stat, second column).
std::uint64_t backlog_drops()
{
    std::ifstream file("/proc/net/softnet_stat");
    std::uint64_t total = 0;
    std::string processed;
    std::string dropped;
    std::string rest;
    while (file >> processed >> dropped && std::getline(file, rest)) {
        total += std::stoull(dropped, nullptr, 16);
    }
    return total;
}

int run(const std::vector<std::string>& argv)
{
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, arguments[0], nullptr, nullptr, arguments.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void send_frame(int station, canid_t id)
{
    can_frame frame{};
    frame.can_id = id;
    if (::write(station, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        std::perror("station write");
    }
}

void send_fd_frame(int station, canid_t id)
{
    canfd_frame frame{};
    frame.can_id = id;
    frame.len = CANFD_MAX_DLEN;
    frame.flags = CANFD_BRS;
    if (::write(station, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
        std::perror("station write");
    }
}

// Bytes of receive buffer one queued frame of the burst's kind takes: queue a few with no reader and ask.
double bytes_per_queued_frame(const std::string& interface_name, int station, bool fd)
{
    canlib::Channel probe;
    if (!probe.open(interface_name)) {
        return 0;
    }
    constexpr int kQueued = 100;
    for (int i = 0; i < kQueued; ++i) {
        fd ? send_fd_frame(station, 0x7E2) : send_frame(station, 0x7E2);
    }
    std::uint32_t memory_info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof memory_info;
    ::getsockopt(probe.native_handle(), SOL_SOCKET, SO_MEMINFO, memory_info, &size);
    return static_cast<double>(memory_info[SK_MEMINFO_RMEM_ALLOC]) / kQueued;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string interface_name = "vcan0";
    int frames = 20'000;
    // The README's recommendation for a reader that may pause up to a second.
    int buffer = 8 << 20;
    bool fd = false;
    std::string sender_name;
    std::string backlog;  // net.core.netdev_max_backlog for the run; empty keeps the system's
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--fd") {
            fd = true;
        } else if (option == "--frames" && has_value) {
            frames = std::atoi(argv[++i]);
        } else if (option == "--interface" && has_value) {
            interface_name = argv[++i];
        } else if (option == "--buffer" && has_value) {
            buffer = std::atoi(argv[++i]);
        } else if (option == "--sender" && has_value) {
            sender_name = argv[++i];
        } else if (option == "--backlog" && has_value) {
            backlog = argv[++i];
        } else {
            std::fprintf(stderr, "usage: channel_bus_benchmark [--frames N] [--interface NAME] [--buffer BYTES] [--fd] "
                                 "[--sender NAME] [--backlog FRAMES]\n");
            return 2;
        }
    }
    // The burst and the sync and end frames go out on the sender; on a controller's interface the
    // receivers then take them from the bus, as on the car.
    if (sender_name.empty()) {
        sender_name = interface_name;
    }
    // Drivers that hand frames over with netif_rx (the SJA1000's, and every driver's echo) queue them
    // in a per-CPU input backlog of netdev_max_backlog frames (1000 by default); under a burst it
    // overflows with no report but a counter. --backlog sets it for the run (needs root).
    if (!backlog.empty()) {
        std::ofstream setting("/proc/sys/net/core/netdev_max_backlog");
        if (!(setting << backlog << '\n') || !setting.flush()) {
            std::fprintf(stderr, "channel_bus_benchmark: cannot set net.core.netdev_max_backlog to %s\n",
                         backlog.c_str());
            return 1;
        }
    }

    canlib::Channel station_channel;
    canlib::Channel::Options station_options;
    station_options.filters = {};
    if (const auto status = station_channel.open(sender_name, station_options); !status) {
        std::fprintf(stderr, "%s (run through tools/vbus/run-on-vcan)\n", status.message().c_str());
        return 1;
    }
    const int station = station_channel.native_handle();
    if (fd && !station_channel.carries_fd()) {
        std::fprintf(stderr, "%s does not carry CAN FD frames (ip link set %s mtu 72)\n", interface_name.c_str(),
                     interface_name.c_str());
        return 1;
    }
    // Measured on one interface, where the station's frames reach the probe at once.
    const double frame_bytes = sender_name == interface_name ? bytes_per_queued_frame(interface_name, station, fd) : 0.0;

    Figures transceiver_figures{"Transceiver::receive + callback"};
    Figures channel_figures{"Channel::receive (batched)"};
    Figures candump_figures{"candump -L"};
    Tally transceiver_tally_object(transceiver_figures);
    Tally channel_tally(channel_figures);
    Tally candump_tally(candump_figures);
    std::atomic<bool> running{true};

    canlib::Channel channel;
    canlib::Channel::Options options;
    options.receive_buffer_bytes = buffer;
    if (const auto status = channel.open(interface_name, options); !status) {
        std::fprintf(stderr, "%s\n", status.message().c_str());
        return 1;
    }
    std::thread transceiver_thread(transceiver_loop, interface_name, std::ref(transceiver_tally_object), std::cref(running));
    std::thread channel_thread(channel_loop, std::ref(channel), std::ref(channel_tally), std::ref(channel_figures),
                               std::cref(running));
    Candump candump = start_candump(interface_name);
    std::thread candump_thread(candump_reader, candump.output, std::ref(candump_tally));

    const auto sync_deadline = Steady::now() + std::chrono::seconds(20);
    while (!(transceiver_tally_object.synced && channel_tally.synced && candump_tally.synced) &&
           Steady::now() < sync_deadline) {
        send_frame(station, kSyncId);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::uint64_t sent_before = statistic(sender_name, "tx_packets");
    const std::uint64_t overruns_before = statistic(interface_name, "rx_over_errors");
    const std::uint64_t backlog_drops_before = backlog_drops();
    const double burst_started = now_seconds();
    // -i: a controller's short transmit queue refuses frames (ENOBUFS); cangen goes on, and what
    // counts as sent is what the sender's driver transmitted.
    std::vector<std::string> cangen = {"cangen", sender_name, "-I", "776", "-L", fd ? "64" : "8", "-D", "i",
                                       "-g", "0", "-i", "-n", std::to_string(frames)};
    if (fd) {
        cangen.insert(cangen.begin() + 2, {"-f", "-b"});
    }
    const int cangen_status = run(cangen);
    const double burst_seconds = now_seconds() - burst_started;
    // A controller's queue may still hold the last frames when cangen ends: they count once it is empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t sent = statistic(sender_name, "tx_packets") - sent_before;
    const auto end_deadline = Steady::now() + std::chrono::seconds(30);
    while (!(transceiver_tally_object.done() && channel_tally.done() && candump_tally.done()) &&
           Steady::now() < end_deadline) {
        send_frame(station, kEndId);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    running.store(false);
    transceiver_thread.join();
    channel_thread.join();
    ::kill(candump.pid, SIGTERM);
    int status = 0;
    rusage usage{};
    ::wait4(candump.pid, &status, 0, &usage);
    candump_thread.join();
    candump_figures.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The channel's last drops show on a quiet call.
    channel_figures.reported_drops += channel.receive(0).dropped;

    std::printf("burst: cangen%s -g 0 -n %d on %s: %llu frames sent in %.3f s (%.0f frames/s), cangen status %d\n",
                fd ? " -f -b -L 64" : "", frames, sender_name.c_str(), static_cast<unsigned long long>(sent), burst_seconds,
                static_cast<double>(sent) / burst_seconds, cangen_status);
    if (sender_name != interface_name) {
        std::printf("received on %s, whose driver reported %llu overruns (rx_over_errors); the kernel's input "
                    "backlog (%s frames) dropped %llu, unreported\n",
                    interface_name.c_str(),
                    static_cast<unsigned long long>(statistic(interface_name, "rx_over_errors") - overruns_before),
                    backlog.empty() ? "the system's" : backlog.c_str(),
                    static_cast<unsigned long long>(backlog_drops() - backlog_drops_before));
    }
    std::printf("channel receive buffer: %d bytes asked, %d granted; one queued %sframe takes %.0f bytes\n\n", buffer,
                channel.receive_buffer_bytes(), fd ? "FD " : "", frame_bytes);
    std::printf("%-34s %8s %8s %9s %10s %12s %10s\n", "receiver", "frames", "lost", "reported", "frames/s",
                "CPU ns/frame", "calls/frame");
    const Figures* all[] = {&transceiver_figures, &channel_figures, &candump_figures};
    for (const Figures* figures : all) {
        const double received = static_cast<double>(figures->frames);
        const double span = figures->last_frame - figures->first_frame;
        const bool counted_calls = figures != &candump_figures;
        std::printf("%-34s %8llu %8lld %9s %10.0f %12.0f %10s\n", figures->name,
                    static_cast<unsigned long long>(figures->frames),
                    static_cast<long long>(sent) - static_cast<long long>(figures->frames),
                    figures == &channel_figures
                        ? std::to_string(figures->reported_drops + figures->controller_overflows).c_str()
                        : "-",
                    span > 0 ? received / span : 0.0, received > 0 ? figures->cpu_seconds * 1e9 / received : 0.0,
                    counted_calls && received > 0
                        ? std::to_string(static_cast<double>(figures->system_calls) / received).substr(0, 5).c_str()
                        : "-");
    }
    const auto per_frame = [](const Figures& figures) {
        return figures.frames > 0 ? figures.cpu_seconds / static_cast<double>(figures.frames) : 0.0;
    };
    std::printf("\nratios (same burst, same run):\n");
    std::printf("  channel CPU per frame / candump's:      %.3f (goal: at most 0.333)\n",
                per_frame(candump_figures) > 0 ? per_frame(channel_figures) / per_frame(candump_figures) : 0.0);
    if (fd) {
        std::printf("  channel CPU per frame / transceiver's:  - (the transceiver reads classic frames only)\n");
    } else {
        std::printf("  channel CPU per frame / transceiver's:  %.3f\n",
                    per_frame(transceiver_figures) > 0 ? per_frame(channel_figures) / per_frame(transceiver_figures)
                                                       : 0.0);
    }
    // A controller's overflow report stands for one or more lost frames, so with overruns this is
    // below 1; a socket's drop count is exact.
    std::printf("  channel (received + reported dropped) / sent: %.4f (%llu + %llu socket drops + %llu controller "
                "overflow reports, of %llu)\n",
                sent > 0 ? static_cast<double>(channel_figures.frames + channel_figures.reported_drops +
                                               channel_figures.controller_overflows) /
                               static_cast<double>(sent)
                         : 0.0,
                static_cast<unsigned long long>(channel_figures.frames),
                static_cast<unsigned long long>(channel_figures.reported_drops),
                static_cast<unsigned long long>(channel_figures.controller_overflows),
                static_cast<unsigned long long>(sent));
    std::printf("  channel frames lost with the recommended buffer: %lld (goal: 0)\n",
                static_cast<long long>(sent) - static_cast<long long>(channel_figures.frames));
    const bool complete = transceiver_figures.saw_end && channel_figures.saw_end && candump_figures.saw_end;
    if (!complete) {
        std::printf("a receiver never saw the end frame: its figures are partial\n");
    }
    return complete && cangen_status == 0 ? 0 : 1;
}
