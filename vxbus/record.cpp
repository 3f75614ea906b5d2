// vxbus record IFACE... [-o FILE]: the bus (one interface, several or "any") in candump's log format
// with kernel time stamps, so that can-utils' canplayer and vxbus replay send it again (or in ASC, BLF
// or TRC by the file's extension); files rotate by size or time on request.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "controller_view.hpp"
#include "bus_set.hpp"
#include "log_format.hpp"
#include "names.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

using Clock = std::chrono::steady_clock;
using canlib::web::ControllerView;

// Recorded lines reach the file at least this often, even on a busy bus.
constexpr auto kFlushInterval = std::chrono::seconds(1);

struct RecordOptions {
    std::vector<std::string> interfaces;  // names, or "any"
    std::string output;  // empty: standard output
    double rotate_megabytes = 0;
    Nanoseconds rotate_time{0};
    std::uint64_t count = 0;  // zero: no limit
    Nanoseconds for_time{0};  // zero: until Ctrl-C
    std::vector<std::string> only;
    bool overwrite = false;
};

// "race.log" → "race-0001.log", "race-0002.log", ... when files rotate.
std::string numbered_name(const std::string& path, unsigned number)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string stem = has_extension ? path.substr(0, dot) : path;
    const std::string extension = has_extension ? path.substr(dot) : std::string();
    return fmt::format("{}-{:04}{}", stem, number, extension);
}

// The files of one recording, one after the other.
class LogFiles {
public:
    explicit LogFiles(const RecordOptions& options) : options_(options) {}
    ~LogFiles() { close(); }
    LogFiles(const LogFiles&) = delete;
    LogFiles& operator=(const LogFiles&) = delete;

    // Frames the file's format has no place for, reported at the end.
    std::uint64_t refused() const { return refused_; }

    bool rotating() const { return options_.rotate_megabytes > 0 || options_.rotate_time.count() > 0; }

    // Opens the next file; false with the reason on standard error.
    bool open_next()
    {
        close();
        if (options_.output.empty()) {
            out_.emplace(STDOUT_FILENO);
            return true;
        }
        ++number_;
        path_ = rotating() ? numbered_name(options_.output, number_) : options_.output;
        // A recording never replaces an earlier one unless asked to.
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options_.overwrite ? O_TRUNC : O_EXCL);
        descriptor_ = ::open(path_.c_str(), flags, 0644);
        if (descriptor_ < 0) {
            fmt::print(stderr, "vxbus record: open {}: {}{}\n", path_, std::strerror(errno),
                       errno == EEXIST ? " (--overwrite replaces it)" : "");
            return false;
        }
        out_.emplace(descriptor_);
        // race.asc, race.blf, race.trc: that format through the log library's writer.
        if (const auto format = canlib::logs::format_of_extension(path_);
            format && *format != canlib::logs::LogFormat::candump && *format != canlib::logs::LogFormat::mf4) {
            writer_ = canlib::logs::make_writer(*format, descriptor_, path_, canlib::logs::TimeBase::absolute);
        }
        bytes_ = 0;
        opened_ = Clock::now();
        if (rotating()) {
            fmt::print(stderr, "vxbus record: writing {}\n", path_);
        }
        return true;
    }

    // A file that has lines and is full or old enough; an empty one is never rotated away.
    bool due_for_rotation(Clock::time_point now) const
    {
        if (options_.output.empty() || !out_ || bytes_ == 0) {
            return false;
        }
        return (options_.rotate_megabytes > 0 && static_cast<double>(bytes_) >= options_.rotate_megabytes * 1e6) ||
               (options_.rotate_time.count() > 0 && now - opened_ >= options_.rotate_time);
    }

    // Ends the current file; the next one opens with the next line, so that a quiet bus leaves no
    // empty files behind. False with the reason on standard error when the file failed.
    bool rotate()
    {
        const bool written = flush();
        close();
        return written;
    }

    // One frame in the file's format; false with the reason on standard error as write_line.
    bool write_frame(const canlib::logs::TimeStamp& time, std::string_view interface, const canlib::logs::Frame& frame)
    {
        if (!out_ && !open_next()) {
            return false;
        }
        if (writer_) {
            if (!writer_->write(time, interface, 'R', frame) && !writer_->failed()) {
                ++refused_;  // error frames in TRC
            }
            bytes_ = writer_->bytes_written();
            return !writer_->failed() || flush();
        }
        char text[canlib::logs::kMaxLogLine];
        return write_line(text, canlib::logs::format_log_line(time, interface, frame, text));
    }

    // False with the reason on standard error when the next file cannot be opened or the file
    // cannot take the line.
    bool write_line(const char* text, std::size_t length)
    {
        if (!out_ && !open_next()) {
            return false;
        }
        // The line and its end in one piece, so that every write ends on a line end.
        auto& buffer = out_->buffer();
        buffer.append(text, text + length);
        buffer.push_back('\n');
        out_->flush_when_full();
        bytes_ += length + 1;
        return !out_->failed() || flush();  // flush() tells of the failure and cuts the file back
    }

    // False with the reason on standard error when the file cannot take the lines; the file then
    // ends with the last whole line.
    bool flush()
    {
        if (failed_) {
            return false;  // told once, and the file already cut back
        }
        if (writer_ && !writer_->checkpoint()) {
            fmt::print(stderr, "vxbus record: {}\n", writer_->error().message());
            failed_ = true;
            return false;
        }
        if (!out_ || out_->flush()) {
            return true;
        }
        const std::string name = path_.empty() ? "standard output" : path_;
        if (descriptor_ >= 0 && out_->torn_bytes() > 0) {
            const off_t end = ::lseek(descriptor_, 0, SEEK_CUR);
            if (end < 0 || ::ftruncate(descriptor_, end - static_cast<off_t>(out_->torn_bytes())) != 0) {
                fmt::print(stderr, "vxbus record: {}: cannot cut the unfinished last line: {}\n", name,
                           std::strerror(errno));
            }
        }
        fmt::print(stderr, "vxbus record: write {}: {}; the file ends with the last whole line\n", name,
                   std::strerror(out_->error()));
        failed_ = true;
        return false;
    }

    bool failed() const { return failed_; }

