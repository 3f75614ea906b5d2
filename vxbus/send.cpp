// vxbus send IFACE MSG [SIGNAL=VALUE...]: one message by name with physical values, once or
// periodically through the kernel's broadcast manager.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bus_frames.hpp"
#include "channel.hpp"
#include "frame_printer.hpp"
#include "interfaces.hpp"
#include "names.hpp"
#include "option_values.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

// Encodes one named message from physical values and sends it once or at a fixed period. add_send
// fills SendOptions and returns the action that calls run_send. That picks the database, parses
// the assignments, encodes the payload and builds the wire frame before it touches the interface,
// so mistakes in names or values are reported with nothing sent. It then opens the channel, prints
// the frame with its decoded values, and either sends once or starts a periodic job and waits
// until a stop request or the end of the given time.
struct SendOptions {
    std::string interface_name;
    std::string message;
    std::vector<std::string> assignments;
    bool force = false;
    Nanoseconds every{0};   // zero: once
    Nanoseconds for_time{0};  // zero: until Ctrl-C
};

// "1.5", "-2500", "0x1F", "1e3": a physical value.
bool parse_number(std::string_view text, double& value)
{
    // A bare "0x" is too short for this branch and fails below, where parsing stops at the 'x'.
    // "0x1F" gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t whole = 0;
        const auto digits = text.substr(2);
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), whole, 16);
        value = static_cast<double>(whole);
        // Digits must fill the text to its end, so "0x1G" is refused, as is a number too large for
        // 64 bits. On false the caller ignores value.
        return parsed.ec == std::errc{} && parsed.ptr == digits.data() + digits.size();
    }
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check refuses "1.5V". It
    // also reads "inf" and "nan", which isfinite keeps out.
    return parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size() && std::isfinite(value);
}

void sleep_a_little()
{
    // 50 ms is how late run_send may notice a stop or the end of --for. A signal cutting the sleep
    // short does no harm, since the caller tests its conditions again.
    const timespec pause{0, 50'000'000};
    nanosleep(&pause, nullptr);
}

