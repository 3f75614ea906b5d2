// Opening several channels and waiting on all of them.
#include "bus_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "bus_frames.hpp"
#include "interfaces.hpp"

namespace vxbus {

// Opens one channel per interface and waits on all of them together. Both forms of open() end in
// the one that asks for options by interface name; only_options() makes such a function from the
// --only choice. Opening must be finished before the first wait, because the waiter is built once
// from the members present then.
bool BusSet::open(const std::vector<std::string>& names, const canlib::Channel::Options& options, const char* command)
{
    return open(names, [&options](const std::string&) { return options; }, command);
}

bool BusSet::open(const std::vector<std::string>& names, const OptionsOf& options_of, const char* command)
{
    // First the names with "any" expanded, duplicates included: "can0 any" with can0 and can1
    // present gives can0, can0, can1. The second loop drops the repeat.
    std::vector<std::string> wanted;
    for (const std::string& name : names) {
        if (name == "any") {
            const auto present = can_interfaces();
            if (present.empty()) {
                fmt::print(stderr, "vxbus {}: any: this machine has no CAN interface\n", command);
                return false;
            }
            wanted.insert(wanted.end(), present.begin(), present.end());
        } else {
            wanted.push_back(name);
        }
    }
    for (const std::string& name : wanted) {
        if (std::any_of(members_.begin(), members_.end(), [&](const Member& member) { return member.name == name; })) {
            continue;  // named twice, or also by "any"
        }
        // Checked before a member is added, so a missing interface leaves no entry behind.
        if (const auto missing = missing_interface(name)) {
            fmt::print(stderr, "vxbus {}: {}\n", command, *missing);
            return false;
        }
        // The channel is opened in place, inside the deque. Members added before a failure stay in
        // the set.
        Member& member = members_.emplace_back();
        member.name = name;
        if (const auto status = member.channel.open(name, options_of(name)); !status) {
            fmt::print(stderr, "vxbus {}: {}\n", command, status.message());
            return false;
        }
    }
    return !members_.empty();
}

std::string BusSet::names() const
{
    std::string text;
    for (const Member& member : members_) {
        text += (text.empty() ? "" : ", ") + member.name;
    }
    return text;
}

BusSet::OptionsOf only_options(const DatabasesByInterface& databases, const ChosenMessages& only,
                               const canlib::Channel::Options& base)
{
    // `databases` and `only` are captured by reference and must outlive the returned function;
    // `base` is copied.
    return [&databases, &only, base](const std::string& name) {
        canlib::Channel::Options options = base;
        if (!only.empty()) {
            // by_database is indexed by place in use, so find_messages() must have filled `only`
            // after the last database was chosen.
            options.filters = only_filters(only.by_database[databases.index_of(name)]);
        }
        return options;
    };
}

void BusSet::wait(int wait_us)
{
    if (!waiter_) {
        // Members are all open by the first wait and never move (a deque).
        std::vector<const canlib::Channel*> channels;
        for (const Member& member : members_) channels.push_back(&member.channel);
        waiter_.emplace(std::move(channels));
    }
    // An interrupted wait returns early; the caller looks at its stop request.
    waiter_->wait(wait_us);
}

}  // namespace vxbus
