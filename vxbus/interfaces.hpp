// The CAN interfaces of this machine, for naming the ones there are when a name is not found.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vxbus {

// The names of the CAN interfaces the kernel has now (type ARPHRD_CAN in /sys/class/net), sorted.
std::vector<std::string> can_interfaces();

// One line for people when no network interface has this name, listing the CAN interfaces there
// are; nullopt when the interface exists (or the system cannot tell, and opening will say why).
std::optional<std::string> missing_interface(const std::string& name);

}  // namespace vxbus
