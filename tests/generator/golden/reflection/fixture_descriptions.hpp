// Units, comments, value names and cycle times of the fixture bus database, row for row beside its reflection table.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#include <array>

#include "descriptions.hpp"

namespace canlib::reflection::fixture {

extern const std::array<MessageDescription, 6> descriptions;

}  // namespace canlib::reflection::fixture
