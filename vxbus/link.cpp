// vxbus link IFACE [settings]: shows a CAN interface as its driver sees it, or sets it up (bitrate,
// data bitrate and FD, restart after bus-off, listen-only, loopback, up or down) in one command.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "can_link.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

namespace link = canlib::link;

// Turns the command line into one set of interface settings, applies it and prints what the driver
// then reports. add_link() binds the options to a shared LinkOptions and returns the action;
// run_link() parses the texts, makes the virtual interface if asked, configures, queries and hands
// the result to show(). Parsing ends before the first change, so a mistyped rate or delay leaves
// the interface as it was. A step that fails ends the run with its message and the status from
// exit_status_of().
struct LinkOptions {
    std::string interface_name;
    // The rates and the delay stay text until run_link() parses them; empty means the option was
    // not given.
    std::string bitrate;
    std::string data_bitrate;
    std::string restart;
    // On and off are separate flags so that giving neither can mean no change; choice() in
    // run_link() folds each pair into one optional.
    bool fd = false;
    bool no_fd = false;
    bool listen_only = false;
    bool no_listen_only = false;
    bool loopback = false;
    bool no_loopback = false;
    bool down = false;
    bool up = false;
    bool create_vcan = false;
};

// "500k", "1M", "83.333k", "125000": a bit rate in whole bits per second.
std::optional<std::uint32_t> parse_bitrate(std::string_view text)
{
    // The last letter picks the scale and is cut off, so the rest must be a plain number: 500k is
    // 500 times 1000. 500kbit has no scale letter at its end, from_chars stops at the k, and the
    // text is refused.
    double scale = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) {
        scale = 1e3;
        text.remove_suffix(1);
    } else if (!text.empty() && (text.back() == 'M' || text.back() == 'm')) {
        scale = 1e6;
        text.remove_suffix(1);
    }
    double value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads inf and nan as numbers, which isfinite() turns away.
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    // The product can miss a whole number by a rounding error, so the check below allows a
    // millionth of the scale, 0.001 bit for k. 83.333k passes, while 83.3335k gives 83333.5 and is
    // refused. Zero and negative numbers fall below 1.
    const double bits = value * scale;
    // Whole bits only (83.333k is 83333), within what the kernel's 32-bit field holds.
    if (!(bits >= 1 && bits <= 4'294'967'295.0) || std::fabs(bits - std::round(bits)) > 1e-6 * scale) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(std::lround(bits));
}

// "100ms", "2s", "100" (milliseconds), "0" or "off": the restart delay after bus-off.
std::optional<std::uint32_t> parse_restart(std::string_view text)
{
    if (text == "off") {
        return 0u;
    }
    // ms is tested before s because 100ms ends in s too; read as seconds it would leave 100m,
    // which does not parse.
    std::uint64_t factor = 1;
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        text.remove_suffix(2);
    } else if (text.size() > 1 && text.back() == 's') {
        factor = 1000;
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // Dividing the limit instead of multiplying the value keeps the check itself from overflowing.
    // In seconds the largest value is 4294967, which gives 4294967000 ms; 4294968s is refused.
    if (text.empty() || parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() ||
        value > 4'294'967'295u / factor) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value * factor);
}

// Takes tenths of a percent: 875 gives ", sample point 87.5 %". Zero gives an empty text, so
// show() can append the result to a rate either way.
std::string sample_point(std::uint32_t tenths)
{
    return tenths == 0 ? std::string() : fmt::format(", sample point {}.{} %", tenths / 10, tenths % 10);
}

void show(Output& out, const link::LinkInfo& info)
{
    const std::string kind = info.kind[0] != '\0' ? info.kind : "unknown kind";
    out.print("{}: CAN interface ({}), {}{}, MTU {} ({})\n", info.name, kind, info.up ? "up" : "down",
              info.up ? (info.running ? ", running" : ", no carrier") : "", info.mtu,
              info.mtu == CANFD_MTU ? "CAN FD" : "classic CAN only");
    if (!info.has_controller) {
        out.print("  no controller: no bitrate, controller state or error counters (a virtual bus)\n");
        return;
    }
    out.print("  state         {}", link::to_string(info.state));
    if (info.counters_known) {
        out.print(", tx errors {}, rx errors {}", info.tx_errors, info.rx_errors);
    }
    out.print("\n  bitrate       {}{}\n", info.bitrate == 0 ? "not set" : link::format_bitrate(info.bitrate),
              sample_point(info.sample_point));
    // A data rate of 0 still gets its line when fd() holds, as "not set".
    if (info.fd() || info.data_bitrate != 0) {
        out.print("  data bitrate  {}{}\n", info.data_bitrate == 0 ? "not set" : link::format_bitrate(info.data_bitrate),
                  sample_point(info.data_sample_point));
    }
    out.print("  FD            {}\n", (info.control_modes & CAN_CTRLMODE_FD) != 0 ? "on" : "off");
    out.print("  restart       {}\n", info.restart_ms == 0 ? std::string("off (a bus-off controller stays off)")
                                                           : fmt::format("{} ms after bus-off", info.restart_ms));
    const std::string modes = link::control_mode_names(info.control_modes);
    out.print("  modes         {}\n", modes.empty() ? "none" : modes);
    if (info.clock_hz != 0) {
        out.print("  clock         {} Hz\n", info.clock_hz);
    }
    if (info.statistics_known) {
        out.print("  driver counts restarts {}, bus-off {}, error-warning {}, error-passive {}, bus errors {}, "
                  "arbitration lost {}\n",
                  info.restarts, info.bus_off_count, info.error_warning_count, info.error_passive_count, info.bus_errors,
                  info.arbitration_lost);
    }
}

// A LinkError not listed here, including one added later, ends as kExitUsage.
int exit_status_of(const link::LinkStatus& status)
{
    switch (status.error()) {
    case link::LinkError::refused:
    case link::LinkError::busy:
    case link::LinkError::no_controller:
        return kExitDataProblem;
    default:
        return kExitUsage;
    }
}

int run_link(const LinkOptions& options)
{
    link::LinkSettings settings;
    // True means carry on: the text was empty and target stays unset, or it parsed. False comes
    // after the error has been printed, so the caller only has to return.
    const auto bitrate_option = [](const std::string& text, const char* name, std::optional<std::uint32_t>& target) {
        if (text.empty()) {
            return true;
        }
        target = parse_bitrate(text);
        if (!target) {
            fmt::print(stderr, "vxbus link: {} '{}' is not a bit rate (write 500k, 1M, 83.333k or 125000)\n", name, text);
        }
        return target.has_value();
    };
    if (!bitrate_option(options.bitrate, "--bitrate", settings.bitrate) ||
        !bitrate_option(options.data_bitrate, "--dbitrate", settings.data_bitrate)) {
        return kExitUsage;
    }
    if (!options.restart.empty()) {
        settings.restart_ms = parse_restart(options.restart);
        if (!settings.restart_ms) {
            fmt::print(stderr, "vxbus link: --restart '{}' is not a delay (write 100ms, 2s or off)\n", options.restart);
            return kExitUsage;
        }
    }
    const auto choice = [](bool on, bool off) { return on ? std::optional<bool>(true) : off ? std::optional<bool>(false) : std::nullopt; };
    settings.fd = choice(options.fd, options.no_fd);
    // Comes after choice() and fills in only a missing answer, so an explicit --no-fd stays false.
    if (settings.data_bitrate && !settings.fd) {
        settings.fd = true;  // a data bitrate means FD
    }
    settings.listen_only = choice(options.listen_only, options.no_listen_only);
    settings.loopback = choice(options.loopback, options.no_loopback);
    settings.up = choice(options.up, options.down);
    // --create-vcan alone sets this too, which sends the new interface through configure(). A link
    // the kernel has just made is down, so without this it would stay down.
    if (!settings.up && (settings.changes_while_down() || options.create_vcan)) {
        settings.up = true;  // set up means up, unless --down says otherwise
    }

    // Comes before configure() and query(), which look the interface up by this name.
    if (options.create_vcan) {
        if (const auto status = link::create_vcan(options.interface_name); !status) {
            fmt::print(stderr, "vxbus link: {}\n", status.message());
            return exit_status_of(status);
        }
    }
    if (!settings.empty()) {
        if (const auto status = link::configure(options.interface_name, settings); !status) {
            fmt::print(stderr, "vxbus link: {}\n", status.message());
            return exit_status_of(status);
        }
    }
    // Asked anew after any change, so what is printed is the state reported now and not the
    // settings asked for.
    link::LinkInfo info;
    if (const auto status = link::query(options.interface_name, info); !status) {
        fmt::print(stderr, "vxbus link: {}\n", status.message());
        return exit_status_of(status);
    }
    Output out;
    show(out, info);
    return out.flush() ? kExitOk : kExitUsage;
}

}  // namespace

Action add_link(CLI::App& command, const Tool&)
{
    // The parser writes into these fields after add_link() has returned, so they cannot be locals.
    // The action holds its own copy of the shared_ptr, which keeps them alive until it runs.
    auto options = std::make_shared<LinkOptions>();
    command.add_option("IFACE", options->interface_name, "CAN interface, such as can0 or vcan0")->required();
    command.add_option("--bitrate", options->bitrate, "Nominal bit rate: 125k, 500k, 1M, 83.333k or bits per second");
    command.add_option("--dbitrate", options->data_bitrate, "CAN FD data-phase bit rate (turns FD on): 2M, 5M ...");
    auto* fd = command.add_flag("--fd", options->fd, "CAN FD on (a vcan: MTU 72)");
    // In CLI11 excludes() works both ways, so giving both flags is a parse error in either order
    // and run_link() gets at most one of a pair.
    command.add_flag("--no-fd", options->no_fd, "CAN FD off (a vcan: MTU 16)")->excludes(fd);
    command.add_option("--restart", options->restart, "Restart after bus-off after this delay: 100ms, 1s; off");
    auto* listen_only = command.add_flag("--listen-only", options->listen_only, "Listen only: never acknowledge or send");
    command.add_flag("--no-listen-only", options->no_listen_only, "Listen-only off")->excludes(listen_only);
    auto* loopback = command.add_flag("--loopback", options->loopback, "The controller's internal loopback (testing)");
    command.add_flag("--no-loopback", options->no_loopback, "Internal loopback off")->excludes(loopback);
    auto* down = command.add_flag("--down", options->down, "Leave the interface down (after any settings)");
    command.add_flag("--up", options->up, "Bring the interface up (the default whenever something is set)")->excludes(down);
    command.add_flag("--create-vcan", options->create_vcan,
                     "Make IFACE as a virtual CAN interface first if there is none (needs the vcan kernel module)");
    command.footer(
        "With no settings it shows the interface as its driver sees it: up or down, controller state and\n"
        "error counters, bitrate, data bitrate, FD, restart-ms and control modes (ip -details link show).\n"
        "Settings are applied in one go: an up interface is taken down for them and brought up again\n"
        "(--down leaves it down). Setting an interface needs root (CAP_NET_ADMIN).\n"
        "A vcan has no controller: it takes --fd/--no-fd (its MTU) and up/down, nothing else.\n"
        "Exit status: 0 done, 1 the driver refused a setting or the interface is busy, 2 bad options,\n"
        "no such interface, not a CAN interface, not permitted.\n\n"
        "Examples:\n"
        "  vxbus link can0                                   show\n"
        "  vxbus link can0 --bitrate 500k --restart 100ms    set up for the car's bus\n"
        "  vxbus link can1 --bitrate 500k --dbitrate 2M      CAN FD\n"
        "  vxbus link can0 --bitrate 500k --listen-only      watch without taking part\n"
        "  vxbus link vcan0 --create-vcan                    a virtual bus for trying vxbus without hardware\n"
        "                                                    (same as: ip link add vcan0 type vcan; ip link set vcan0 up)");
    return [options] { return run_link(*options); };
}

}  // namespace vxbus
