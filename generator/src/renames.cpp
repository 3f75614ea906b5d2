// Renaming of database, message and signal names before validation.
#include "renames.hpp"

#include <set>
#include <stdexcept>

namespace codegen {

void apply_renames(Database& database, const std::map<std::string, std::string>& renames)
{
    std::set<std::string> used;
    // Each string is looked up once, by its old spelling, so A=B with B=A swaps two names, and A=B
    // with B=C turns A into B, not C.
    const auto rename = [&renames, &used](std::string& name) {
        const auto found = renames.find(name);
        if (found != renames.end()) {
            used.insert(found->first);
            name = found->second;
        }
    };
    rename(database.name);
    for (Message& message : database.messages) {
        rename(message.name);
        for (Signal& signal : message.signals) {
            rename(signal.name);
            if (!signal.multiplexer_name.empty()) {
                // Without this, signal_named() would no longer find a renamed multiplexer.
                rename(signal.multiplexer_name);
            }
        }
    }
    // Runs after the renaming, so the database is already changed when this throws.
    for (const auto& entry : renames) {
        if (used.count(entry.first) == 0) {
            throw std::invalid_argument("--rename " + entry.first + "=" + entry.second +
                                        ": no database, message or signal has the name '" + entry.first + "'");
        }
    }
}

}  // namespace codegen
