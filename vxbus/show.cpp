// vxbus show MSG: one message's signal table.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "names.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

namespace {

// Prints the signal table of one message, found by its own name or identifier or, failing that,
// through a signal it carries. add_show looks the name up when its action runs, and print_message
// builds every cell as text first, since the column widths are known only when the last row is
// there. Output is gathered in an Output object whose flush decides the exit status.
std::string value_text(double value)
{
    char text[32];
    // format_value writes into the buffer and returns the length, which sets the string's size; no
    // terminating zero is relied on.
    return std::string(text, canlib::logs::format_value(value, text));
}

void print_message(Output& out, const canlib::logs::MessageInfo& message)
{
    // Searched for in a pass of its own because a multiplexed signal may be listed before the
    // multiplexer its row has to name.
    const canlib::logs::SignalInfo* multiplexer = nullptr;
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == canlib::reflection::MuxRole::multiplexer) {
            multiplexer = &message.signals[i];
        }
    }
    using Row = std::array<std::string, 10>;
    // The heading is an ordinary first row, so it counts towards the column widths and is padded
    // like the others.
    std::vector<Row> rows = {{"signal", "start", "length", "byte order", "signed", "scale", "offset", "raw range",
                              "physical range", "multiplexing"}};
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const auto& signal = message.signals[i];
        const auto range = canlib::logs::sendable_range(signal);
        std::string mux;
        if (signal.mux_role == canlib::reflection::MuxRole::multiplexer) {
            mux = "multiplexer";
        } else if (signal.mux_role == canlib::reflection::MuxRole::multiplexed) {
            // Reads like "when mode = 3"; the "?" stands in when the message lists no multiplexer,
            // so the null pointer is never followed.
            mux = fmt::format("when {} = {}", multiplexer != nullptr ? multiplexer->name : "?", signal.mux_value);
        }
        rows.push_back({signal.name, std::to_string(signal.start_bit), std::to_string(signal.length),
                        signal.little_endian ? "little-endian" : "big-endian", signal.is_signed ? "yes" : "no",
                        value_text(signal.scale), value_text(signal.offset),
                        signal.unbounded ? "any" : fmt::format("{} .. {}", signal.raw_min, signal.raw_max),
                        fmt::format("{} .. {}", value_text(range.physical_low), value_text(range.physical_high)),
                        mux});
    }
    std::array<std::size_t, 10> widths{};
    for (const Row& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    out.print("{}  id {}  {} bytes  {} signals\n", message.name, id_text(message.frame_id), message.length,
              message.signal_count);
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Each cell is padded to its column's widest text plus two spaces: a column whose
            // longest cell has 5 characters takes 7. The last column gets width 0, meaning no
            // padding.
            line += fmt::format("{:<{}}", row[c], c + 1 == row.size() ? 0 : widths[c] + 2);
        }
        // A signal without multiplexing has an empty last cell, so its line would otherwise end in
        // the padding of the column before.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out.print("{}\n", line);
    }
}

}  // namespace

Action add_show(CLI::App& command, const Tool& tool)
{
    auto name = std::make_shared<std::string>();
    command.add_option("NAME", *name, "Message name or identifier (0x...), or a signal name to find its message")
        ->required();
    command.footer(
        "Names match in either case. A signal's name shows the message that carries it.\n\n"
        "Examples:\n  vxbus show inverter_velocity\n  vxbus show 0x402\n  vxbus show soc");
    return [name, &tool] {
        std::string error;
        const auto* message = find_message(tool.catalogue(), *name, error);
        Output out;
        if (message != nullptr) {
            print_message(out, *message);
            return out.flush() ? kExitOk : kExitDataProblem;
        }
        // Reached only when no message matched. If no signal matches either, the error from the
        // message search is the one printed.
        const auto carriers = messages_with_signal(tool.catalogue(), *name);
        if (carriers.empty()) {
            fmt::print(stderr, "vxbus show: {}\n", error);
            return kExitUsage;
        }
        for (std::size_t i = 0; i < carriers.size(); ++i) {
            const auto* signal = canlib::logs::Catalogue::find_signal(*carriers[i], *name);
            // Prints the signal's name as the database spells it, which may differ in case from
            // what was typed, and puts a blank line before each table but the first.
            out.print("{}signal {} is in {}\n", i == 0 ? "" : "\n", signal->name, carriers[i]->name);
            print_message(out, *carriers[i]);
        }
        return out.flush() ? kExitOk : kExitDataProblem;
    };
}

}  // namespace vxbus
