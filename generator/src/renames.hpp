// Renaming of database names whose generated code would clash with the system headers, chosen on
// the command line (--rename OLD=NEW) so that the DBC file itself can stay as another tool wrote it.
#pragma once

#include <map>
#include <string>

#include "model.hpp"

namespace codegen {

// Gives every message, signal and database name equal to a key the mapped name; SIG_VALTYPE_ and
// SG_MUL_VAL_ links follow. Throws std::invalid_argument naming the first key that matched nothing.
void apply_renames(Database& database, const std::map<std::string, std::string>& renames);

}  // namespace codegen
