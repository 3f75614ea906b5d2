// Message look-up by name or identifier, with suggestions.
#include "names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace vxbus {

// Turns typed text into catalogue entries and identifiers into text. find_message() tries the
// exact name, then a hex identifier, then builds an error with suggestions; find_messages()
// applies it to a list and stops at the first failure. The results are pointers to messages of the
// catalogue, which therefore has to outlive them. standard_identifiers_of() turns such a list into
// a table, so that testing a frame takes one index.
const canlib::logs::MessageInfo* find_message(const canlib::logs::Catalogue& catalogue, std::string_view text,
                                              std::string& error)
{
    if (const auto* message = catalogue.find(text)) {
        return message;
    }
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned id = 0;
        const auto digits = text.substr(2);
        const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id, 16);
        // The whole text has to be hex. "0x77Z", or more digits than fit in 32 bits, goes on to
        // the name suggestions.
        if (parsed.ec == std::errc{} && parsed.ptr == digits.data() + digits.size()) {
            // As candump writes them: 3 digits standard, 8 extended (and any beyond 0x7FF is extended).
            const bool extended = digits.size() == 8 || id > 0x7FFU;
            // "0x776" looks up a standard identifier and "0x00000776" the extended one with the
            // same number; "0x800" is extended because 11 bits end at 0x7FF.
            if (const auto* message = catalogue.find(id, extended)) {
                return message;
            }
            error = "no message has the identifier " + std::string(text);
            return nullptr;
        }
    }
    error = "no message '" + std::string(text) + "'";
    const auto near = catalogue.nearest_messages(text);
    for (std::size_t i = 0; i < near.size(); ++i) {
        error += (i == 0 ? "; did you mean " : ", ");
        error += near[i];
    }
    error += near.empty() ? " (see 'vxbus list')" : "?";
    return nullptr;
}

// Appends to `found` in the order typed and keeps duplicates. On failure, the messages found
// before the unknown one stay in it.
bool find_messages(const canlib::logs::Catalogue& catalogue, const std::vector<std::string>& texts,
                   std::vector<const canlib::logs::MessageInfo*>& found, std::string& error)
{
    for (const std::string& text : texts) {
        const auto* message = find_message(catalogue, text, error);
        if (message == nullptr) {
            return false;
        }
        found.push_back(message);
    }
    return true;
}

std::vector<const canlib::logs::MessageInfo*> messages_with_signal(const canlib::logs::Catalogue& catalogue,
                                                                   std::string_view signal)
{
    std::vector<const canlib::logs::MessageInfo*> found;
    for (const auto& message : catalogue) {
        if (canlib::logs::Catalogue::find_signal(message, signal) != nullptr) {
            found.push_back(&message);
        }
    }
    return found;
}

bool contains_ignoring_case(std::string_view text, std::string_view part) noexcept
{
    // Folds only A to Z, so the result doesn't depend on the locale and other bytes have to match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// The flag in `id` decides first, then `extended`, for callers with a bare identifier: 0x98DAF110
// gives 0x18DAF110, and 10 gives 0x00A, or 0x0000000A when extended.
std::string id_text(std::uint32_t id, bool extended)
{
    // A MessageInfo::frame_id carries the extended flag in bit 31.
    if ((id & canlib::logs::kExtendedFrameId) != 0) {
        return fmt::format("0x{:08X}", id & canlib::logs::kExtendedIdMask);
    }
    return extended ? fmt::format("0x{:08X}", id) : fmt::format("0x{:03X}", id);
}

std::array<bool, 0x800> standard_identifiers_of(const std::vector<const canlib::logs::MessageInfo*>& messages)
{
    std::array<bool, 0x800> wanted{};
    for (const auto* message : messages) {
        // Extended identifiers are skipped because their low 11 bits would mark an unrelated
        // standard one: 0x18DAF110 would set 0x110. An empty list leaves the whole table false.
        if ((message->frame_id & canlib::logs::kExtendedFrameId) == 0) {
            wanted[message->frame_id & 0x7FFU] = true;
        }
    }
    return wanted;
}

}  // namespace vxbus
