// The macros of the system headers that the generated sources include, for the check of names that
// would be replaced by one of them.
#pragma once

#include <string>

namespace codegen {

// True when `name` is defined as a macro by a header the generated code includes: <errno.h>,
// <string.h>, <stdint.h>, <linux/can.h> and what they and the C++ headers of the typed layer pull
// in (GNU C library and Linux, GCC and Clang). Names with a leading underscore are not listed: the
// validator refuses them as reserved.
bool is_system_header_macro(const std::string& name);

}  // namespace codegen
