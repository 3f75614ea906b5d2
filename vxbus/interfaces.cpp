// Listing CAN interfaces through sysfs.
#include "interfaces.hpp"

#include <linux/if_arp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vxbus {

namespace {

// Finds the CAN interfaces by reading the type number the kernel gives for each entry of this
// directory, and words the message for a name that is not there. missing_interface() looks for the
// name itself first and calls can_interfaces() only to fill in that message.
const std::filesystem::path kNetworkInterfaces = "/sys/class/net";

}  // namespace

std::vector<std::string> can_interfaces()
{
    std::vector<std::string> names;
    std::error_code error;
    // When the directory cannot be opened, the error code keeps this from throwing and the loop
    // runs zero times, which gives an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(kNetworkInterfaces, error)) {
        std::ifstream type_file(entry.path() / "type");
        int type = 0;
        if (type_file >> type && type == ARPHRD_CAN) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> missing_interface(const std::string& name)
{
    std::error_code error;
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
        // Not a name sysfs can answer for; opening it fails with the reason.
        return std::nullopt;
    }
    // Any network interface of this name counts as present, CAN or not: an existing eth0 gives
    // nullopt.
    if (!std::filesystem::is_directory(kNetworkInterfaces, error) ||
        std::filesystem::exists(kNetworkInterfaces / name, error)) {
        return std::nullopt;
    }
    const auto present = can_interfaces();
    std::string line = "no interface '" + name + "'; ";
    if (present.empty()) {
        line += "this machine has no CAN interface ('ip link add dev vcan0 type vcan' makes a virtual one)";
    } else {
        line += present.size() == 1 ? "the CAN interface here is " : "the CAN interfaces here are ";
        for (std::size_t i = 0; i < present.size(); ++i) {
            line += (i == 0 ? "" : ", ") + present[i];
        }
    }
    return line;
}

}  // namespace vxbus
