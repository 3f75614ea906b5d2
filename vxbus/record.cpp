// vxbus record IFACE [-o FILE]: the bus in candump's log format with kernel time stamps, so that
// can-utils' canplayer and vxbus replay send it again; files rotate by size or time on request.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "controller_view.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitUs = 100'000;
// Recorded lines reach the file at least this often, even on a busy bus.
constexpr auto kFlushInterval = std::chrono::seconds(1);

struct RecordOptions {
    std::string interface_name;
    std::string output;  // empty: standard output
    double rotate_megabytes = 0;
    double rotate_seconds = 0;
    std::uint64_t count = 0;
    double for_seconds = 0;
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

    bool rotating() const { return options_.rotate_megabytes > 0 || options_.rotate_seconds > 0; }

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
        bytes_ = 0;
        opened_ = Clock::now();
        if (rotating()) {
            fmt::print(stderr, "vxbus record: writing {}\n", path_);
        }
        return true;
    }

    bool due_for_rotation(Clock::time_point now) const
    {
        if (options_.output.empty()) {
            return false;
        }
        return (options_.rotate_megabytes > 0 && static_cast<double>(bytes_) >= options_.rotate_megabytes * 1e6) ||
               (options_.rotate_seconds > 0 && now - opened_ >= std::chrono::duration<double>(options_.rotate_seconds));
    }

    void write_line(const char* text, std::size_t length)
    {
        out_->write(std::string_view(text, length));
        out_->write('\n');
        bytes_ += length + 1;
    }

    // False with the reason on standard error when the file cannot take the lines.
    bool flush()
    {
        if (!out_ || out_->flush()) {
            return true;
        }
        fmt::print(stderr, "vxbus record: write {}: {}\n", path_.empty() ? "standard output" : path_,
                   std::strerror(out_->error()));
        return false;
    }

private:
    void close()
    {
        flush();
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

int run_record(const RecordOptions& options)
{
    if (options.output.empty() && (options.rotate_megabytes > 0 || options.rotate_seconds > 0)) {
        fmt::print(stderr, "vxbus record: rotation needs a file name (-o FILE)\n");
        return kExitUsage;
    }
    canlib::Channel channel;
    canlib::Channel::Options channel_options;
    // A larger queue in the kernel rides out a slow disk; the kernel caps it at its own limit.
    channel_options.receive_buffer_bytes = 4 * 1024 * 1024;
    channel_options.batch_size = 256;
    if (const auto status = channel.open(options.interface_name, channel_options); !status) {
        fmt::print(stderr, "vxbus record: {}\n", status.message());
        return kExitUsage;
    }
    LogFiles files(options);
    if (!files.open_next()) {
        return kExitUsage;
    }
    install_stop_handlers();
    channel.on_bus_status([&](const canlib::channel::BusStatus& status) {
        fmt::print(stderr, "vxbus record: {}: bus {}\n", options.interface_name, canlib::channel::to_string(status.state));
    });
    channel.on_interface([&](canlib::channel::InterfaceEvent event, const canlib::Channel::Status&) {
        fmt::print(stderr, "vxbus record: {}: interface {}\n", options.interface_name, describe_interface_event(event));
    });
    ControllerView controller(channel);

    std::uint64_t recorded = 0;
    std::uint64_t dropped = 0;
    const auto start = Clock::now();
    auto last_flush = start;
    char text[canlib::logs::kMaxLogLine];
    while (!stop_requested()) {
        if (options.for_seconds > 0 && Clock::now() - start >= std::chrono::duration<double>(options.for_seconds)) {
            break;
        }
        if (controller.refresh(Clock::now())) {
            fmt::print(stderr, "vxbus record: {}: controller {}\n", options.interface_name, controller.text());
        }
        const auto result = channel.receive_batch(kWaitUs);
        if (result.dropped > 0) {
            dropped += result.dropped;
            fmt::print(stderr, "vxbus record: {}: the kernel dropped {} frames ({} in all)\n", options.interface_name,
                       result.dropped, dropped);
        }
        for (std::size_t i = 0; i < result.count && (options.count == 0 || recorded < options.count); ++i) {
            const auto frame = from_received_frame(result.frames[i]);
            const auto time = result.frames[i].time.time_since_epoch().count() != 0
                                  ? to_time_stamp(result.frames[i].time)
                                  : now_time_stamp();
            files.write_line(text, canlib::logs::format_log_line(time, options.interface_name, frame, text));
            ++recorded;
        }
        channel.dispatch(result.frames, result.count);
        const auto now = Clock::now();
        // Idle moments and the flush interval put the lines into the file.
        if (result.count == 0 || now - last_flush >= kFlushInterval) {
            if (!files.flush()) {
                return kExitDataProblem;
            }
            last_flush = now;
        }
        if (files.due_for_rotation(now) && !files.open_next()) {
            return kExitDataProblem;
        }
        if (!result.status && result.status.operation() != canlib::channel::Operation::interface) {
            fmt::print(stderr, "vxbus record: {}\n", result.status.message());
            files.flush();
            return kExitDataProblem;
        }
        if (options.count > 0 && recorded >= options.count) {
            break;
        }
    }
    if (!files.flush()) {
        return kExitDataProblem;
    }
    fmt::print(stderr, "vxbus record: {} frames recorded{}\n", recorded,
               dropped > 0 ? fmt::format(", {} dropped by the kernel", dropped) : std::string());
    return dropped > 0 ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_record(CLI::App& command, const Tool&)
{
    auto options = std::make_shared<RecordOptions>();
    command.add_option("IFACE", options->interface_name, "CAN interface, such as can0 or vcan0")->required();
    command.add_option("-o,--output", options->output, "Log file (default: standard output)");
    command.add_option("--rotate-size", options->rotate_megabytes, "Start a new file after this many megabytes")
        ->check(CLI::PositiveNumber);
    command.add_option("--rotate-time", options->rotate_seconds, "Start a new file after this many seconds")
        ->check(CLI::PositiveNumber);
    command.add_option("-n,--count", options->count, "Stop after this many frames");
    command.add_option("--for", options->for_seconds, "Stop after this many seconds")->check(CLI::PositiveNumber);
    command.add_flag("--overwrite", options->overwrite, "Replace existing files (otherwise they are never touched)");
    command.footer(
        "Lines are \"(seconds.microseconds) IFACE ID#DATA\" with the kernel's receive time, as candump -l writes\n"
        "them. With rotation, -o race.log writes race-0001.log, race-0002.log, ... Ctrl-C ends the recording\n"
        "with everything written. Exit status 1 if the kernel dropped frames.\n\n"
        "Examples:\n"
        "  vxbus record can0 -o race.log\n"
        "  vxbus record can0 -o endurance.log --rotate-size 100\n"
        "  vxbus record vcan0 | vxbus decode");
    return [options] { return run_record(*options); };
}

}  // namespace vxbus
