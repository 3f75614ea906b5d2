// The databases of a run by interface, and --only across them.
#include "databases_by_interface.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "names.hpp"

namespace vxbus {

using canlib::logs::BuiltInDatabase;
using canlib::logs::MessageInfo;

// Records which built-in database decodes which interface, and looks up --only names across the
// databases in use. The constructor puts the first built-in database in place 0 as the default, so
// the list must not be empty, and it must outlive this object, which keeps pointers into it.
// choose() rebuilds the places after each new choice. find_messages() lays out its results by
// those places, so it has to run after the last choice.
DatabasesByInterface::DatabasesByInterface(const std::vector<BuiltInDatabase>& built_in) : built_in_(&built_in)
{
    in_use_.push_back(&built_in.front());
}

// Returns nothing on success with the index in `database`; otherwise the error, listing the names
// collected while searching.
std::optional<std::string> DatabasesByInterface::find(std::string_view name, std::string_view what,
                                                      std::size_t& database)
{
    std::string names;
    for (std::size_t i = 0; i < built_in_->size(); ++i) {
        if ((*built_in_)[i].name == name) {
            database = i;
            return std::nullopt;
        }
        names += (names.empty() ? "" : ", ") + (*built_in_)[i].name;
    }
    return fmt::format("{}: no bus database '{}' is built in (there are: {})", what, name, names);
}

std::optional<std::string> DatabasesByInterface::choose(std::string_view value, std::string_view what)
{
    const std::string quoted = fmt::format("{} '{}'", what, value);
    // The last '@' splits the value: "can0@can1" is interface can0 with database can1, and "a@b@c"
    // is interface "a@b" with database "c".
    const std::size_t at = value.rfind('@');
    const std::string_view interface = at == std::string_view::npos ? std::string_view() : value.substr(0, at);
    const std::string_view name = at == std::string_view::npos ? value : value.substr(at + 1);
    if (name.empty() || (at != std::string_view::npos && interface.empty())) {
        return quoted + ": give NAME (the database of every interface) or IFACE@NAME (of one interface's frames)";
    }
    std::size_t database = 0;
    if (auto unknown = find(name, quoted, database)) {
        return unknown;
    }
    const BuiltInDatabase* chosen = &(*built_in_)[database];
    if (at == std::string_view::npos) {
        // The flag tells a default that was asked for from the initial one: the first NAME may
        // replace it, the same NAME may be repeated, a different one is refused.
        if (default_chosen_ && in_use_.front() != chosen) {
            return fmt::format("{}: every interface's database is {} already (IFACE@NAME chooses one interface's)",
                               quoted, in_use_.front()->name);
        }
        default_chosen_ = true;
        in_use_.front() = chosen;
    } else if (interface == "any") {
        return fmt::format("{}: for every interface, give --database {}", quoted, name);
    } else {
        const auto earlier = std::find_if(chosen_.begin(), chosen_.end(),
                                          [&](const Choice& choice) { return choice.interface == interface; });
        if (earlier != chosen_.end()) {
            // Repeating an interface with the same database is accepted and changes nothing; a
            // different database is an error.
            if (earlier->database != chosen) {
                return fmt::format("{}: {} has the database {} already", quoted, interface, earlier->database->name);
            }
            return std::nullopt;
        }
        // The index 0 is provisional; the loop below sets it.
        chosen_.push_back(Choice{std::string(interface), chosen, 0});
    }
    // The places in use, the default first; an interface on the default shares its place.
    in_use_.resize(1);
    // With default A and can0 on B, can1 on A, can2 on B, in_use_ becomes A, B and the indices are
    // 1, 0, 1.
    for (Choice& choice : chosen_) {
        const auto place = std::find(in_use_.begin(), in_use_.end(), choice.database);
        // Computed before the push_back, which may invalidate `place`. When the database is not
        // found, the distance equals the old size, which is the slot the push_back fills.
        choice.index = static_cast<std::size_t>(place - in_use_.begin());
        if (place == in_use_.end()) {
            in_use_.push_back(choice.database);
        }
    }
    return std::nullopt;
}

std::optional<std::string> DatabasesByInterface::take_from_interfaces(std::vector<std::string>& interfaces)
{
    for (std::string& interface : interfaces) {
        const std::size_t at = interface.rfind('@');
        if (at == std::string::npos) {
            continue;
        }
        if (at == 0 || at + 1 == interface.size()) {
            return fmt::format("IFACE '{}': give IFACE or IFACE@NAME (NAME a built-in database)", interface);
        }
        // choose() gets the argument with its '@' still in it and stores its own copy of the
        // interface name, so the string may be shortened afterwards.
        if (auto error = choose(interface, "IFACE")) {
            return error;
        }
        interface.resize(at);
    }
    return std::nullopt;
}

bool find_messages(const DatabasesByInterface& databases, const std::vector<std::string>& texts,
                   ChosenMessages& found, std::string& error)
{
    // One entry per database in use, even when it stays empty, so that by_database can be indexed
    // by any place in use.
    found.by_database.assign(databases.size(), {});
    for (const std::string& text : texts) {
        std::string first_error;
        bool any = false;
        for (std::size_t i = 0; i < databases.size(); ++i) {
            std::string miss;
            if (const MessageInfo* message = find_message(databases.catalogue(i), text, miss)) {
                // The search goes on after a hit: a name that two databases have adds two entries
                // to `messages` and one to each database's list.
                found.messages.push_back(message);
                found.by_database[i].push_back(message);
                any = true;
            } else if (i == 0) {
                first_error = miss;
            }
        }
        // With one database the lookup's own error text is enough; with several, a combined one is
        // built below.
        if (!any && databases.size() == 1) {
            error = first_error;
            return false;
        }
        if (!any) {
            // The nearest names of every database in use, its best first.
            std::string names;
            std::vector<std::string_view> near;
            for (std::size_t i = 0; i < databases.size(); ++i) {
                // Joins the names as a phrase: three databases give "a, b or c", two give "a or
                // b".
                names += (i == 0 ? "" : i + 1 == databases.size() ? " or " : ", ") + databases.name(i);
                for (const std::string_view name : databases.catalogue(i).nearest_messages(text, 2)) {
                    near.push_back(name);
                }
            }
            error = fmt::format("no message '{}' in {}", text, names);
            for (std::size_t i = 0; i < near.size(); ++i) {
                error += (i == 0 ? "; did you mean " : ", ");
                error += near[i];
            }
            error += near.empty() ? " (see 'vxbus list')" : "?";
            return false;
        }
    }
    found.wanted.clear();
    for (const auto& messages : found.by_database) {
        // Pushed in the order of by_database, so both lists share the same index.
        found.wanted.push_back(standard_identifiers_of(messages));
    }
    return true;
}

// Messages are not merged across databases: a name that two of them have appears twice. The
// pointers lead into the catalogues and are valid only as long as those are.
std::vector<const MessageInfo*> all_messages(const DatabasesByInterface& databases)
{
    std::vector<const MessageInfo*> messages;
    for (std::size_t i = 0; i < databases.size(); ++i) {
        for (const MessageInfo& message : databases.catalogue(i)) {
            messages.push_back(&message);
        }
    }
    return messages;
}

}  // namespace vxbus
