// vxbus: the everyday tool for the car's CAN bus, by message and signal name.
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "database_list.hpp"
#include "subcommands.hpp"

// Registers the subcommands, parses the command line and runs the chosen one, turning the outcome
// into an exit status. Registration stores one action per subcommand, parsing only fills option
// variables, the --database values are then applied to `tool`, and the action runs last. An action
// such as monitor's keeps a reference to `tool`, so it sees choices made after it was registered,
// and `tool` has to outlive it.
int main(int argc, char** argv)
{
    CLI::App app("vxbus: the car's CAN bus by message and signal name (bus database can1)", "vxbus");
    // Exactly one subcommand is required, so a bare `vxbus` is a parse error and ends with the
    // usage status.
    app.require_subcommand(1);
    // --database may come after the subcommand too: vxbus decode race.log --database can1@body.
    app.fallthrough();
    app.set_version_flag("--version", "vxbus 1.0 (bus database can1)");
    app.footer(
        "Examples:\n"
        "  vxbus list                                   the catalogue\n"
        "  vxbus show ams_status                        one message's signals\n"
        "  vxbus decode examples/logs/sample.log        a candump log, decoded\n"
        "  candump vcan0 | vxbus decode --only ams_status\n"
        "  vxbus decode -f csv race.log > race.csv      for pandas or PlotJuggler\n"
        "  vxbus monitor vcan0                          live view, one row per message\n"
        "  vxbus record vcan0 -o race.log               candump log (canplayer replays it)\n"
        "  vxbus send vcan0 ams_status soc=87 sdc_closed=1\n"
        "  vxbus send vcan0 inverter_velocity inverter_1_velocity=1.5 --every 10\n"
        "  vxbus replay race.log vcan0 --speed 2\n"
        "  vxbus serve vcan0                            live page at http://127.0.0.1:8080/\n"
        "  vxbus --database body decode body.log        another database built in (CANLIB_EXTRA_DATABASES)\n"
        "  vxbus monitor can0 can1@body                 can1's frames decoded with body, can0's with can1\n"
        "  vxbus --database can1@body decode both.log   the same for the interfaces a log names\n"
        "Run 'vxbus COMMAND --help' for each command's options.");

    try {
        // Every subcommand reads tool.databases when it runs, after --database has been parsed.
        vxbus::Tool tool;
        tool.databases = vxbus::DatabasesByInterface(canlib::logs::built_in_databases());
        std::vector<std::string> databases;
        std::string names;
        for (const auto& built_in : canlib::logs::built_in_databases()) {
            names += (names.empty() ? "" : ", ") + built_in.name;
        }
        // `databases` is bound by reference and stays empty until app.parse(). Each --database
        // takes a single value; without that limit the vector would also swallow what follows,
        // such as the log in `vxbus decode --database body body.log`.
        app.add_option("--database", databases,
                       "The bus database by name: NAME for every interface (default can1), IFACE@NAME for one "
                       "interface's frames, live or as a log names it (repeatable; built in: " + names + ")")
            ->option_text("NAME|IFACE@NAME")
            ->allow_extra_args(false);
        // Keyed by the address of the subcommand, which `app` owns, so the App that parsing
        // reports as chosen leads straight to its action.
        std::map<const CLI::App*, vxbus::Action> actions;
#define VXBUS_ADD_SUBCOMMAND(name, summary)                         \
    {                                                               \
        CLI::App* command = app.add_subcommand(#name, summary);     \
        actions[command] = vxbus::add_##name(*command, tool);       \
    }
        VXBUS_SUBCOMMANDS(VXBUS_ADD_SUBCOMMAND)
#undef VXBUS_ADD_SUBCOMMAND

        try {
            app.parse(argc, argv);
        } catch (const CLI::ParseError& error) {
            // --help and --version arrive here as well: CLI11 throws them as parse errors whose
            // exit code is 0. Its other codes all become the tool's one usage status.
            const int status = app.exit(error);
            return status == 0 ? vxbus::kExitOk : vxbus::kExitUsage;
        }
        // Applied in the order given, and before the action runs; the first value refused ends the
        // program.
        for (const std::string& value : databases) {
            if (const auto error = tool.databases.choose(value, "--database")) {
                fmt::print(stderr, "vxbus: {}\n", *error);
                return vxbus::kExitUsage;
            }
        }
        for (const CLI::App* chosen : app.get_subcommands()) {
            return actions.at(chosen)();
        }
        return vxbus::kExitUsage;
    } catch (const std::exception& error) {
        // Also catches what an action throws while it runs, so such a failure is one line on
        // standard error instead of an abort.
        fmt::print(stderr, "vxbus: {}\n", error.what());
        return vxbus::kExitUsage;
    }
}
