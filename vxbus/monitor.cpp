// vxbus monitor IFACE: the bus live. On a terminal one row per message with its latest values, frame
// count, rate and age, redrawn in place; otherwise one line per frame. Drops and bus-state changes
// are reported either way.
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "controller_view.hpp"
#include "frame_printer.hpp"
#include "names.hpp"
#include "output.hpp"
#include "subcommands.hpp"
#include "terminal.hpp"

namespace vxbus {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitUs = 100'000;                       // longest wait for frames before looking at keys and the clock
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr auto kRateWindow = std::chrono::seconds(1);
// Extended identifiers the view keeps rows for, beside every standard one: a flood of random
// extended identifiers is counted, not stored.
constexpr std::size_t kMaxRows = 4096;

struct MonitorOptions {
    std::string interface_name;
    std::string format = "text";
    std::vector<std::string> only;
    bool lines = false;
};

// What the view keeps of one identifier.
struct Row {
    canlib::logs::Frame last;
    std::uint64_t count = 0;
    Clock::time_point last_seen;
    std::uint64_t count_at_window = 0;
    double rate = 0.0;
};

std::uint64_t row_key(const canlib::logs::Frame& frame)
{
    // Standard identifiers first, then extended, then error frames, each by number.
    const std::uint64_t kind = frame.type == canlib::logs::FrameType::error ? 2U : (frame.extended ? 1U : 0U);
    return (kind << 32U) | frame.id;
}

std::string cut(std::string text, std::size_t width)
{
    if (text.size() > width) {
        text.resize(width);
    }
    return text;
}

class LiveView {
public:
    LiveView(const Tool& tool, std::string interface_name) : tool_(tool), interface_(std::move(interface_name)) {}

    void add(const canlib::logs::Frame& frame, Clock::time_point now)
    {
        const std::uint64_t key = row_key(frame);
        const bool standard = key <= 0x7FFU;  // every standard identifier always has its row
        if (!standard && extended_rows_ >= kMaxRows && rows_.find(key) == rows_.end()) {
            ++unlisted_;
            ++frames_;
            return;
        }
        auto [place, added] = rows_.try_emplace(key);
        if (added && !standard) {
            ++extended_rows_;
        }
        Row& row = place->second;
        row.last = frame;
        ++row.count;
        row.last_seen = now;
        ++frames_;
    }

    void tick(Clock::time_point now)
    {
        const auto elapsed = now - window_start_;
        if (elapsed < kRateWindow) {
            return;
        }
        const double seconds = std::chrono::duration<double>(elapsed).count();
        for (auto& [key, row] : rows_) {
            row.rate = static_cast<double>(row.count - row.count_at_window) / seconds;
            row.count_at_window = row.count;
        }
        total_rate_ = static_cast<double>(frames_ - frames_at_window_) / seconds;
        frames_at_window_ = frames_;
        window_start_ = now;
    }

