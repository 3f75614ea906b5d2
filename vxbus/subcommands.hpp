// How vxbus is put together: every subcommand lives in its own file and is listed once below.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>

#include "databases_by_interface.hpp"
#include "message_values.hpp"

namespace vxbus {

// What every subcommand may use. The databases are the --database ones, set after parsing: actions
// read them when they run, never when they are set up. A live subcommand takes a copy and adds its
// IFACE@NAME arguments.
struct Tool {
    DatabasesByInterface databases;
    // The database of every interface not chosen one by one (list, show and --only look here first).
    const canlib::logs::Catalogue& catalogue() const noexcept { return databases.default_catalogue(); }
};

// Runs a chosen subcommand and gives the process's exit status.
using Action = std::function<int()>;

// Exit statuses shared by all subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitDataProblem = 1;  // malformed lines, refused values, lost frames
inline constexpr int kExitUsage = 2;        // bad arguments, unknown names, files or interfaces that fail
// After this many reports of bad input (malformed lines, unreadable records), the rest are only counted.
inline constexpr std::uint64_t kMaxReports = 100;

// Adds a subcommand's options and positional arguments to `command` and returns its action, which
// reads the parsed values when it runs.
using Setup = Action (*)(CLI::App& command, const Tool& tool);

struct Subcommand {
    const char* name;
    const char* summary;
    Setup setup;
};

// One line per subcommand: VXBUS_SUBCOMMAND(name, "summary"), defined by add_<name>() in <name>.cpp.
#define VXBUS_SUBCOMMANDS(VXBUS_SUBCOMMAND)                                                                  \
    VXBUS_SUBCOMMAND(list, "List the messages of the bus database")                                         \
    VXBUS_SUBCOMMAND(show, "Show one message's signals: layout, scale, ranges, multiplexing")               \
    VXBUS_SUBCOMMAND(decode, "Decode logs (candump, ASC, BLF, TRC, MF4) to message and signal values")      \
    VXBUS_SUBCOMMAND(send, "Send one message by name with physical signal values")                          \
    VXBUS_SUBCOMMAND(monitor, "Watch the bus live: one row per message, or one line per frame")             \
    VXBUS_SUBCOMMAND(record, "Record the bus to candump log files (canplayer replays them)")                \
    VXBUS_SUBCOMMAND(replay, "Send a log back onto the bus with its original timing")                       \
    VXBUS_SUBCOMMAND(convert, "Convert a log to another format: candump, ASC, BLF or TRC")                  \
    VXBUS_SUBCOMMAND(serve, "The live telemetry page in a browser, from an interface or a log")           \
    VXBUS_SUBCOMMAND(link, "Show a CAN interface's driver settings and state, or set it up (bitrate, FD, ...)")

#define VXBUS_DECLARE_SUBCOMMAND(name, summary) Action add_##name(CLI::App& command, const Tool& tool);
VXBUS_SUBCOMMANDS(VXBUS_DECLARE_SUBCOMMAND)
#undef VXBUS_DECLARE_SUBCOMMAND

}  // namespace vxbus
