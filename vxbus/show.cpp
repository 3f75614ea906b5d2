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

std::string value_text(double value)
{
    char text[32];
    return std::string(text, canlib::logs::format_value(value, text));
}

}  // namespace

Action add_show(CLI::App& command, const Tool& tool)
{
    auto name = std::make_shared<std::string>();
    command.add_option("MSG", *name, "Message name, or its identifier as 0x...")->required();
    command.footer("Examples:\n  vxbus show inverter_velocity\n  vxbus show 0x402");
    return [name, &tool] {
        std::string error;
        const auto* message = find_message(tool.catalogue, *name, error);
        if (message == nullptr) {
            fmt::print(stderr, "vxbus show: {}\n", error);
            return kExitUsage;
        }
        const canlib::logs::SignalInfo* multiplexer = nullptr;
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            if (message->signals[i].mux_role == canlib::reflection::MuxRole::multiplexer) {
                multiplexer = &message->signals[i];
            }
        }
        using Row = std::array<std::string, 10>;
        std::vector<Row> rows = {{"signal", "start", "length", "byte order", "signed", "scale", "offset", "raw range",
                                  "physical range", "multiplexing"}};
        for (std::size_t i = 0; i < message->signal_count; ++i) {
            const auto& signal = message->signals[i];
            const auto range = canlib::logs::sendable_range(signal);
            std::string mux;
            if (signal.mux_role == canlib::reflection::MuxRole::multiplexer) {
                mux = "multiplexer";
            } else if (signal.mux_role == canlib::reflection::MuxRole::multiplexed) {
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
        Output out;
        out.print("{}  id 0x{:03X}  {} bytes  {} signals\n", message->name, message->frame_id, message->length,
                  message->signal_count);
        for (const Row& row : rows) {
            std::string line;
            for (std::size_t c = 0; c < row.size(); ++c) {
                line += fmt::format("{:<{}}", row[c], c + 1 == row.size() ? 0 : widths[c] + 2);
            }
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            out.print("{}\n", line);
        }
        return out.flush() ? kExitOk : kExitDataProblem;
    };
}

}  // namespace vxbus
