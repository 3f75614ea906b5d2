/*
 * Computes facts about signals and messages from their stored fields, anew on each call. The type
 * name and the range limits share field_bits(), so they describe the same width. The message
 * lookups scan the signals in order and return pointers into that vector, which hold only until it
 * changes.
 */
#include "model.hpp"

#include <cctype>
#include <limits>

namespace codegen {

std::string Signal::c_type() const
{
    if (is_float()) {
        return value_type == ValueType::float32 ? "float" : "double";
    }
    return (is_signed ? "int" : "uint") + std::to_string(field_bits()) + "_t";
}

std::int64_t Signal::field_min() const
{
    // A signed one cannot be shifted up to bit 63 or beyond, so full-width fields take
    // numeric_limits.
    if (field_bits() == 64) {
        return is_signed ? std::numeric_limits<std::int64_t>::min() : 0;
    }
    // A signed 12-bit signal has a 16-bit field, giving -(1 << 15) = -32768.
    return is_signed ? -(std::int64_t{1} << (field_bits() - 1)) : 0;
}

std::int64_t Signal::field_max() const
{
    if (field_bits() == 64) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return is_signed ? (std::int64_t{1} << (field_bits() - 1)) - 1 : (std::int64_t{1} << field_bits()) - 1;
}

bool Message::has_extended_multiplexing() const
{
    for (const Signal& signal : signals) {
        if (!signal.multiplexer_name.empty()) {
            return true;
        }
    }
    return false;
}

const Signal* Message::multiplexer() const
{
    for (const Signal& signal : signals) {
        if (signal.mux_role == MuxRole::multiplexer) {
            return &signal;
        }
    }
    return nullptr;
}

const Signal* Message::signal_named(const std::string& signal_name) const
{
    for (const Signal& signal : signals) {
        if (signal.name == signal_name) {
            return &signal;
        }
    }
    return nullptr;
}

std::string upper(const std::string& name)
{
    std::string result = name;
    for (char& c : result) {
        // toupper is undefined for negative values other than EOF, hence the unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace codegen
