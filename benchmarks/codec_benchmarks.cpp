// The codec of every message and signal, registered from the reflection table: init+pack and unpack
// per message, encode and decode per signal, all on realistic non-zero values.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "benchmark_groups.hpp"
#include "prepared_messages.hpp"

namespace canlib::bench {

namespace {

// What the transmit path does to a raw record: clear one (init) and pack one. The scratch record is
// cleared and the prepared record packed, so that every iteration packs the same non-zero fields.
void init_and_pack(benchmark::State& state, const PreparedMessage* prepared)
{
    const MessageInfo& message = prepared->info();
    ScratchRecord scratch(message.record_size);
    std::array<std::uint8_t, 8> payload{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.init(scratch.data()));
        benchmark::DoNotOptimize(message.pack(payload.data(), prepared->record(), payload.size()));
        benchmark::ClobberMemory();
    }
}

void unpack(benchmark::State& state, const PreparedMessage* prepared)
{
    const MessageInfo& message = prepared->info();
    ScratchRecord record(message.record_size);
    message.init(record.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.unpack(record.data(), prepared->payload().data(), prepared->payload().size()));
        benchmark::ClobberMemory();
    }
}

// The physical value comes from the signal's own decode, so it is one the signal can carry.
void encode(benchmark::State& state, const SignalInfo* signal, std::int64_t raw)
{
    double physical = signal->decode(raw);
    for (auto _ : state) {
        benchmark::DoNotOptimize(physical);
        benchmark::DoNotOptimize(signal->encode(physical));
    }
}

void decode(benchmark::State& state, const SignalInfo* signal, std::int64_t raw)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw);
        benchmark::DoNotOptimize(signal->decode(raw));
    }
}

}  // namespace

void register_codec_benchmarks()
{
    const auto& messages = prepared_messages();
    for (const PreparedMessage& prepared : messages) {
        benchmark::RegisterBenchmark(benchmark_name("pack", prepared.info().name).c_str(), init_and_pack, &prepared);
    }
    for (const PreparedMessage& prepared : messages) {
        benchmark::RegisterBenchmark(benchmark_name("unpack", prepared.info().name).c_str(), unpack, &prepared);
    }
    for (const char* group : {"encode", "decode"}) {
        const bool is_encode = group[0] == 'e';
        for (const PreparedMessage& prepared : messages) {
            const MessageInfo& message = prepared.info();
            for (std::size_t i = 0; i < message.signal_count; ++i) {
                const SignalInfo* signal = &message.signals[i];
                // The raw value the prepared record holds, so that each signal sees its realistic value.
                const std::int64_t raw = signal->get(prepared.record());
                const std::string name = benchmark_name(group, std::string(message.name) + "." + signal->name);
                if (is_encode) {
                    benchmark::RegisterBenchmark(name.c_str(), encode, signal, raw);
                } else {
                    benchmark::RegisterBenchmark(name.c_str(), decode, signal, raw);
                }
            }
        }
    }
}

}  // namespace canlib::bench
