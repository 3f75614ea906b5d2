// The bus databases a program is built with, by name (can1 first): for vxbus and the Python module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message_values.hpp"

namespace canlib::logs {

struct BuiltInDatabase {
    std::string name;
    Catalogue catalogue;
};

// can1, then the databases the program's list names, in its order. Defined by the library that
// canlib_database_list() generates (cmake/canlib_database_list.cmake), so that each program picks its own.
const std::vector<BuiltInDatabase>& built_in_databases();

// The catalogue of the database called `name`; std::invalid_argument naming the ones there are if
// there is none.
const Catalogue& built_in_database(std::string_view name);

}  // namespace canlib::logs
