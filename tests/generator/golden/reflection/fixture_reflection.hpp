// Run-time description of the fixture bus database, in catalogue order.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#include <array>

#include "reflection.hpp"

namespace canlib::reflection::fixture {

extern const std::array<MessageInfo, 6> messages;

}  // namespace canlib::reflection::fixture
