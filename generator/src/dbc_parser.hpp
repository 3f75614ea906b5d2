// Reads a DBC file into the generator's model; every problem is reported as "file:line: message".
#pragma once

#include <map>
#include <stdexcept>
#include <string>

#include "model.hpp"

namespace codegen {

// A problem with the database, already formatted as "path:line: error: what".
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& path, int line, const std::string& what);
};

// Parses DBC text. `path` names the file in messages; the database name is the DBName attribute,
// or the file name without extension when there is none. Throws DatabaseError.
Database parse_dbc(const std::string& text, const std::string& path);

// Reads and parses a DBC file, names the database `name` unless it is empty, renames what
// `renames` maps (see renames.hpp), then validates it (see validate.hpp). Throws DatabaseError, or
// std::runtime_error for a file that cannot be read.
Database load_database(const std::string& path, const std::map<std::string, std::string>& renames = {},
                       const std::string& name = "");

}  // namespace codegen
