// Placeholder until the log parser is merged.
#include "bindings.hpp"
namespace vxbus {
void register_logs(py::module_&) {}
}