private:
    void close()
    {
        if (writer_) {
            writer_->finish();  // BLF: the last container and the header's counts
            if (!failed_) {
                flush();
            }
            writer_.reset();
        }
        if (!failed_) {
            flush();
        }
        out_.reset();
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

    const RecordOptions& options_;
    std::optional<Output> out_;
    int descriptor_ = -1;
    unsigned number_ = 0;
    std::string path_;
    std::uint64_t bytes_ = 0;
    Clock::time_point opened_;
    bool failed_ = false;
    std::unique_ptr<canlib::logs::LogWriter> writer_;
    std::uint64_t refused_ = 0;
};

// What an interface change means for the recording.
const char* describe_interface_event(canlib::channel::InterfaceEvent event)
{
    switch (event) {
    case canlib::channel::InterfaceEvent::went_down:
        return "down (recording goes on when it is up again)";
    case canlib::channel::InterfaceEvent::came_up:
        return "up";
    case canlib::channel::InterfaceEvent::lost:
        return "away (unplugged or deleted; recording goes on when it is back)";
    case canlib::channel::InterfaceEvent::rebound:
        return "back (recording again)";
    }
    return "changed";
}

int run_record(RecordOptions options, const Tool& tool)
{
    if (options.output.empty() && (options.rotate_megabytes > 0 || options.rotate_time.count() > 0)) {
        fmt::print(stderr, "vxbus record: rotation needs a file name (-o FILE)\n");
        return kExitUsage;
    }
    // The databases matter only to --only: each interface records its own database's messages.
    DatabasesByInterface databases = tool.databases;
    if (const auto error = databases.take_from_interfaces(options.interfaces)) {
        fmt::print(stderr, "vxbus record: {}\n", *error);
        return kExitUsage;
    }
    ChosenMessages only;
    std::string error;
    if (!find_messages(databases, options.only, only, error)) {
        fmt::print(stderr, "vxbus record: --only: {}\n", error);
        return kExitUsage;
    }
    canlib::Channel::Options channel_options;
    // A larger queue in the kernel rides out a slow disk; the kernel caps it at its own limit.
    channel_options.receive_buffer_bytes = 4 * 1024 * 1024;
    channel_options.batch_size = 256;
    BusSet buses;
    if (!buses.open(options.interfaces, only_options(databases, only, channel_options), "record")) {
        return kExitUsage;
    }
    LogFiles files(options);
    if (!files.open_next()) {
        return kExitUsage;
    }
    install_stop_handlers();
    for (std::size_t i = 0; i < buses.size(); ++i) {
        const std::string& name = buses[i].name;
        buses[i].channel.on_bus_status([&name](const canlib::channel::BusStatus& status) {
            fmt::print(stderr, "vxbus record: {}: bus {}\n", name, canlib::channel::to_string(status.state));
        });
        buses[i].channel.on_interface([&name](canlib::channel::InterfaceEvent event, const canlib::Channel::Status&) {
            fmt::print(stderr, "vxbus record: {}: interface {}\n", name, describe_interface_event(event));
        });
    }
    std::vector<ControllerView> controllers;
    controllers.reserve(buses.size());
    for (std::size_t i = 0; i < buses.size(); ++i) {
        controllers.emplace_back(buses[i].channel);
    }

    std::uint64_t recorded = 0;
    std::uint64_t dropped = 0;
    const auto start = Clock::now();
    auto last_flush = start;
    int failure = -1;  // an exit status once recording must end
    while (!stop_requested() && failure < 0) {
        if (options.for_time.count() > 0 && Clock::now() - start >= options.for_time) {
            break;
        }
        for (std::size_t i = 0; i < buses.size(); ++i) {
            if (controllers[i].refresh(Clock::now())) {
                fmt::print(stderr, "vxbus record: {}: controller {}\n", buses[i].name, controllers[i].text());
            }
        }
        std::size_t received = 0;
        buses.receive_all(
            kFrameWaitUs,
            [&](std::size_t i, const canlib::channel::ReceivedFrame& frame) {
                ++received;
                if (failure >= 0 || (options.count > 0 && recorded >= options.count)) {
                    return;
                }
                const auto time = frame.time.time_since_epoch().count() != 0 ? to_time_stamp(frame.time)
                                                                             : now_time_stamp();
                if (!files.write_frame(time, buses[i].name, from_received_frame(frame))) {
                    failure = kExitDataProblem;
                    return;
                }
                ++recorded;
            },
            [&](std::size_t i, std::uint32_t count) {
                dropped += count;
                fmt::print(stderr, "vxbus record: {}: the kernel dropped {} frames ({} in all)\n", buses[i].name, count,
                           dropped);
            },
            [&](std::size_t, const canlib::Channel::Status& status) {
                fmt::print(stderr, "vxbus record: {}\n", status.message());
                failure = kExitDataProblem;
            });
        if (failure >= 0) {
            break;
        }
        const auto now = Clock::now();
        // Idle moments and the flush interval put the lines into the file.
        if (received == 0 || now - last_flush >= kFlushInterval) {
            if (!files.flush()) {
                return kExitDataProblem;
            }
            last_flush = now;
        }
        if (files.due_for_rotation(now) && !files.rotate()) {
            return kExitDataProblem;
        }
        if (options.count > 0 && recorded >= options.count) {
            break;
        }
    }
    if (failure >= 0) {
        files.flush();
        return failure;
    }
    if (!files.flush()) {
        return kExitDataProblem;
    }
    if (files.refused() > 0) {
        fmt::print(stderr, "vxbus record: {} error frames not written: the file's format has no place for them\n",
                   files.refused());
    }
    fmt::print(stderr, "vxbus record: {} frames recorded{}\n", recorded,
               dropped > 0 ? fmt::format(", {} dropped by the kernel", dropped) : std::string());
    return dropped > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_record(CLI::App& command, const Tool& tool)
{
    auto options = std::make_shared<RecordOptions>();
    command.add_option("IFACE", options->interfaces,
                       "CAN interfaces, such as can0 or vcan0; 'any' for all there are (each line names its own); "
                       "IFACE@NAME takes --only's messages from the built-in database NAME")
        ->required();
    command.add_option("-o,--output", options->output, "Log file (default: standard output)");
    add_number_option(command, "--rotate-size", options->rotate_megabytes, 1e-6, 1e6,
                      "Start a new file after this many megabytes (10^6 bytes)");
    add_duration_option(command, "--rotate-time", options->rotate_time, std::chrono::seconds(1),
                        std::chrono::milliseconds(1),
                        "Start a new file after this time: 10min, 1h; a bare number is seconds");
    add_count_option(command, "-n,--count", options->count, 1, UINT64_MAX, "Stop after this many frames");
    add_duration_option(command, "--for", options->for_time, std::chrono::seconds(1), std::chrono::milliseconds(1),
                        "Stop after this time: 500ms, 30s, 2h; a bare number is seconds");
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.add_flag("--overwrite", options->overwrite, "Replace existing files (otherwise they are never touched)");
    command.footer(
        "Lines are \"(seconds.microseconds) IFACE ID#DATA\" with the kernel's receive time, as candump -l writes\n"
        "them; -o race.asc, race.blf or race.trc writes Vector's or PEAK's format instead. With rotation,\n"
        "-o race.log writes race-0001.log, race-0002.log, ... Ctrl-C ends the recording\n"
        "with everything written; a new file starts only with a line for it. When the disk is full the file\n"
        "ends with the last whole line. Exit status 1 if the kernel dropped frames or a file failed.\n\n"
        "Examples:\n"
        "  vxbus record can0 -o race.log\n"
        "  vxbus record can0 -o endurance.log --rotate-size 100\n"
        "  vxbus record can0 -o ams.log --only ams_status --for 10min\n"
        "  vxbus record can0 can1 -o both.log\n"
        "  vxbus record vcan0 | vxbus decode");
    return [options, &tool] { return run_record(*options, tool); };
}

}  // namespace vxbus
