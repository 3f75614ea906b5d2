// Finding messages and signals by what people type, with the nearest names when nothing matches.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "message_values.hpp"

namespace vxbus {

// The message with this name, or with this identifier written as hex ("0x776"); otherwise nullptr
// and `error` says so with the nearest names.
const canlib::logs::MessageInfo* find_message(const canlib::logs::Catalogue& catalogue, std::string_view text,
                                              std::string& error);

// The messages of a comma-separated list (--only); false with `error` set when one is unknown.
bool find_messages(const canlib::logs::Catalogue& catalogue, const std::vector<std::string>& texts,
                   std::vector<const canlib::logs::MessageInfo*>& found, std::string& error);

// Which 11-bit identifiers these messages have, indexed by identifier: the --only test per frame.
std::array<bool, 0x800> standard_identifiers_of(const std::vector<const canlib::logs::MessageInfo*>& messages);

}  // namespace vxbus
