#include "model.hpp"

#include <cctype>

namespace codegen {

std::string Signal::c_type() const
{
    return (is_signed ? "int" : "uint") + std::to_string(field_bits()) + "_t";
}

std::int64_t Signal::field_min() const
{
    return is_signed ? -(std::int64_t{1} << (field_bits() - 1)) : 0;
}

std::int64_t Signal::field_max() const
{
    return is_signed ? (std::int64_t{1} << (field_bits() - 1)) - 1 : (std::int64_t{1} << field_bits()) - 1;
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

std::string upper(const std::string& name)
{
    std::string result = name;
    for (char& c : result) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace codegen
