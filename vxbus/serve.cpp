// vxbus serve IFACE... | --replay FILE: the live telemetry page, fed from interfaces or a candump log,
// on 127.0.0.1 unless another address is asked for. Read-only: nothing on the page reaches the bus.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access_rules.hpp"

#include "bus_frames.hpp"
#include "bus_set.hpp"
#include "frame_feeds.hpp"
#include "option_values.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

// Turns the command line of the live page into server settings and runs the web server until it
// fails or a stop is asked for. The options are parsed into a shared ServeOptions, and run_serve
// gets a copy once parsing is over. It settles the address first, then the databases, then opens
// the buses, and only then fills the settings. Those settings hold pointers obtained from the
// local databases and buses, so both must outlive the serve call. One atomic flag links the server
// and its feed to a watcher thread that turns a stop signal into the end of the run.
struct ServeOptions {
    std::vector<std::string> interfaces;  // names, or "any"
    std::string replay;
    double speed = 1.0;
    bool fast = false;
    bool loop = false;
    std::string address = "127.0.0.1";
    std::uint64_t port = 8080;
    std::string listen;  // ADDR:PORT, in place of --address and --port
    std::vector<std::string> allowed_hosts;
};

// "ADDR:PORT", "[::]:PORT"; false when malformed.
bool split_listen(const std::string& text, std::string& address, int& port)
{
    // The last colon splits the text, so the colons inside a bracketed IPv6 address stay with the
    // host: "[::]:8080" splits at position 4 into "[::]" and "8080", and the brackets come off
    // below.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    std::string host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        // For "::1" the last colon leaves ":" as the host, which still holds a colon and so ends
        // here.
        return false;  // an IPv6 address needs its brackets
    }
    const std::string digits = text.substr(colon + 1);
    // At most five digits keep std::stoi in range, and the digit test keeps out signs and spaces.
    // A value such as 99999 still passes here and is refused by run_serve's range check.
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // The outputs are written only once every check has passed, so a refused text leaves the
    // caller's address and port as they were.
    address = host;
    port = std::stoi(digits);
    return true;
}

// The database of a replay's page: every interface the log may name must share the default (a log's
// interfaces are known only as it is read), or nullptr with the reason.
const canlib::logs::Catalogue* replay_database(const DatabasesByInterface& databases, std::string& error)
{
    if (databases.size() > 1) {
        error = fmt::format("--replay: the page shows one database, but --database puts interfaces of the log "
                            "on {} beside {}; serve one database's log at a time",
                            databases.name(1), databases.name(0));
        return nullptr;
    }
    return &databases.default_catalogue();
}

// The databases of the live interfaces, each once (in the order first met), and each interface's
// place among them.
void live_databases(const DatabasesByInterface& databases, const std::vector<std::string>& interfaces,
                    canlib::web::ServeSettings& settings)
{
    // With interfaces on databases 2, 0 and 2, this ends as {2, 0} and channel_databases as {0, 1,
    // 0}: the page's numbering is by first use, not by place in `databases`.
    std::vector<std::size_t> used;  // places in `databases`
    for (const std::string& interface : interfaces) {
        const std::size_t database = databases.index_of(interface);
        auto found = std::find(used.begin(), used.end(), database);
        // insert returns an iterator to the new element that is valid even if the vector had to
        // move its storage, so the subtraction below gives the right place for old and new entries
        // alike.
        if (found == used.end()) found = used.insert(used.end(), database);
        settings.channel_databases.push_back(static_cast<std::size_t>(found - used.begin()));
    }
    // With a single database the places would all be 0, so they are dropped and only `catalogue`
    // is set. With several, `databases` is filled instead and `catalogue` is not touched here.
    if (used.size() == 1) {
        settings.catalogue = &databases.catalogue(used[0]);
        settings.channel_databases.clear();
        return;
    }
    for (const std::size_t database : used) {
        settings.databases.push_back({databases.name(database), &databases.catalogue(database)});
    }
}

