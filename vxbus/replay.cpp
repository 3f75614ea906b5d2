// vxbus replay FILE IFACE: sends a log onto the bus with the time between its frames, as can-utils'
// canplayer does, faster or slower with --speed, repeated with --loop, filtered by message with --only.
#include <time.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "frame_printer.hpp"
#include "line_reader.hpp"
#include "names.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

struct ReplayOptions {
    std::string file;
    std::string interface_name;
    double speed = 1.0;
    unsigned loops = 1;
    std::vector<std::string> only;
    bool verbose = false;
};

std::int64_t nanoseconds_of(const canlib::logs::TimeStamp& time)
{
    return time.seconds * 1'000'000'000 + static_cast<std::int64_t>(time.nanoseconds);
}

// Sleeps until the monotonic clock reaches `deadline` (nanoseconds); false when asked to stop first.
bool sleep_until(std::int64_t deadline)
{
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    for (;;) {
        if (stop_requested()) {
            return false;
        }
        const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (result == 0) {
            return !stop_requested();
        }
        if (result != EINTR) {
            return !stop_requested();
        }
    }
}

std::int64_t monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct ReplayCounts {
    std::uint64_t sent = 0;
    std::uint64_t malformed = 0;
    std::uint64_t skipped = 0;  // CAN FD frames, which a classic-only interface cannot carry
};

// One pass over the file; false when it ended early (stop request, a file or bus failure).
bool replay_once(const ReplayOptions& options, const Tool& tool, canlib::Channel& channel,
                 const std::array<bool, 0x800>& wanted, bool filtering, Output& out, ReplayCounts& counts,
                 bool& failed)
{
    const bool fd_interface = channel.carries_fd();
    canlib::logs::LineReader reader(options.file);
    if (reader.failed()) {
        fmt::print(stderr, "vxbus replay: {}\n", reader.error().message());
        failed = true;
        return false;
    }
    const auto printer = make_printer(Format::text, out, tool.catalogue, {});
    canlib::logs::Line line;
    bool have_start = false;
    std::int64_t log_start = 0;
    std::int64_t wall_start = 0;
    canlib::logs::DecodedFrame decoded;
    while (reader.next(line)) {
        const auto parsed = canlib::logs::parse_line(line.text);
        if (!parsed.ok()) {
            ++counts.malformed;
            fmt::print(stderr, "{}:{}:{}: error: {}\n", options.file, line.number, parsed.column,
                       canlib::logs::describe(parsed.error));
            continue;
        }
        if (parsed.line.kind != canlib::logs::LineKind::frame) {
            continue;
        }
        const auto& frame = parsed.line.frame;
        if (filtering) {
            canlib::logs::decode(tool.catalogue, frame, decoded);
            if (decoded.message == nullptr || !wanted[decoded.message->frame_id & 0x7FFU]) {
                continue;
            }
        }
        can_frame wire{};
        canfd_frame fd_wire{};
        const bool is_fd = to_canfd_frame(frame, fd_wire);
        if (!is_fd && !to_can_frame(frame, wire)) {
            ++counts.skipped;
            continue;
        }
        if (is_fd && !fd_interface) {
            ++counts.skipped;
            continue;
        }
        if (parsed.line.has_time) {
            const std::int64_t at = nanoseconds_of(parsed.line.time);
            if (!have_start) {
                have_start = true;
                log_start = at;
                wall_start = monotonic_now();
            }
            // Frames out of order in the log (several interfaces merged) go at once.
            const auto offset = static_cast<double>(std::max<std::int64_t>(0, at - log_start)) / options.speed;
            if (!sleep_until(wall_start + static_cast<std::int64_t>(offset))) {
                return false;
            }
        } else if (stop_requested()) {
            return false;
        }
        if (const auto status = is_fd ? channel.send(fd_wire, 1'000'000) : channel.send(wire, 1'000'000); !status) {
            fmt::print(stderr, "vxbus replay: {}:{}: {}\n", options.file, line.number, status.message());
            failed = true;
            return false;
        }
        ++counts.sent;
        if (options.verbose) {
            canlib::logs::decode(tool.catalogue, frame, decoded);
            printer->frame(parsed.line, decoded);
            out.flush();
        }
    }
    if (reader.failed()) {
        fmt::print(stderr, "vxbus replay: {}\n", reader.error().message());
        failed = true;
        return false;
    }
    return true;
}

int run_replay(const ReplayOptions& options, const Tool& tool)
{
    if (!(options.speed > 0) || !std::isfinite(options.speed)) {
        fmt::print(stderr, "vxbus replay: --speed must be a positive number\n");
        return kExitUsage;
    }
    if (options.file == "-" && options.loops != 1) {
        fmt::print(stderr, "vxbus replay: standard input can be replayed only once\n");
        return kExitUsage;
    }
    std::vector<const canlib::logs::MessageInfo*> only;
    std::string error;
    if (!find_messages(tool.catalogue, options.only, only, error)) {
        fmt::print(stderr, "vxbus replay: --only: {}\n", error);
        return kExitUsage;
    }
    const std::array<bool, 0x800> wanted = standard_identifiers_of(only);
    canlib::Channel channel;
    canlib::Channel::Options channel_options;
    channel_options.filters.clear();
    channel_options.timestamps = canlib::channel::Timestamps::none;
    if (const auto status = channel.open(options.interface_name, channel_options); !status) {
        fmt::print(stderr, "vxbus replay: {}\n", status.message());
        return kExitUsage;
    }
    install_stop_handlers();
    Output out;
    ReplayCounts counts;
    bool failed = false;
    for (unsigned pass = 0; options.loops == 0 || pass < options.loops; ++pass) {
        if (!replay_once(options, tool, channel, wanted, !only.empty(), out, counts, failed)) {
            break;
        }
    }
    out.flush();
    if (counts.skipped > 0) {
        fmt::print(stderr,
                   "vxbus replay: {} CAN FD frames not sent: {} is classic CAN only (MTU 16; vxbus link {} --fd "
                   "turns FD on)\n",
                   counts.skipped, options.interface_name, options.interface_name);
    }
    if (failed) {
        return kExitUsage;
    }
    return counts.malformed > 0 || counts.skipped > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_replay(CLI::App& command, const Tool& tool)
{
    auto options = std::make_shared<ReplayOptions>();
    command.add_option("FILE", options->file, "Log to send ('-': standard input), in any form decode reads")
        ->required();
    command.add_option("IFACE", options->interface_name, "CAN interface to send on")->required();
    command.add_option("--speed", options->speed, "Time factor: 2 plays twice as fast, 0.5 half as fast")
        ->capture_default_str();
    command.add_option("--loop", options->loops, "Play the log this many times (0: until Ctrl-C)")
        ->capture_default_str();
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.add_flag("-v,--verbose", options->verbose, "Print each frame sent, decoded");
    command.footer(
        "Every frame goes to IFACE, whatever interface the log names; lines without a time stamp go at once.\n"
        "Exit status: 0 all sent, 1 malformed lines skipped or CAN FD frames that a classic interface cannot\n"
        "carry (counted on standard error), 2 the file or the bus failed.\n\n"
        "Examples:\n"
        "  vxbus replay examples/logs/sample.log vcan0\n"
        "  vxbus replay race.log vcan0 --speed 4 --only ams_status\n"
        "  vxbus replay race.log vcan0 --loop 0");
    return [options, &tool] { return run_replay(*options, tool); };
}

}  // namespace vxbus
