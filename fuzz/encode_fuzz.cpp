// Fuzz target for every signal's encode on arbitrary doubles (NaN payloads, subnormals, infinities,
// signed zeros, huge values), checked against an independent model of the truncation, and decode
// of whatever encode returns.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "can1_reflection.hpp"

namespace reflection = canlib::reflection;

namespace {

// The raw value encode must give: the quotient truncated toward zero into a signed integer of 64
// bits for uint32_t fields and of 32 bits otherwise (the most negative one when it does not fit or
// is not a number), then its low bits read in the field type.
std::int64_t expected_raw(const reflection::SignalInfo& signal, double physical)
{
    const double quotient = (physical - signal.offset) / signal.scale;
    const bool wide = signal.field_bits == 32 && !signal.is_signed;
    const double truncated = std::trunc(quotient);
    const double lowest = wide ? -0x1p63 : -0x1p31;
    const double highest = wide ? 0x1p63 : 0x1p31;  // exclusive
    std::uint64_t integer = 0;
    if (std::isnan(truncated) || truncated < lowest || truncated >= highest) {
        integer = wide ? std::uint64_t{1} << 63 : ~std::uint64_t{0} << 31;  // -2^63 or -2^31
    } else if (truncated < 0) {
        integer = ~static_cast<std::uint64_t>(-truncated) + 1;
    } else {
        integer = static_cast<std::uint64_t>(truncated);
    }
    const std::uint64_t low = integer & ((std::uint64_t{1} << signal.field_bits) - 1);
    if (signal.is_signed && ((low >> (signal.field_bits - 1)) & 1u) != 0) {
        return static_cast<std::int64_t>(low) - (std::int64_t{1} << signal.field_bits);
    }
    return static_cast<std::int64_t>(low);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first 8 bytes are one double, bit for bit (shorter inputs are padded with zeros); every
    // signal of the database encodes it.
    {
        std::uint8_t bytes[sizeof(double)] = {};
        std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
        double physical;
        std::memcpy(&physical, bytes, sizeof physical);
        for (const reflection::MessageInfo& message : reflection::can1::messages) {
            for (std::size_t i = 0; i < message.signal_count; ++i) {
                const reflection::SignalInfo& signal = message.signals[i];
                const std::int64_t raw = signal.encode(physical);
                if (raw != expected_raw(signal, physical)) {
                    std::fprintf(stderr, "%s.%s: encode(%a) gave %lld, expected %lld\n", message.name, signal.name,
                                     physical, static_cast<long long>(raw),
                                     static_cast<long long>(expected_raw(signal, physical)));
                    std::abort();
                }
                const double decoded = signal.decode(raw);
                if (!std::isfinite(decoded)) {
                    std::fprintf(stderr, "%s.%s: decode(%lld) is not finite\n", message.name, signal.name,
                                     static_cast<long long>(raw));
                    std::abort();
                }
            }
        }
    }
    return 0;
}
