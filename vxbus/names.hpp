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

// The messages having a signal of this name (in either case), in catalogue order.
std::vector<const canlib::logs::MessageInfo*> messages_with_signal(const canlib::logs::Catalogue& catalogue,
                                                                   std::string_view signal);

// Whether `text` contains `part`, ASCII letters in either case.
bool contains_ignoring_case(std::string_view text, std::string_view part) noexcept;

// How the tool's tables write an identifier: 0x00A, and 0x18DAF110 for an extended one (log lines
// keep candump's notation, 00A#..., which canplayer reads).
std::string id_text(std::uint32_t id, bool extended = false);

// Which 11-bit identifiers these messages have, indexed by identifier: the --only test per standard
// frame (extended messages have none).
std::array<bool, 0x800> standard_identifiers_of(const std::vector<const canlib::logs::MessageInfo*>& messages);

}  // namespace vxbus
