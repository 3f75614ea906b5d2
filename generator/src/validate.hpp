// Checks a parsed database for everything the emitters rely on; throws DatabaseError naming file:line.
#pragma once

#include "model.hpp"

namespace codegen {

void validate(const Database& database);

}  // namespace codegen
