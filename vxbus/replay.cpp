// vxbus replay FILE IFACE | LOGIFACE=IFACE...: sends a log onto the bus with the time between its
// frames, as can-utils' canplayer does, faster or slower with --speed, repeated with --loop, filtered
// by message with --only, each log interface to the bus interface it is mapped to.
#include <time.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "frame_printer.hpp"
#include "interfaces.hpp"
#include "line_reader.hpp"
#include "log_format.hpp"
#include "names.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "replay_timing.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

// Sends a recorded log onto CAN interfaces at the pace of its time stamps. add_replay fills
// ReplayOptions from the command line and returns the action, which calls run_replay. That
// resolves the message filter and the routes, opens the channels, then calls replay_once for each
// pass and turns the counts into an exit status. In a pass, a frame is filtered, routed and
// converted to a wire structure before its deadline is computed, so frames dropped earlier never
// affect the timing. ReplayCounts and the failed flag are shared by all passes.
struct ReplayOptions {
    std::string file;
    std::vector<std::string> interfaces;  // one name, or LOGIFACE=IFACE mappings
    double speed = 1.0;
    std::uint64_t loops = 1;
    std::vector<std::string> only;
    bool verbose = false;
};

// Where frames go: one channel per bus interface, and which log interface goes to which.
struct Routes {
    // Routes hands out pointers to these channels. A std::map keeps its nodes in place when others
    // are added, so earlier pointers stay valid while further interfaces are opened.
    std::map<std::string, canlib::Channel> channels;  // by bus interface
    // The transparent comparison lets channel_for search with a string_view without building a
    // std::string for each frame.
    std::map<std::string, canlib::Channel*, std::less<>> by_log_interface;
    canlib::Channel* everything = nullptr;  // one interface given: every frame goes there

    // Null means that no mapping names the log interface, which the caller counts as unmapped.
    // With a single interface given the result is never null.
    canlib::Channel* channel_for(std::string_view log_interface) const
    {
        if (everything != nullptr) {
            return everything;
        }
        const auto found = by_log_interface.find(log_interface);
        return found == by_log_interface.end() ? nullptr : found->second;
    }
};

// Reads "can1" or "vcan0=can1 vcan1=can2"; false with the reason on standard error.
bool parse_routes(const std::vector<std::string>& texts, std::map<std::string, std::string>& mapping,
                  std::string& single)
{
    // A lone name without '=' takes every frame. Two plain names fall through to the loop and are
    // refused there, since nothing says which frames go to which.
    if (texts.size() == 1 && texts[0].find('=') == std::string::npos) {
        single = texts[0];
        return true;
    }
    for (const std::string& text : texts) {
        const std::size_t equals = text.find('=');
        // Both sides must be non-empty: "=can1" and "vcan0=" are refused. The split is at the
        // first '='.
        if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
            fmt::print(stderr, "vxbus replay: '{}' is not LOGIFACE=IFACE (give one interface, or map each "
                               "interface of the log: vcan0=can1)\n", text);
            return false;
        }
        // emplace leaves an existing key alone and reports false, so "vcan0=can1 vcan0=can2" is
        // refused rather than one target winning silently. Two log interfaces may still share one
        // bus interface.
        if (!mapping.emplace(text.substr(0, equals), text.substr(equals + 1)).second) {
            fmt::print(stderr, "vxbus replay: the log interface {} is mapped twice\n", text.substr(0, equals));
            return false;
        }
    }
    return true;
}

