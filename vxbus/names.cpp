// Message look-up by name or identifier, with suggestions.
#include "names.hpp"

#include <charconv>

namespace vxbus {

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
        if (parsed.ec == std::errc{} && parsed.ptr == digits.data() + digits.size()) {
            if (const auto* message = catalogue.find(id)) {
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

std::array<bool, 0x800> standard_identifiers_of(const std::vector<const canlib::logs::MessageInfo*>& messages)
{
    std::array<bool, 0x800> wanted{};
    for (const auto* message : messages) {
        wanted[message->frame_id & 0x7FFU] = true;
    }
    return wanted;
}

}  // namespace vxbus
