// What a database says of its messages and signals beyond their layout: units, comments, value
// names (VAL_) and cycle times (GenMsgCycleTime), row for row beside its reflection table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace canlib::reflection {

struct ValueName {
    std::int64_t raw;  // as SignalInfo's raw values
    const char* name;
};

struct SignalDescription {
    const char* unit;     // "" when the database gives none
    const char* comment;  // "" when the database gives none
    const ValueName* value_names;
    std::size_t value_name_count;
};

struct MessageDescription {
    const char* comment;
    unsigned cycle_time_ms;              // 0 when the message is not sent cyclically
    const SignalDescription* signals;    // in the signal order of the reflection table
    std::size_t signal_count;
};

// The name the database gives a signal's raw value, or nullptr.
inline const char* value_name(const SignalDescription& signal, std::int64_t raw) noexcept
{
    for (std::size_t i = 0; i < signal.value_name_count; ++i) {
        if (signal.value_names[i].raw == raw) {
            return signal.value_names[i].name;
        }
    }
    return nullptr;
}

}  // namespace canlib::reflection
