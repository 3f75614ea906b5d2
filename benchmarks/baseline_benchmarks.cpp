// Baselines: the measured loops of the groups, with the library's functions replaced by thunks of
// the same signatures that do almost nothing. Like the reflection thunks, each is reached through a
// function pointer and makes one further call, so a ratio of 1 means "as cheap as the call itself".
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "benchmark_groups.hpp"
#include "prepared_messages.hpp"
#include "transceiver_doubles.hpp"

namespace canlib::bench {

namespace {

// The further call of each thunk; kept out of line as the codec functions are out of the thunks'
// reach (they live in the shared library).
[[gnu::noinline]] void clear_eight_bytes(void* destination)
{
    std::memset(destination, 0, 8);
}

[[gnu::noinline]] void copy_eight_bytes(void* destination, const void* source)
{
    std::memcpy(destination, source, 8);
}

[[gnu::noinline]] std::int64_t truncate_quotient(double physical)
{
    return static_cast<std::int64_t>(physical);
}

[[gnu::noinline]] double widen_raw(std::int64_t raw)
{
    return static_cast<double>(raw);
}

int init_thunk(void* record)
{
    clear_eight_bytes(record);
    return 0;
}

int pack_thunk(std::uint8_t* destination, const void* record, std::size_t /*size*/)
{
    copy_eight_bytes(destination, record);
    return 8;
}

int unpack_thunk(void* record, const std::uint8_t* source, std::size_t /*size*/)
{
    copy_eight_bytes(record, source);
    return 0;
}

std::int64_t encode_thunk(double physical)
{
    return truncate_quotient(physical);
}

double decode_thunk(std::int64_t raw)
{
    return widen_raw(raw);
}

// The loops are the ones in codec_benchmarks.cpp; the pointers are hidden from the optimiser so
// that the calls stay indirect, as calls through the reflection table are.
void baseline_pack(benchmark::State& state)
{
    auto init = &init_thunk;
    auto pack = &pack_thunk;
    benchmark::DoNotOptimize(init);
    benchmark::DoNotOptimize(pack);
    const std::array<std::uint8_t, 8> record{0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF};
    std::array<std::uint8_t, 8> scratch{};
    std::array<std::uint8_t, 8> payload{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(init(scratch.data()));
        benchmark::DoNotOptimize(pack(payload.data(), record.data(), payload.size()));
        benchmark::ClobberMemory();
    }
}

void baseline_unpack(benchmark::State& state)
{
    auto unpack = &unpack_thunk;
    benchmark::DoNotOptimize(unpack);
    const std::array<std::uint8_t, 8> payload{0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF};
    std::array<std::uint8_t, 8> record{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(unpack(record.data(), payload.data(), payload.size()));
        benchmark::ClobberMemory();
    }
}

void baseline_encode(benchmark::State& state)
{
    auto encode = &encode_thunk;
    benchmark::DoNotOptimize(encode);
    double physical = 1.5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(physical);
        benchmark::DoNotOptimize(encode(physical));
    }
}

void baseline_decode(benchmark::State& state)
{
    auto decode = &decode_thunk;
    benchmark::DoNotOptimize(decode);
    std::int64_t raw = 1500;
    for (auto _ : state) {
        benchmark::DoNotOptimize(raw);
        benchmark::DoNotOptimize(decode(raw));
    }
}

// The first step of receive alone: the virtual read that hands out the prepared frame.
void baseline_read(benchmark::State& state)
{
    PreparedFrameTransceiver feeder(prepared_message("inverter_velocity").frame());
    Transceiver* transceiver = &feeder;
    benchmark::DoNotOptimize(transceiver);
    can_frame frame{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(transceiver->read(frame, 0));
        benchmark::ClobberMemory();
    }
}

// The last step of transmit alone: one 16-byte write to /dev/null.
void baseline_write(benchmark::State& state)
{
    DevNullTransceiver sink;
    if (!sink.is_open()) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    const can_frame frame = prepared_message("inverter_velocity").frame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(sink.descriptor(), &frame, sizeof frame));
    }
}

}  // namespace

void register_baseline_benchmarks()
{
    benchmark::RegisterBenchmark("baseline/pack", baseline_pack);
    benchmark::RegisterBenchmark("baseline/unpack", baseline_unpack);
    benchmark::RegisterBenchmark("baseline/encode", baseline_encode);
    benchmark::RegisterBenchmark("baseline/decode", baseline_decode);
    benchmark::RegisterBenchmark("baseline/read", baseline_read);
    benchmark::RegisterBenchmark("baseline/write", baseline_write);
}

}  // namespace canlib::bench
