// Writes what the codec makes of a fixed series of pseudo-random inputs for every message and
// signal: packed bytes, unpacked fields, decoded values (hexadecimal floating point, so exact) and
// encoded raws, including NaN, infinities and huge values. Runs on another machine must match this
// machine's transcript byte for byte: the cross stage compares little- and big-endian targets.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "can1_reflection.hpp"

namespace {

using canlib::reflection::MessageInfo;
using canlib::reflection::SignalInfo;

// mt19937_64's sequence is fixed by the C++ standard, so every platform draws the same inputs.
std::mt19937_64 draw(20261222);

void print_bytes(std::FILE* out, const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::fprintf(out, " %02x", static_cast<unsigned>(bytes[i]));
    }
}

void print_fields(std::FILE* out, const MessageInfo& message, const void* record)
{
    for (std::size_t s = 0; s < message.signal_count; ++s) {
        const SignalInfo& signal = message.signals[s];
        const std::int64_t raw = signal.get(record);
        std::fprintf(out, " %s=%" PRId64 "/%a/%d", signal.name, raw, signal.decode(raw),
                     signal.is_in_range(raw) ? 1 : 0);
    }
}

// A physical value around the signal's range, sometimes far outside it.
double physical_value(const SignalInfo& signal)
{
    const double low = static_cast<double>(signal.raw_min) * signal.scale + signal.offset;
    const double high = static_cast<double>(signal.raw_max) * signal.scale + signal.offset;
    const double unit = static_cast<double>(draw() >> 11) * 0x1p-53;  // [0, 1) from 53 bits
    return low + (high - low) * (unit * 1.5 - 0.25);
}

void transcribe(std::FILE* out, const MessageInfo& message)
{
    std::vector<unsigned char> record(message.record_size);
    std::uint8_t payload[8];
    for (int round = 0; round < 4; ++round) {
        message.init(record.data());
        for (std::size_t s = 0; s < message.signal_count; ++s) {
            message.signals[s].set(record.data(), static_cast<std::int64_t>(draw()));
        }
        const int packed = message.pack(payload, record.data(), sizeof payload);
        std::fprintf(out, "%s pack %d:", message.name, packed);
        print_bytes(out, payload, message.length);
        std::fprintf(out, "\n");

        for (auto& byte : payload) {
            byte = static_cast<std::uint8_t>(draw());
        }
        const int unpacked = message.unpack(record.data(), payload, message.length);
        std::fprintf(out, "%s unpack %d:", message.name, unpacked);
        print_fields(out, message, record.data());
        std::fprintf(out, "\n");
    }
    const double extremes[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 1e300, -1e300, -0.0};
    for (std::size_t s = 0; s < message.signal_count; ++s) {
        const SignalInfo& signal = message.signals[s];
        std::fprintf(out, "%s.%s encode:", message.name, signal.name);
        for (int i = 0; i < 4; ++i) {
            std::fprintf(out, " %" PRId64, signal.encode(physical_value(signal)));
        }
        for (const double value : extremes) {
            std::fprintf(out, " %" PRId64, signal.encode(value));
        }
        std::fprintf(out, "\n");
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    for (const auto& message : canlib::reflection::can1::messages) {
        transcribe(out, message);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
