// Which bus database decodes each interface's frames: --database NAME for every interface, and
// IFACE@NAME (in --database, or as an interface argument of a live subcommand) for one of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database_list.hpp"
#include "message_values.hpp"

namespace vxbus {

class DatabasesByInterface {
public:
    // None yet: the tool gives the databases it is built with before a subcommand runs.
    DatabasesByInterface() = default;
    // The built-in databases (can1 first, the default until --database NAME says otherwise).
    explicit DatabasesByInterface(const std::vector<canlib::logs::BuiltInDatabase>& built_in);

    // One --database value: NAME for every interface not chosen one by one, IFACE@NAME for IFACE.
    // The error names `what` (the option or argument) and says what is wrong.
    std::optional<std::string> choose(std::string_view value, std::string_view what);

    // The interface arguments of a live subcommand: each IFACE@NAME chooses IFACE's database and
    // becomes IFACE. The error names the argument.
    std::optional<std::string> take_from_interfaces(std::vector<std::string>& interfaces);

    // The databases in use: the default first, then those that some interface has, once each.
    std::size_t size() const noexcept { return in_use_.size(); }
    const canlib::logs::Catalogue& catalogue(std::size_t database) const noexcept
    {
        return in_use_[database]->catalogue;
    }
    const std::string& name(std::size_t database) const noexcept { return in_use_[database]->name; }

    // The place in size() of the database that decodes this interface's frames; allocates nothing.
    std::size_t index_of(std::string_view interface) const noexcept
    {
        for (const Choice& choice : chosen_) {
            if (choice.interface == interface) {
                return choice.index;
            }
        }
        return 0;
    }
    const canlib::logs::Catalogue& of(std::string_view interface) const noexcept
    {
        return catalogue(index_of(interface));
    }
    const canlib::logs::Catalogue& default_catalogue() const noexcept { return catalogue(0); }

    // Whether any interface has a database of its own.
    bool by_interface() const noexcept { return !chosen_.empty(); }

private:
    struct Choice {
        std::string interface;
        const canlib::logs::BuiltInDatabase* database = nullptr;
        std::size_t index = 0;  // its place in in_use_
    };

    std::optional<std::string> find(std::string_view name, std::string_view what, std::size_t& database);

    const std::vector<canlib::logs::BuiltInDatabase>* built_in_ = nullptr;
    std::vector<const canlib::logs::BuiltInDatabase*> in_use_;
    bool default_chosen_ = false;
    std::vector<Choice> chosen_;
};

// --only over the databases of a run: each name is found in every database in use that has it.
struct ChosenMessages {
    std::vector<const canlib::logs::MessageInfo*> messages;  // of every database, in the order named
    // Per database in use: its messages among them, and their standard identifiers (the test per frame).
    std::vector<std::vector<const canlib::logs::MessageInfo*>> by_database;
    std::vector<std::array<bool, 0x800>> wanted;

    bool empty() const noexcept { return messages.empty(); }
    // Whether the message, decoded with database `database`, is one of them (extended and CAN FD
    // ones too, which the standard identifiers leave out).
    bool has(std::size_t database, const canlib::logs::MessageInfo* message) const noexcept
    {
        const auto& chosen = by_database[database];
        return message != nullptr && std::find(chosen.begin(), chosen.end(), message) != chosen.end();
    }
};

// The messages of --only; false with `error` set when a name is in none of the databases in use.
bool find_messages(const DatabasesByInterface& databases, const std::vector<std::string>& texts,
                   ChosenMessages& found, std::string& error);

// Every message of every database in use, the default's first (the wide CSV's columns).
std::vector<const canlib::logs::MessageInfo*> all_messages(const DatabasesByInterface& databases);

}  // namespace vxbus