// Takes the options by value because the interface name is rewritten below; the copy held by the
// action stays as parsed.
int run_send(SendOptions options, const Tool& tool)
{
    std::vector<std::string> interface{options.interface_name};
    // A copy, because the interface argument may add a database for this run while tool is const.
    DatabasesByInterface databases = tool.databases;
    if (const auto error = databases.take_from_interfaces(interface)) {
        fmt::print(stderr, "vxbus send: {}\n", *error);
        return kExitUsage;
    }
    // Read back after the call, which may have taken the @NAME part off; from here on this is the
    // name used to open the channel.
    options.interface_name = interface.front();
    // Refers into the local databases, as message below does in turn, so databases must not change
    // after this point.
    const canlib::logs::Catalogue& catalogue = databases.of(options.interface_name);
    std::string error;
    const auto* message = find_message(catalogue, options.message, error);
    if (message == nullptr) {
        fmt::print(stderr, "vxbus send: {}\n", error);
        return kExitUsage;
    }
    std::vector<canlib::logs::SignalAssignment> values;
    bool bad = false;
    // Goes on after a bad assignment so that one run reports them all; the check after the loop
    // then stops the command.
    for (const std::string& assignment : options.assignments) {
        const std::size_t equals = assignment.find('=');
        double value = 0;
        if (equals == std::string::npos || equals == 0) {
            fmt::print(stderr, "vxbus send: '{}' is not SIGNAL=VALUE\n", assignment);
            bad = true;
            continue;
        }
        if (!parse_number(std::string_view(assignment).substr(equals + 1), value)) {
            fmt::print(stderr, "vxbus send: '{}' is not a number in '{}'\n", assignment.substr(equals + 1), assignment);
            bad = true;
            continue;
        }
        // A view into options.assignments, which is not modified for the rest of the function.
        const std::string_view name = std::string_view(assignment).substr(0, equals);
        const auto* signal = canlib::logs::Catalogue::find_signal(*message, name);
        // Compares the signals found rather than the texts, so two names that lead to the same
        // signal count as a repeat. A name that finds no signal is not judged here and goes on to
        // encode.
        const bool repeated = signal != nullptr && std::any_of(values.begin(), values.end(), [&](const auto& earlier) {
                                  return canlib::logs::Catalogue::find_signal(*message, earlier.signal) == signal;
                              });
        if (repeated) {
            fmt::print(stderr, "vxbus send: {} is given more than once\n", name);
            bad = true;
            continue;
        }
        values.push_back({name, value});
    }
    if (bad) {
        return kExitUsage;
    }
    // A message longer than a classic frame goes as a CAN FD frame (without bit rate switching).
    const bool fd = message->length > CAN_MAX_DLEN;
    // start_periodic is given the classic structure wire, which is never filled for a CAN FD
    // message, so the combination has to be refused here.
    if (fd && options.every.count() != 0) {
        fmt::print(stderr, "vxbus send: {} is a CAN FD message of {} bytes; --every sends classic frames only\n",
                   message->name, message->length);
        return kExitUsage;
    }
    // Starts as all zeros, in line with the rule that signals not named are sent as raw 0.
    std::uint8_t payload[canlib::logs::kMaxPayload] = {};
    const auto problems = canlib::logs::encode(*message, values, options.force, payload, sizeof payload);
    for (const auto& problem : problems) {
        fmt::print(stderr, "vxbus send: {}\n", problem.text);
    }
    // Any problem prevents sending, so a partly encoded message never reaches the bus.
    if (!problems.empty()) {
        return kExitUsage;
    }

    canlib::logs::Frame frame;
    // The database keeps the extended flag inside frame_id. It is moved to its own field and
    // masked off, leaving a bare identifier: 11 bits for a standard frame.
    frame.extended = (message->frame_id & canlib::logs::kExtendedFrameId) != 0;
    frame.id = message->frame_id & (frame.extended ? canlib::logs::kExtendedIdMask : CAN_SFF_MASK);
    frame.type = fd ? canlib::logs::FrameType::fd : canlib::logs::FrameType::data;
    frame.length = static_cast<std::uint8_t>(message->length);
    std::copy(payload, payload + message->length, frame.data.begin());
    can_frame wire{};
    canfd_frame fd_wire{};
    // Only one of the two structures is filled; the same fd flag must choose between them again
    // when sending.
    if (fd) {
        to_canfd_frame(frame, fd_wire);
    } else {
        to_can_frame(frame, wire);
    }

    if (const auto missing = missing_interface(options.interface_name)) {
        fmt::print(stderr, "vxbus send: {}\n", *missing);
        return kExitUsage;
    }
    canlib::Channel channel;
    canlib::Channel::Options channel_options;
    channel_options.filters.clear();  // this socket only sends
    channel_options.timestamps = canlib::channel::Timestamps::none;
    if (const auto status = channel.open(options.interface_name, channel_options); !status) {
        fmt::print(stderr, "vxbus send: {}\n", status.message());
        return kExitUsage;
    }

    // What goes on the bus, as cansend writes it, and decoded back: the values as receivers will see them.
    Output out;
    char frame_text[canlib::logs::kMaxLogLine];
    // format_frame returns the length written, which bounds the view, so the buffer needs no
    // terminator.
    out.print("{} {}\n", options.interface_name,
              std::string_view(frame_text, canlib::logs::format_frame(frame, frame_text)));
    canlib::logs::LogLine line;
    line.interface = options.interface_name;
    line.frame = frame;
    canlib::logs::DecodedFrame decoded;
    canlib::logs::decode(catalogue, frame, decoded);
    make_printer(Format::text, out, databases, {})->frame(line, decoded, catalogue);
    // Flushed before sending, so the frame is already visible if the send fails and while a
    // periodic run is still going.
    out.flush();

    if (options.every.count() == 0) {
        // Wait up to a second for room in a full transmit queue rather than fail at once.
        if (const auto status = fd ? channel.send(fd_wire, 1'000'000) : channel.send(wire, 1'000'000); !status) {
            fmt::print(stderr, "vxbus send: {}\n", status.message());
            return kExitDataProblem;
        }
        return kExitOk;
    }

    install_stop_handlers();
    // Converts to whole microseconds and drops the rest: 1500 ns becomes 1 µs.
    const auto period = std::chrono::duration_cast<std::chrono::microseconds>(options.every);
    // The kernel repeats the frame from here on, so the period does not depend on the polling loop
    // below.
    if (const auto status = channel.start_periodic(wire, period); !status) {
        fmt::print(stderr, "vxbus send: {}\n", status.message());
        return kExitDataProblem;
    }
    // A steady clock, so setting the system time cannot shorten or stretch --for.
    const auto start = std::chrono::steady_clock::now();
    // A for_time of zero leaves the stop request as the only way out. With --for 5s the loop ends
    // at the first check after 5 s, normally within another 50 ms.
    while (!stop_requested() &&
           (options.for_time.count() == 0 || std::chrono::steady_clock::now() - start < options.for_time)) {
        sleep_a_little();
    }
    // Names the job by the identifier in the wire frame, flag bits included, so it matches the
    // frame that was started.
    if (const auto status = channel.stop_periodic(wire.can_id); !status) {
        fmt::print(stderr, "vxbus send: {}\n", status.message());
        return kExitDataProblem;
    }
    // Ctrl-C is the normal end of an unlimited periodic run, so it also counts as success.
    return kExitOk;
}

}  // namespace