int run_serve(ServeOptions options, const Tool& tool)
{
    // The two tests are equal when both sources are missing or both are given; either way there is
    // not exactly one source to show.
    if (options.interfaces.empty() == options.replay.empty()) {
        fmt::print(stderr, "vxbus serve: give either interfaces or --replay FILE\n");
        return kExitUsage;
    }
    if (options.loop && (options.replay.empty() || options.replay == "-")) {
        fmt::print(stderr, "vxbus serve: --loop replays a log file again (standard input can be read once)\n");
        return kExitUsage;
    }
    // These values stand unless --listen is given, which then replaces both of them, even if
    // --address or --port was given too.
    std::string address = options.address;
    int port = static_cast<int>(options.port);  // at most 65535, checked as it was parsed
    if (!options.listen.empty() && !split_listen(options.listen, address, port)) {
        fmt::print(stderr, "vxbus serve: --listen wants ADDR:PORT, for example 0.0.0.0:8080 or [::]:8080, not {}\n",
                   options.listen);
        return kExitUsage;
    }
    // Needed for --listen, whose five digits can reach 99999; a value from --port was already held
    // to this range.
    if (port < 0 || port > 65535) {
        fmt::print(stderr, "vxbus serve: the port must be 0 to 65535 (0: any free port)\n");
        return kExitUsage;
    }
    // The tool is const and shared by the subcommands, so the IFACE@NAME choices go into a copy
    // that belongs to this run.
    DatabasesByInterface databases = tool.databases;
    if (const auto error = databases.take_from_interfaces(options.interfaces)) {
        fmt::print(stderr, "vxbus serve: {}\n", *error);
        return kExitUsage;
    }
    std::string refusal;
    // Only asks whether the log can be shown with one database; the pointer itself is fetched
    // again when the settings are filled.
    if (!options.replay.empty() && replay_database(databases, refusal) == nullptr) {
        fmt::print(stderr, "vxbus serve: {}\n", refusal);
        return kExitUsage;
    }
    // Opened before the page is offered, so that what cannot work is told at once.
    BusSet buses;
    if (!options.interfaces.empty() && !buses.open(options.interfaces, canlib::web::live_options(), "serve")) {
        return kExitUsage;
    }
    // The names are taken from the opened buses rather than from the option text, so they run
    // parallel to settings.channels: entry i of channel_databases belongs to channel i.
    std::vector<std::string> opened;
    for (std::size_t i = 0; i < buses.size(); ++i) {
        opened.push_back(buses[i].name);
    }
    canlib::web::ServeSettings settings;
    for (std::size_t i = 0; i < buses.size(); ++i) settings.channels.push_back(&buses[i].channel);
    settings.replay_path = options.replay;
    if (options.replay.empty()) {
        live_databases(databases, opened, settings);
    } else {
        settings.catalogue = replay_database(databases, refusal);
    }
    // --fast wins over --speed by setting the factor to 0.0, a value --speed cannot give because
    // its lowest is 1e-6.
    settings.replay.speed = options.fast ? 0.0 : options.speed;
    settings.replay.loop = options.loop;
    settings.server.host = address;
    settings.server.port = port;
    settings.server.allowed_hosts = options.allowed_hosts;

    install_stop_handlers();
    // Shared by reference with the watcher thread, so it must live until that thread is joined.
    // The watcher looks for a stop every 50 ms, which bounds how late a Ctrl-C reaches the server.
    std::atomic<bool> running{true};
    // The feed and the server watch `running`; the signal handler only sets a flag.
    std::thread watcher([&running] {
        while (running && !stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running = false;
    });
    std::uint64_t warnings = 0;
    // Blocks for the whole life of the page. The first callback receives the address to print, the
    // second each warning; both use locals of this function by reference.
    const auto error = canlib::web::serve(
        settings, running,
        [&](const std::string& url) {
            const std::string what = !options.replay.empty() ? "replay of " + (options.replay == "-" ? std::string("standard input") : options.replay)
                                                             : buses.names();
            fmt::print("vxbus serve: live page of {} at {} (Ctrl-C ends)\n", what, url);
            if (!canlib::web::is_loopback_address(address)) {
                fmt::print(stderr,
                           "vxbus serve: listening on {}: only a browser given the address above (with its token) "
                           "can watch the bus\n",
                           address);
            }
            // Standard output is buffered when it goes to a pipe or file, and without the flush
            // the address could stay unseen while the server runs.
            std::fflush(stdout);
        },
        [&](const std::string& warning) {
            ++warnings;
            fmt::print(stderr, "{}\n", warning);
        });
    // When the server returns by itself, for example with an error, no stop was requested; without
    // this line the watcher would loop on and the join would never return.
    running = false;
    watcher.join();
    if (error) {
        // Drops the 7 characters of a leading "serve: ", so the message does not read "vxbus
        // serve: serve: ...".
        fmt::print(stderr, "vxbus serve: {}\n", error->rfind("serve: ", 0) == 0 ? error->substr(7) : *error);
        return kExitUsage;
    }
    // Warnings change the exit status for a replay only; a live run that ended without an error
    // gives 0 however many it printed.
    return warnings > 0 && !options.replay.empty() ? kExitDataProblem : kExitOk;
}

}  // namespace

