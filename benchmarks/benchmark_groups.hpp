// The benchmark groups, the registration of each, and the baseline every group is compared with.
#pragma once

#include <array>
#include <string>

namespace canlib::bench {

// A benchmark is named "<group>/<item>", item being a message or "<message>.<signal>".
struct Group {
    const char* name;
    const char* description;
    const char* baseline;      // full name of the baseline benchmark
    const char* peer = nullptr;  // full name of a second benchmark every item is also compared with
};

inline constexpr std::array<Group, 12> groups{{
    {"pack", "init of a scratch record + pack of a prepared one", "baseline/pack"},
    {"unpack", "unpack of a prepared payload", "baseline/unpack"},
    {"encode", "signal encode (physical -> raw)", "baseline/encode"},
    {"decode", "signal decode (raw -> physical)", "baseline/decode"},
    {"typed_encode", "canlib::encode (decoded -> raw record)", "baseline/unpack"},
    {"typed_decode", "canlib::decode (raw -> decoded record)", "baseline/unpack"},
    {"receive", "receive: read + dispatch + unpack + decode, no callback", "baseline/read"},
    {"receive_callback", "receive as above + a set callback", "baseline/read"},
    {"transmit_steps", "transmit's steps before the write", "baseline/pack"},
    {"transmit_devnull", "virtual transmit, write to /dev/null", "baseline/write"},
    {"mix", "per frame of 4,680 frames of all messages in random order", "baseline/mix_copy",
     "mix/flat_lookup_decode"},
    {"bus_mix", "per frame of one second of a bus schedule, every message at its period", "baseline/bus_mix_copy",
     "bus_mix/flat_lookup_decode"},
}};

inline std::string benchmark_name(const char* group, const std::string& item)
{
    return std::string(group) + "/" + item;
}

// Registration, in the order the benchmarks run (main registers the baselines first and last).
void register_baseline_benchmarks();
void register_codec_benchmarks();
void register_typed_benchmarks();
void register_mix_baseline();
void register_mix_benchmarks();

}  // namespace canlib::bench