Action add_send(CLI::App& command, const Tool& tool)
{
    // Owned jointly with the returned action, because parsing fills it after this function has
    // returned.
    auto options = std::make_shared<SendOptions>();
    command.add_option("IFACE", options->interface_name,
                       "CAN interface, such as can0 or vcan0; IFACE@NAME: the message is of the built-in database NAME")
        ->required();
    command.add_option("MSG", options->message, "Message name, or its identifier as 0x...")->required();
    // Not required: with no assignments the message goes out with every signal at raw 0.
    command.add_option("SIGNAL=VALUE", options->assignments,
                       "Physical values; signals not named are sent as raw 0. A multiplexed signal selects its "
                       "multiplexer value itself");
    command.add_flag("--force", options->force, "Send values outside a signal's raw range (their low bits)");
    add_duration_option(command, "--every", options->every, std::chrono::milliseconds(1), std::chrono::microseconds(1),
                        "Send periodically (kernel broadcast manager) until Ctrl-C: 10ms, 1s; a bare number is "
                        "milliseconds");
    // Tied to --every because the single send returns before for_time is ever read.
    add_duration_option(command, "--for", options->for_time, std::chrono::seconds(1), std::chrono::milliseconds(1),
                        "With --every: stop after this time: 500ms, 5s, 2min; a bare number is seconds")
        ->needs("--every");
    command.footer(
        "Prints the frame it sends as cansend takes it, then the values receivers will decode (encode\n"
        "truncates toward zero). A signal may be given once. A message longer than 8 bytes goes as a\n"
        "CAN FD frame, which needs an interface with the CAN FD MTU (vxbus link IFACE --fd).\n"
        "Exit status: 0 sent, 1 the bus refused it, 2 bad names, values or interface.\n\n"
        "Examples:\n"
        "  vxbus send vcan0 ams_status soc=87 sdc_closed=1\n"
        "  vxbus send can0 stw_param_set stw_param_plim=80000\n"
        "  vxbus send vcan0 inverter_velocity inverter_1_velocity=1.5 --every 10ms --for 5s");
    return [options, &tool] { return run_send(*options, tool); };
}

}  // namespace vxbus