Action add_serve(CLI::App& command, const Tool& tool)
{
    // Shared ownership keeps the fields alive after this function returns: the parser writes to
    // them later through the references bound below, and the action reads them after that.
    auto options = std::make_shared<ServeOptions>();
    command.add_option("IFACE", options->interfaces,
                       "CAN interfaces to watch live ('any': every CAN interface there is); IFACE@NAME: on the "
                       "built-in database NAME");
    command.add_option("--replay", options->replay, "Replay this candump log instead ('-': standard input)");
    add_number_option(command, "--speed", options->speed, 1e-6, 1e6,
                      "Replay's time factor: 2 plays twice as fast (default 1)");
    command.add_flag("--fast", options->fast, "Replay as fast as the log can be read");
    command.add_flag("--loop", options->loop, "Start the replay again at the log's end (not for standard input)");
    command.add_option("--address", options->address, "Address to listen on; beyond loopback the page asks for the token in the printed address")
        ->capture_default_str();
    add_count_option(command, "--port", options->port, 0, 65535, "Port to listen on (0: any free port, printed; default 8080)");
    command.add_option("--listen", options->listen,
                       "ADDR:PORT to listen on, in place of --address and --port; beyond loopback the page asks "
                       "for the token in the printed address");
    command.add_option("--allow-host", options->allowed_hosts,
                       "Another name the page is reached by (the Host header); its addresses, localhost and the "
                       "machine's name are always answered");
    command.footer(
        "Open the printed address in a browser: every message with its latest values, rate and age,\n"
        "live plots of any signal, the bus state and dropped frames, and each interface's controller as\n"
        "its driver tells it (state, error counters, bitrate; re-read every second). With several\n"
        "interfaces each message's row names the one it came from. The page cannot send to the bus.\n"
        "Interfaces on different databases (IFACE@NAME) show in one page, each message under its\n"
        "database; a replay shows one database (--database NAME).\n"
        "After a replay's end the page stays up until Ctrl-C, its clock standing at the log's end.\n"
        "The page answers only requests naming its own host and refuses other sites' pages (DNS\n"
        "rebinding); beyond loopback it also wants the token printed in its address, kept in a cookie.\n"
        "Exit status: 0 ended by Ctrl-C, 1 malformed log lines skipped, 2 bad arguments, an address in\n"
        "use, or an interface or file that fails.\n\n"
        "Examples:\n"
        "  vxbus serve can0\n"
        "  vxbus serve can0 can1   (or: vxbus serve any)\n"
        "  vxbus serve --replay race.log --speed 4\n"
        "  vxbus serve --replay race.log --loop\n"
        "  vxbus serve can0 --listen 0.0.0.0:8000   (the pit's network)");
    // The tool is held by reference, so it must outlive the action; its databases are read when
    // the action runs, after parsing has set them.
    return [options, &tool] { return run_serve(*options, tool); };
}

}  // namespace vxbus
