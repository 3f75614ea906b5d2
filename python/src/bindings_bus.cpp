// Placeholder until the channel is merged.
#include "bindings.hpp"
namespace vxbus {
void register_bus(py::module_&) {}
}