    void draw(const FullScreen& screen, Clock::time_point now, std::uint64_t dropped, const std::string& bus_state,
              const std::string& note)
    {
        const auto width = static_cast<std::size_t>(std::max(20, screen.columns()));
        const int height = std::max(6, screen.rows());
        // Lines that fit without a line end on the terminal's last row, which would scroll it.
        const int room = height - 1 - (unlisted_ > 0 ? 1 : 0);
        fmt::memory_buffer out;
        auto line = [&](const std::string& text) {
            fmt::format_to(fmt::appender(out), "{}\x1b[K\r\n", cut(text, width));
        };
        fmt::format_to(fmt::appender(out), "\x1b[H");
        line(fmt::format("vxbus monitor {}   frames {}   {:.0f}/s   dropped {}   bus {}   {}", interface_, frames_,
                         total_rate_, dropped, bus_state, note.empty() ? "(q or Ctrl-C quits)" : note));
        line(fmt::format("{:<8} {:<28} {:>8} {:>8} {:>7}  {}", "id", "message", "count", "rate/s", "age", "values"));
        int used = 2;
        std::size_t shown = 0;
        canlib::logs::DecodedFrame decoded;
        for (const auto& [key, row] : rows_) {
            const bool last_row = shown + 1 == rows_.size();
            if (used >= room - (last_row ? 0 : 1)) {
                line(fmt::format("... {} more identifiers (enlarge the terminal)", rows_.size() - shown));
                break;
            }
            canlib::logs::decode(tool_.catalogue, row.last, decoded);
            std::string id;
            if (row.last.type == canlib::logs::FrameType::error) {
                id = "error";
            } else {
                id = fmt::format(row.last.extended ? "{:08X}" : "0x{:03X}", row.last.id);
            }
            std::string values;
            if (decoded.status == canlib::logs::DecodeStatus::decoded) {
                for (std::size_t i = 0; i < decoded.signal_count; ++i) {
                    char text[32];
                    values += fmt::format("{}{}={}", i == 0 ? "" : " ", decoded.signals[i].signal->name,
                                          std::string_view(text, canlib::logs::format_value(decoded.signals[i].value, text)));
                }
            } else {
                char text[canlib::logs::kMaxLogLine];
                values = fmt::format("{} ({})", std::string_view(text, canlib::logs::format_frame(row.last, text)),
                                     status_text(decoded.status, row.last));
            }
            const double age = std::chrono::duration<double>(now - row.last_seen).count();
            line(fmt::format("{:<8} {:<28} {:>8} {:>8.1f} {:>6.1f}s  {}", id,
                             decoded.message != nullptr ? decoded.message->name : "", row.count, row.rate, age, values));
            ++used;
            ++shown;
        }
        if (rows_.empty()) {
            line("waiting for frames ...");
        }
        if (unlisted_ > 0) {
            line(fmt::format("{} frames of extended identifiers beyond the first {} are counted, not listed", unlisted_,
                             kMaxRows));
        }
        fmt::format_to(fmt::appender(out), "\x1b[J");
        Output screen_out;
        screen_out.write(std::string_view(out.data(), out.size()));
    }

private:
    const Tool& tool_;
    std::string interface_;
    std::map<std::uint64_t, Row> rows_;
    std::uint64_t frames_ = 0;
    std::uint64_t unlisted_ = 0;
    std::size_t extended_rows_ = 0;
    std::uint64_t frames_at_window_ = 0;
    double total_rate_ = 0.0;
    Clock::time_point window_start_ = Clock::now();
};

std::string describe_bus(const canlib::channel::BusStatus& status)
{
    std::string text = canlib::channel::to_string(status.state);
    if (status.counters_known) {
        text += fmt::format(" (tx errors {}, rx errors {})", status.tx_errors, status.rx_errors);
    }
    if (status.restarted) {
        text += ", controller restarted";
    }
    return text;
}

int run_monitor(const MonitorOptions& options, const Tool& tool)
{
    const Format format = format_named(options.format);
    std::vector<const canlib::logs::MessageInfo*> only;
    std::string error;
    if (!find_messages(tool.catalogue, options.only, only, error)) {
        fmt::print(stderr, "vxbus monitor: --only: {}\n", error);
        return kExitUsage;
    }
    canlib::Channel channel;
    canlib::Channel::Options channel_options;
    if (!only.empty()) {
        channel_options.filters.clear();
        for (const auto* message : only) {
            channel_options.filters.push_back(can_filter{message->frame_id, CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG});
        }
    }
    if (const auto status = channel.open(options.interface_name, channel_options); !status) {
        fmt::print(stderr, "vxbus monitor: {}\n", status.message());
        return kExitUsage;
    }
    install_stop_handlers();

    // The driver's view, and what error frames said (nothing until one comes).
    ControllerView controller(channel);
    std::string error_frames;
    const auto bus_state = [&controller, &error_frames] {
        return "controller " + controller.text() + (error_frames.empty() ? "" : "; error frames: " + error_frames);
    };
    std::string note;
    bool lost_frames = false;
    const bool full_screen = output_is_terminal() && !options.lines;
    channel.on_bus_status([&](const canlib::channel::BusStatus& status) {
        error_frames = describe_bus(status);
        if (!full_screen) {
            fmt::print(stderr, "vxbus monitor: {}: bus {}\n", options.interface_name, error_frames);
        }
    });
    channel.on_interface([&](canlib::channel::InterfaceEvent event, const canlib::Channel::Status& status) {
        note = fmt::format("interface {}", canlib::channel::to_string(event));
        if (!full_screen) {
            fmt::print(stderr, "vxbus monitor: {}: interface {}{}\n", options.interface_name,
                       canlib::channel::to_string(event), status.ok() ? "" : " (" + status.message() + ")");
        }
    });

    if (!full_screen) {
        // One line per frame, in the chosen format, flushed whenever the bus goes quiet.
        Output out;
        const auto printer = make_printer(format, out, tool.catalogue, only);
        printer->begin();
        canlib::logs::LogLine line;
        line.interface = options.interface_name;
        line.has_time = true;
        canlib::logs::DecodedFrame decoded;
        while (!stop_requested()) {
            if (controller.refresh(Clock::now())) {
                fmt::print(stderr, "vxbus monitor: {}: controller {}\n", options.interface_name, controller.text());
            }
            const auto result = channel.receive_batch(kWaitUs);
            if (result.dropped > 0) {
                out.flush();
                lost_frames = true;
                fmt::print(stderr, "vxbus monitor: {}: the kernel dropped {} frames ({} in all)\n",
                           options.interface_name, result.dropped, channel.dropped_total());
            }
            for (std::size_t i = 0; i < result.count; ++i) {
                line.frame = from_received_frame(result.frames[i]);
                line.time = to_time_stamp(result.frames[i].time);
                canlib::logs::decode(tool.catalogue, line.frame, decoded);
                printer->frame(line, decoded);
            }
            channel.dispatch(result.frames, result.count);
            out.flush();
            if (out.failed()) {
                return kExitOk;  // the reader went away
            }
            if (!result.status && result.status.operation() != canlib::channel::Operation::interface) {
                fmt::print(stderr, "vxbus monitor: {}\n", result.status.message());
                return kExitDataProblem;
            }
        }
        return lost_frames ? kExitDataProblem : kExitOk;
    }

    FullScreen screen;
    LiveView view(tool, options.interface_name);
    auto next_draw = Clock::now();
    while (!stop_requested()) {
        const auto result = channel.receive_batch(kWaitUs);
        const auto now = Clock::now();
        for (std::size_t i = 0; i < result.count; ++i) {
            view.add(from_received_frame(result.frames[i]), now);
        }
        channel.dispatch(result.frames, result.count);
        lost_frames = lost_frames || result.dropped > 0;
        if (!result.status && result.status.operation() != canlib::channel::Operation::interface) {
            note = result.status.message();
        }
        const char key = screen.pressed_key();
        if (key == 'q' || key == 'Q') {
            break;
        }
        view.tick(now);
        controller.refresh(now);
        if (now >= next_draw) {
            view.draw(screen, now, channel.dropped_total(), bus_state(), note);
            next_draw = now + kRedrawInterval;
        }
    }
    return lost_frames ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_monitor(CLI::App& command, const Tool& tool)
{
    auto options = std::make_shared<MonitorOptions>();
    command.add_option("IFACE", options->interface_name, "CAN interface, such as can0 or vcan0")->required();
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.add_flag("--lines", options->lines, "One line per frame even on a terminal");
    command.add_option("-f,--format", options->format, "Format of the lines per frame: text, csv, csv-wide or jsonl")
        ->check(CLI::IsMember({"text", "csv", "csv-wide", "jsonl"}))
        ->capture_default_str();
    command.footer(
        "On a terminal: one row per identifier with its latest values, count, rate and age; q or Ctrl-C quits.\n"
        "Otherwise (or with --lines): one line per frame with the kernel's time stamp. Dropped frames,\n"
        "bus-state changes from error frames, and the controller's state, error counters and bitrate as its\n"
        "driver tells them (re-read every second) are reported on standard error; exit status 1 if frames\n"
        "were lost.\n\n"
        "Examples:\n"
        "  vxbus monitor vcan0\n"
        "  vxbus monitor can0 --only ams_status,vxcu_wheelspeed\n"
        "  vxbus monitor can0 -f jsonl > live.jsonl");
    return [options, &tool] { return run_monitor(*options, tool); };
}

}  // namespace vxbus