// Sleeps until the monotonic clock reaches `deadline` (nanoseconds); false when asked to stop first.
bool sleep_until(std::int64_t deadline)
{
    // Splits nanoseconds into the two fields of a timespec: 12'345'000'000 becomes 12 s and
    // 345'000'000 ns.
    const timespec until{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    for (;;) {
        if (stop_requested()) {
            return false;
        }
        // The deadline is absolute, so going back to sleep after a signal does not lengthen the
        // wait, and time spent sending or printing earlier frames is not added to later ones.
        const int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
        if (result == 0) {
            // Checked again after the sleep, so that a stop request made meanwhile keeps the next
            // frame off the bus.
            return !stop_requested();
        }
        if (result != EINTR) {
            return !stop_requested();
        }
    }
}

// Reads the same clock that sleep_until waits on; deadlines are built by adding offsets to this
// value, so the two must not differ.
std::int64_t monotonic_now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Created once per run and added to by every pass: one malformed line in a log played three times
// counts as three.
struct ReplayCounts {
    std::uint64_t sent = 0;
    std::uint64_t malformed = 0;
    std::uint64_t skipped = 0;   // CAN FD frames, which a classic-only interface cannot carry
    std::uint64_t unmapped = 0;  // frames of log interfaces that no mapping names
};

// One pass over the file; false when it ended early (stop request, a file or bus failure).
bool replay_once(const ReplayOptions& options, const Tool& tool, const Routes& routes, const ChosenMessages& only,
                 Output& out, ReplayCounts& counts, bool& failed)
{
    // Opened anew for each pass, so a repeated log starts again from its first line.
    const canlib::logs::OpenedLog log = canlib::logs::open_log(options.file);
    if (!log.ok()) {
        fmt::print(stderr, "vxbus replay: {}\n", log.error_message());
        failed = true;
        return false;
    }
    canlib::logs::FrameSource& source = *log.source;
    const auto printer = make_printer(Format::text, out, tool.databases, {});
    // Local to the pass, so each repetition takes its own starting point. The start is the first
    // time-stamped frame that gets past the filter, the routing and the conversion: with --only,
    // the stretch of log before the first match is not waited out.
    bool have_start = false;
    canlib::logs::TimeStamp log_start;
    std::int64_t wall_start = 0;
    canlib::logs::DecodedFrame decoded;
    canlib::logs::LogRecord parsed;  // every format's frames, candump's lines among them
    canlib::logs::LogProblem problem;
    for (;;) {
        const auto step = source.next(parsed, problem);
        if (step == canlib::logs::FrameSource::Step::end) {
            break;
        }
        // A malformed line is reported and counted but does not end the pass; it only changes the
        // exit status at the end.
        if (step == canlib::logs::FrameSource::Step::problem) {
            ++counts.malformed;
            fmt::print(stderr, "{}\n", source.describe(problem));
            continue;
        }
        const auto& frame = parsed.line.frame;
        // Decoded with the database of the interface the log names (--database LOGIFACE@NAME).
        const std::size_t database = tool.databases.index_of(parsed.line.interface);
        const canlib::logs::Catalogue& catalogue = tool.databases.catalogue(database);
        // Decoding is needed here only to learn the message for the filter. Because this comes
        // before routing, frames that --only rejects are not counted as unmapped.
        if (!only.empty()) {
            canlib::logs::decode(catalogue, frame, decoded);
            if (!only.has(database, decoded.message)) {
                continue;
            }
        }
        canlib::Channel* channel = routes.channel_for(parsed.line.interface);
        if (channel == nullptr) {
            ++counts.unmapped;
            continue;
        }
        can_frame wire{};
        canfd_frame fd_wire{};
        // is_fd records which of the two structures was filled, and later selects the matching
        // send.
        const bool is_fd = to_canfd_frame(frame, fd_wire);
        if (!is_fd && !to_can_frame(frame, wire)) {
            ++counts.skipped;
            continue;
        }
        // Tested per channel, since with mappings one bus interface may carry CAN FD and another
        // not.
        if (is_fd && !channel->carries_fd()) {
            ++counts.skipped;
            continue;
        }
        // Example at --speed 2: with the first frame stamped 100.0 s, one stamped 103.0 s gets an
        // offset of 1.5 s and goes 1.5 s after wall_start.
        if (parsed.line.has_time) {
            if (!have_start) {
                have_start = true;
                log_start = parsed.line.time;
                wall_start = monotonic_now();
            }
            // Frames out of order in the log (several interfaces merged) go at once.
            const auto offset = replay_offset(log_start, parsed.line.time, options.speed);
            if (!offset) {
                char first[32];
                char here[32];
                fmt::print(stderr,
                           "vxbus replay: {}:{}: cannot be replayed: the time stamp {} lies more than {} after the "
                           "first ({}) at --speed {}\n",
                           options.file, source.position_text(parsed.position), std::string_view(here, canlib::logs::format_time(parsed.line.time, here)),
                           duration_text(kLongestDuration), std::string_view(first, canlib::logs::format_time(log_start, first)),
                           options.speed);
                failed = true;
                return false;
            }
            // The offset is limited to about a year, some 3.2e16 ns, so adding it to the monotonic
            // clock stays far below the range of 64 bits. A stop here returns false but leaves
            // failed unset, so an interrupted replay is not reported as an error.
            if (!sleep_until(wall_start + *offset)) {
                return false;
            }
        } else if (stop_requested()) {
            return false;
        }
        // Unlike a malformed line, a refused send ends the whole replay, later passes included.
        if (const auto status = is_fd ? channel->send(fd_wire, 1'000'000) : channel->send(wire, 1'000'000); !status) {
            fmt::print(stderr, "vxbus replay: {}:{}: {}\n", options.file, source.position_text(parsed.position),
                       status.message());
            failed = true;
            return false;
        }
        ++counts.sent;
        // Printed after the send, so formatting does not delay the frame itself, and flushed per
        // frame so the output keeps up with the bus.
        if (options.verbose) {
            canlib::logs::decode(catalogue, frame, decoded);
            printer->frame(parsed.line, decoded, catalogue);
            out.flush();
        }
    }
    // The loop also ends when reading fails, so the end of the log has to be told apart from an
    // error here.
    if (source.io_error()) {
        fmt::print(stderr, "vxbus replay: {}\n", source.io_error()->message());
        failed = true;
        return false;
    }
    return true;
}

int run_replay(const ReplayOptions& options, const Tool& tool)
{
    // Standard input cannot be read a second time. Zero loops means endless, so it is refused as
    // well.
    if (options.file == "-" && options.loops != 1) {
        fmt::print(stderr, "vxbus replay: standard input can be replayed only once\n");
        return kExitUsage;
    }
    ChosenMessages only;
    std::string error;
    // Names are resolved before a channel is opened, so a bad one ends the command with nothing
    // sent.
    if (!find_messages(tool.databases, options.only, only, error)) {
        fmt::print(stderr, "vxbus replay: --only: {}\n", error);
        return kExitUsage;
    }
    std::map<std::string, std::string> mapping;
    std::string single;
    if (!parse_routes(options.interfaces, mapping, single)) {
        return kExitUsage;
    }
    Routes routes;
    canlib::Channel::Options channel_options;
    // These channels are only sent on, so they ask for neither receive filters nor time stamps.
    channel_options.filters.clear();
    channel_options.timestamps = canlib::channel::Timestamps::none;
    // Opens each bus interface once; a second mapping to the same one gets the channel already
    // there. After a failure an unopened channel stays in the map, so callers must give up on
    // null, as both do below.
    const auto open = [&](const std::string& name) -> canlib::Channel* {
        auto [place, added] = routes.channels.try_emplace(name);
        if (!added) {
            return &place->second;
        }
        if (const auto missing = missing_interface(name)) {
            fmt::print(stderr, "vxbus replay: {}\n", *missing);
            return nullptr;
        }
        if (const auto status = place->second.open(name, channel_options); !status) {
            fmt::print(stderr, "vxbus replay: {}\n", status.message());
            return nullptr;
        }
        return &place->second;
    };
    if (!single.empty()) {
        routes.everything = open(single);
        if (routes.everything == nullptr) {
            return kExitUsage;
        }
    }
    // Empty when a single interface was given: parse_routes fills either the name or the mapping.
    for (const auto& [log_interface, bus_interface] : mapping) {
        canlib::Channel* channel = open(bus_interface);
        if (channel == nullptr) {
            return kExitUsage;
        }
        routes.by_log_interface.emplace(log_interface, channel);
    }
    // Done before the first pass, so that a stop ends the replay through stop_requested() and the
    // counts below are still printed.
    install_stop_handlers();
    Output out;
    ReplayCounts counts;
    bool failed = false;
    for (std::uint64_t pass = 0; options.loops == 0 || pass < options.loops; ++pass) {
        if (!replay_once(options, tool, routes, only, out, counts, failed)) {
            break;
        }
    }
    out.flush();
    if (counts.skipped > 0) {
        fmt::print(stderr,
                   "vxbus replay: {} CAN FD frames not sent: the interface is classic CAN only (MTU 16; "
                   "vxbus link IFACE --fd turns FD on)\n",
                   counts.skipped);
    }
    if (counts.unmapped > 0) {
        fmt::print(stderr, "vxbus replay: {} frames of interfaces that no LOGIFACE=IFACE names skipped\n",
                   counts.unmapped);
    }
    // A failure outranks skipped or malformed frames. Unmapped frames do not change the status,
    // since the mapping itself left them out.
    if (failed) {
        return kExitUsage;
    }
    return counts.malformed > 0 || counts.skipped > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_replay(CLI::App& command, const Tool& tool)
{
    // The parser writes into this object after add_replay has returned, so it is shared with the
    // returned action, which keeps it alive. tool is captured by reference and must outlive that
    // action.
    auto options = std::make_shared<ReplayOptions>();
    command.add_option("FILE", options->file, "Log to send ('-': standard input), in any format decode reads")
        ->required();
    command.add_option("IFACE", options->interfaces,
                       "CAN interface to send every frame on, or LOGIFACE=IFACE for each interface of the log")
        ->required();
    // The lower bound keeps the speed above zero, which replay_offset relies on when it divides by
    // it.
    add_number_option(command, "--speed", options->speed, 1e-6, 1e6,
                      "Time factor: 2 plays twice as fast, 0.5 half as fast (default 1)");
    add_count_option(command, "--loop", options->loops, 0, UINT64_MAX,
                     "Play the log this many times (0: until Ctrl-C; default 1)");
    // Each --only takes one argument, split at commas; otherwise it would swallow the FILE and
    // IFACE that follow it.
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.add_flag("-v,--verbose", options->verbose, "Print each frame sent, decoded");
    command.footer(
        "With one IFACE every frame goes there, whatever interface the log names; with LOGIFACE=IFACE\n"
        "mappings each log interface goes to its own and frames of others are skipped (and counted).\n"
        "Lines without a time stamp go at once. A log spanning more than a year of replay time is refused.\n"
        "Exit status: 0 all sent, 1 malformed lines skipped or CAN FD frames that a classic interface cannot\n"
        "carry (counted on standard error), 2 the file or the bus failed.\n\n"
        "Examples:\n"
        "  vxbus replay examples/logs/sample.log vcan0\n"
        "  vxbus replay race.log vcan0 --speed 4 --only ams_status\n"
        "  vxbus replay race.log vcan0 --loop 0\n"
        "  vxbus replay two-buses.log can0=vcan0 can1=vcan1\n"
        "  vxbus --database can1@body replay two-buses.log can0=vcan0 can1=vcan1 --only climate");
    return [options, &tool] { return run_replay(*options, tool); };
}

}  // namespace vxbus
