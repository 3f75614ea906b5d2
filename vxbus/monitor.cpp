// vxbus monitor IFACE...: the bus live, from one interface, several or "any". On a terminal the
// table of live_view.hpp, redrawn in place and driven by keys; otherwise one line per frame. Drops and
// bus-state changes are reported either way.
#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_frames.hpp"
#include "bus_set.hpp"
#include "channel.hpp"
#include "controller_view.hpp"
#include "frame_printer.hpp"
#include "live_view.hpp"
#include "names.hpp"
#include "output.hpp"
#include "subcommands.hpp"
#include "terminal.hpp"

namespace vxbus {

namespace {

using Clock = ViewClock;
using canlib::web::ControllerView;

// Opens the interfaces, hooks callbacks for error frames and interface events to each, then loops
// until a stop request, in one of two modes. Line mode decodes and prints each frame as it comes;
// full-screen mode feeds frames and keys to a LiveView and draws it at intervals. One index per
// bus, its position in `buses`, is shared by the catalogues, controllers, error-frame texts and
// the view's interfaces, so these have to be filled in the same order. Both modes remember lost
// frames for the exit status.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Filled by the command line parser, then copied into run_monitor() when the action runs.
struct MonitorOptions {
    std::vector<std::string> interfaces;
    std::string format = "text";
    // Whether -f was typed. `format` can't tell, since it holds "text" by default, and `-f text`
    // on a terminal has to select line mode.
    bool format_given = false;
    std::vector<std::string> only;
    bool lines = false;
};

// The screen's lines to the terminal in one write, the selected row in reverse video.
void draw(const ScreenLines& lines)
{
    // Collected in memory first, so the terminal gets the whole screen at once and shows no
    // half-drawn state.
    Output screen(Output::kInMemory);
    screen.write("\x1b[H");
    // The old screen is overwritten, not cleared first, which would flicker: each line erases only
    // what is left of a longer old line to its right. With no row selected, `selected` is -1 and
    // no index equals it.
    for (std::size_t i = 0; i < lines.lines.size(); ++i) {
        const bool selected = static_cast<int>(i) == lines.selected;
        screen.print("{}{}{}\x1b[K{}", selected ? "\x1b[7m" : "", lines.lines[i], selected ? "\x1b[0m" : "",
                     i + 1 < lines.lines.size() ? "\r\n" : "");
    }
    // Cleared from the end of the last line down: no line end after it, which could scroll the screen.
    screen.write("\x1b[J");
    Output screen_out;
    screen_out.write(std::string_view(screen.buffer().data(), screen.buffer().size()));
}

// Gives the state, then the counters if the status carries them, then a restart, as in "STATE (tx
// errors 96, rx errors 0), controller restarted".
std::string describe_bus(const canlib::channel::BusStatus& status)
{
    std::string text = canlib::channel::to_string(status.state);
    // Unknown counters are left out, so that they can't be read as zero errors.
    if (status.counters_known) {
        text += fmt::format(" (tx errors {}, rx errors {})", status.tx_errors, status.rx_errors);
    }
    if (status.restarted) {
        text += ", controller restarted";
    }
    return text;
}

// Takes its options by value because the interface list is handed on to be changed. Returns the
// usage status when the names, the filter or the open fail, and the data-problem status when
// frames were lost or, in line mode, when receiving failed.
int run_monitor(MonitorOptions options, const Tool& tool)
{
    const Format format = format_named(options.format);
    // A copy, so that IFACE@NAME choices hold for this run only. `catalogues` points to what
    // databases.of() returns, so the copy has to live until the loops end.
    DatabasesByInterface databases = tool.databases;
    // Comes before the --only look-up and the open, because both work with the database chosen for
    // each interface.
    if (const auto error = databases.take_from_interfaces(options.interfaces)) {
        fmt::print(stderr, "vxbus monitor: {}\n", *error);
        return kExitUsage;
    }
    ChosenMessages only;
    std::string error;
    if (!find_messages(databases, options.only, only, error)) {
        fmt::print(stderr, "vxbus monitor: --only: {}\n", error);
        return kExitUsage;
    }
    BusSet buses;
    if (!buses.open(options.interfaces, only_options(databases, only, {}), "monitor")) {
        return kExitUsage;
    }
    // Each bus's database, looked up once.
    std::vector<const canlib::logs::Catalogue*> catalogues;
    for (std::size_t i = 0; i < buses.size(); ++i) {
        catalogues.push_back(&databases.of(buses[i].name));
    }
    install_stop_handlers();

    // An explicit -f asks for lines in that format, on a terminal too.
    const bool full_screen = output_is_terminal() && !options.lines && !options.format_given;
    // Taken from the opened buses and not from the arguments, so that the view's indexes match
    // those of `buses`.
    std::vector<std::string> names;
    for (std::size_t i = 0; i < buses.size(); ++i) {
        names.push_back(buses[i].name);
    }
    LiveView view(databases, names);
    bool lost_frames = false;
    // Each bus's state: the driver's view, and what error frames said (nothing until one comes).
    std::vector<ControllerView> controllers;
    controllers.reserve(buses.size());
    // One text per bus, empty until its first error frame; each later status replaces it.
    std::vector<std::string> error_frames(buses.size());
    // Rebuilds the header text from both sources, so a change in one doesn't wipe out the other:
    // "controller X; error frames: Y", or only the first half while no error frame has come.
    const auto show_state = [&](std::size_t i) {
        view.interface_status(i).bus_state =
            "controller " + controllers[i].text() + (error_frames[i].empty() ? "" : "; error frames: " + error_frames[i]);
    };
    // Reads each controller at most once a second; the line mode tells each change on standard error.
    const auto refresh_controllers = [&](Clock::time_point now) {
        for (std::size_t i = 0; i < buses.size(); ++i) {
            // refresh() is called on every pass of the loop and limits the reading itself; only a
            // true result updates the header or prints a line.
            if (controllers[i].refresh(now)) {
                show_state(i);
                if (!full_screen) {
                    fmt::print(stderr, "vxbus monitor: {}: controller {}\n", buses[i].name, controllers[i].text());
                }
            }
        }
    };
    for (std::size_t i = 0; i < buses.size(); ++i) {
        // The controller has to be in place before show_state(i), which reads controllers[i].
        controllers.emplace_back(buses[i].channel);
        show_state(i);
        const std::string& name = buses[i].name;
        // The callback keeps references to locals of this function, so it may only run while these
        // exist. `i` is copied, because the loop variable changes and then goes away.
        buses[i].channel.on_bus_status([&error_frames, &show_state, &name, i, full_screen](
                                           const canlib::channel::BusStatus& status) {
            error_frames[i] = describe_bus(status);
            show_state(i);
            if (!full_screen) {
                fmt::print(stderr, "vxbus monitor: {}: bus {}\n", name, describe_bus(status));
            }
        });
        buses[i].channel.on_interface(
            [&view, &name, i, full_screen](canlib::channel::InterfaceEvent event, const canlib::Channel::Status& status) {
                // The header has a single note per interface: an event replaces the one before it,
                // and in full-screen mode a receive failure does too.
                view.interface_status(i).note = fmt::format("interface {}", canlib::channel::to_string(event));
                if (!full_screen) {
                    fmt::print(stderr, "vxbus monitor: {}: interface {}{}\n", name, canlib::channel::to_string(event),
                               status.ok() ? "" : " (" + status.message() + ")");
                }
            });
    }

    if (!full_screen) {
        // One line per frame, in the chosen format, flushed whenever the bus goes quiet.
        Output out;
        const auto printer = make_printer(format, out, databases, only.messages);
        printer->begin();
        // `line` and `decoded` are reused for every frame; the frame callback overwrites the
        // interface, frame and time, while has_time stays set.
        canlib::logs::LogLine line;
        line.has_time = true;
        canlib::logs::DecodedFrame decoded;
        int failure = kExitOk;
        while (!stop_requested() && failure == kExitOk) {
            // Called before each wait for frames, so controller changes are also reported on a bus
            // without traffic.
            refresh_controllers(Clock::now());
            buses.receive_all(
                kFrameWaitUs,
                [&](std::size_t i, const canlib::channel::ReceivedFrame& received) {
                    line.interface = buses[i].name;
                    line.frame = from_received_frame(received);
                    line.time = to_time_stamp(received.time);
                    // Decoded with the catalogue of the bus the frame came from: the same
                    // identifier can mean different messages on can0 and can1.
                    canlib::logs::decode(*catalogues[i], line.frame, decoded);
                    printer->frame(line, decoded, *catalogues[i]);
                },
                [&](std::size_t i, std::uint32_t dropped) {
                    // Flushed first, so that frames printed before the loss also appear before the
                    // message when both streams go to one terminal.
                    out.flush();
                    lost_frames = true;
                    fmt::print(stderr, "vxbus monitor: {}: the kernel dropped {} frames ({} in all)\n", buses[i].name,
                               dropped, buses[i].channel.dropped_total());
                },
                [&](std::size_t, const canlib::Channel::Status& status) {
                    out.flush();
                    fmt::print(stderr, "vxbus monitor: {}\n", status.message());
                    // Only recorded here: the current receive_all() finishes and its output is
                    // flushed, then the loop condition ends the run.
                    failure = kExitDataProblem;
                });
            out.flush();
            // Tested after each flush, so that a command such as `vxbus monitor vcan0 | head` ends
            // by itself. This counts as success, even after lost frames.
            if (out.failed()) {
                return kExitOk;  // the reader went away
            }
        }
        // Both failures and losses give the data-problem status, but a failure ends the loop,
        // while losses let it go on.
        if (failure != kExitOk) {
            return failure;
        }
        return lost_frames ? kExitDataProblem : kExitOk;
    }

    FullScreen screen;
    // Already due, so the first pass draws without waiting for a key or a frame.
    auto next_draw = Clock::now();
    while (!stop_requested()) {
        const auto now = Clock::now();
        refresh_controllers(now);
        buses.receive_all(
            kFrameWaitUs,
            [&](std::size_t i, const canlib::channel::ReceivedFrame& received) {
                view.add(i, from_received_frame(received), now);
            },
            [&](std::size_t i, std::uint32_t) {
                // A loss goes to the header as the running total, since text on standard error
                // would break up the table. A receive failure likewise becomes a note and doesn't
                // end this mode.
                lost_frames = true;
                view.interface_status(i).dropped = buses[i].channel.dropped_total();
            },
            [&](std::size_t i, const canlib::Channel::Status& status) { view.interface_status(i).note = status.message(); });
        bool redraw = false;
        bool quit = false;
        // Takes all the keys that are waiting before drawing once, so a held arrow key doesn't
        // cost one screen per repeat.
        for (int key = screen.pressed_key(); key != kNoKey && !quit; key = screen.pressed_key()) {
            quit = !view.press(key, Clock::now());
            redraw = true;
        }
        if (quit) {
            break;
        }
        const auto after = Clock::now();
        // Runs on every pass, drawn or not, and before render(), so the screen shows rates brought
        // up to the same moment as its ages.
        view.tick(after);
        // A key is answered at once; otherwise the interval applies. After a draw at 0 ms and a
        // key at 40 ms, the next timed draw is due at 140 ms. The size is asked for at each draw,
        // so a resized terminal is followed.
        if (redraw || after >= next_draw) {
            draw(view.render(screen.rows(), screen.columns(), after));
            next_draw = after + kRedrawInterval;
        }
    }
    return lost_frames ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_monitor(CLI::App& command, const Tool& tool)
{
    // Shared, because the parser writes into these fields and the action reads them, both after
    // add_monitor() has returned.
    auto options = std::make_shared<MonitorOptions>();
    command.add_option("IFACE", options->interfaces,
                       "CAN interfaces, such as can0 or vcan0; 'any' for all there are; IFACE@NAME decodes one "
                       "with the built-in database NAME")
        ->required();
    // One comma-separated value per --only, so in `--only ams_status vcan0` the interface isn't
    // taken for a second message.
    command.add_option("--only", options->only, "Only these messages (names or 0x identifiers, comma-separated)")
        ->delimiter(',')->allow_extra_args(false);
    command.add_flag("--lines", options->lines, "One line per frame even on a terminal");
    CLI::Option* format = command.add_option("-f,--format", options->format,
                                             "One line per frame in this format, on a terminal too: text, csv, "
                                             "csv-wide or jsonl")
                              ->check(CLI::IsMember({"text", "csv", "csv-wide", "jsonl"}))
                              ->capture_default_str();
    command.footer(
        "On a terminal: one row per identifier (and interface) with its latest values, count, rate and age.\n"
        "Keys: up/down (j/k), page up/down and Home/End select a row; Enter (or e) expands it to all its\n"
        "signals, c collapses all; / filters by message or signal name (Enter keeps, Esc clears); s sorts\n"
        "by id, name, rate, count or age; p pauses the view; q or Ctrl-C quits.\n"
        "Otherwise (or with --lines or -f): one line per frame with the kernel's time stamp. Dropped frames,\n"
        "bus-state changes from error frames, and the controller's state, error counters and bitrate as its\n"
        "driver tells them (re-read every second) are reported on standard error; exit status 1 if frames\n"
        "were lost.\n\n"
        "Examples:\n"
        "  vxbus monitor vcan0\n"
        "  vxbus monitor can0 can1\n"
        "  vxbus monitor can0 can1@body           (can1 on the database body, can0 on --database's)\n"
        "  vxbus monitor any --only ams_status,vxcu_wheelspeed\n"
        "  vxbus monitor can0 -f jsonl > live.jsonl");
    // The count is read here, when the action runs, because nothing has been parsed yet while the
    // option is being added. `tool` is captured by reference for the same reason: --database
    // changes it after parsing.
    return [options, format, &tool] {
        options->format_given = format->count() > 0;
        return run_monitor(*options, tool);
    };
}

}  // namespace vxbus
