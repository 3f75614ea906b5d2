// vxbus list: the messages of the bus database, by identifier.
#include <algorithm>
#include <string>
#include <vector>

#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

Action add_list(CLI::App& command, const Tool& tool)
{
    auto pattern = std::make_shared<std::string>();
    command.add_option("PATTERN", *pattern, "Only messages whose name contains this text");
    command.footer("Examples:\n  vxbus list\n  vxbus list ams_slave0");
    return [pattern, &tool] {
        std::vector<const canlib::logs::MessageInfo*> messages;
        for (const auto& message : tool.catalogue) {
            if (std::string_view(message.name).find(*pattern) != std::string_view::npos) {
                messages.push_back(&message);
            }
        }
        std::sort(messages.begin(), messages.end(),
                  [](const auto* a, const auto* b) { return a->frame_id < b->frame_id; });
        std::size_t width = 7;
        for (const auto* message : messages) {
            width = std::max(width, std::string_view(message->name).size());
        }
        Output out;
        out.print("{:<5}  {:<{}}  {:>5}  {:>7}\n", "id", "message", width, "bytes", "signals");
        for (const auto* message : messages) {
            out.print("0x{:03X}  {:<{}}  {:>5}  {:>7}\n", message->frame_id, message->name, width, message->length,
                      message->signal_count);
        }
        if (messages.empty()) {
            fmt::print(stderr, "vxbus list: no message name contains '{}'\n", *pattern);
            return kExitUsage;
        }
        return out.flush() ? kExitOk : kExitDataProblem;
    };
}

}  // namespace vxbus
