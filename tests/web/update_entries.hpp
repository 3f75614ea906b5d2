// Finds a message's entry and a signal's points in an update of the page's aggregator (its JSON).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>

namespace web_test {

// The entry [index, ...] of a message in update["messages"], or null when the update has none.
inline const nlohmann::json* message_entry(const nlohmann::json& update, std::size_t index)
{
    for (const nlohmann::json& entry : update["messages"]) {
        if (entry[0] == index) return &entry;
    }
    return nullptr;
}

// The points of one signal's series in update["series"], or null when the update has none.
inline const nlohmann::json* series_points(const nlohmann::json& update, std::size_t message, std::size_t signal)
{
    for (const nlohmann::json& entry : update["series"]) {
        if (entry[0] == message && entry[1] == signal) return &entry[2];
    }
    return nullptr;
}

}  // namespace web_test
