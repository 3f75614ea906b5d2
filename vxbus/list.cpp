// vxbus list: the messages of the bus database, by identifier.
#include <algorithm>
#include <string>
#include <vector>

#include "names.hpp"
#include "output.hpp"
#include "subcommands.hpp"

namespace vxbus {

// Collects the messages whose own name or signal names contain the pattern, sorts them by
// identifier and prints them as a table. The work is in the returned action, which measures the
// widest name and identifier before it prints, since the first row already needs the column
// widths. The action keeps a reference to tool and pointers into its catalogue, so tool must
// outlive it.
Action add_list(CLI::App& command, const Tool& tool)
{
    auto pattern = std::make_shared<std::string>();
    command.add_option("PATTERN", *pattern,
                       "Only messages whose name, or one of whose signals' names, contains this text (either case)");
    command.footer("Examples:\n  vxbus list\n  vxbus list ams_slave0\n  vxbus list volt");
    return [pattern, &tool] {
        std::vector<const canlib::logs::MessageInfo*> messages;
        for (const auto& message : tool.catalogue()) {
            bool matches = contains_ignoring_case(message.name, *pattern);
            // Stops at the first hit; a message whose own name matches does not have its signals
            // looked at.
            for (std::size_t i = 0; i < message.signal_count && !matches; ++i) {
                matches = contains_ignoring_case(message.signals[i].name, *pattern);
            }
            if (matches) {
                messages.push_back(&message);
            }
        }
        std::sort(messages.begin(), messages.end(),
                  [](const auto* a, const auto* b) { return a->frame_id < b->frame_id; });
        // The heading "message" has 7 characters, the least this column needs; longer names widen
        // it.
        std::size_t width = 7;
        std::size_t id_width = 5;  // 0x123; an extended identifier takes 0x18FEF100
        for (const auto* message : messages) {
            width = std::max(width, std::string_view(message->name).size());
            id_width = std::max(id_width, id_text(message->frame_id).size());
        }
        Output out;
        out.print("{:<{}}  {:<{}}  {:>5}  {:>7}\n", "id", id_width, "message", width, "bytes", "signals");
        for (const auto* message : messages) {
            out.print("{:<{}}  {:<{}}  {:>5}  {:>7}\n", id_text(message->frame_id), id_width, message->name, width,
                      message->length, message->signal_count);
        }
        if (messages.empty()) {
            fmt::print(stderr, "vxbus list: no message or signal name contains '{}'\n", *pattern);
            return kExitUsage;
        }
        return out.flush() ? kExitOk : kExitDataProblem;
    };
}

}  // namespace vxbus
