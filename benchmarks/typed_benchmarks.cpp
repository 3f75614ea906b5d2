// The typed layer and the transceiver without a bus: conversions and transmit for a few
// representative messages, receive for every message, plus receive with a callback set.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "benchmark_groups.hpp"
#include "can1_typed.hpp"
#include "prepared_messages.hpp"
#include "transceiver_doubles.hpp"

namespace canlib::bench {

namespace {

// One message's typed API, bound at compile time so that every call is the direct call an
// application makes.
template <typename Raw, typename Decoded, int (*Init)(Raw*), int (*Pack)(std::uint8_t*, const Raw*, std::size_t),
          Raw (*Encode)(Decoded), Decoded (*Decode)(Raw), std::function<void(Raw, Decoded)>* Callback>
struct TypedMessage {
    const PreparedMessage* prepared;

    Raw raw() const
    {
        Raw raw{};
        std::memcpy(&raw, prepared->record(), sizeof raw);
        return raw;
    }
    Decoded decoded() const { return Decode(raw()); }

    void typed_encode(benchmark::State& state) const
    {
        Decoded input = decoded();
        for (auto _ : state) {
            benchmark::DoNotOptimize(input);
            Raw output = Encode(input);
            benchmark::DoNotOptimize(output);
        }
    }

    void typed_decode(benchmark::State& state) const
    {
        Raw input = raw();
        for (auto _ : state) {
            benchmark::DoNotOptimize(input);
            Decoded output = Decode(input);
            benchmark::DoNotOptimize(output);
        }
    }

    void receive_with_callback(benchmark::State& state) const
    {
        PreparedFrameTransceiver feeder(prepared->frame());
        Transceiver* transceiver = &feeder;
        benchmark::DoNotOptimize(transceiver);
        std::int64_t calls = 0;
        // Small enough to live inside the std::function: no allocation, as in a typical application.
        *Callback = [&calls](Raw raw, Decoded decoded) {
            benchmark::DoNotOptimize(raw);
            benchmark::DoNotOptimize(decoded);
            ++calls;
        };
        for (auto _ : state) {
            benchmark::DoNotOptimize(transceiver->receive(0));
        }
        *Callback = nullptr;
        if (calls != static_cast<std::int64_t>(state.iterations())) {
            state.SkipWithError("the callback did not run once per receive");
        }
    }

    // Everything transmit does before its write, made of the same exported functions: clear the
    // frame, set identifier and length, init, encode and pack into the payload.
    void transmit_steps(benchmark::State& state) const
    {
        const MessageInfo& message = prepared->info();
        Decoded input = decoded();
        can_frame frame{};
        for (auto _ : state) {
            benchmark::DoNotOptimize(input);
            std::memset(&frame, 0, sizeof frame);
            frame.can_id = message.frame_id;
            frame.can_dlc = static_cast<std::uint8_t>(message.length);
            Raw raw;
            Init(&raw);
            raw = Encode(input);
            benchmark::DoNotOptimize(Pack(frame.data, &raw, sizeof frame.data));
            benchmark::DoNotOptimize(frame);
        }
    }

    void transmit_devnull(benchmark::State& state) const
    {
        DevNullTransceiver sink;
        if (!sink.is_open()) {
            state.SkipWithError("cannot open /dev/null");
            return;
        }
        Transceiver* transceiver = &sink;
        benchmark::DoNotOptimize(transceiver);
        Decoded input = decoded();
        for (auto _ : state) {
            benchmark::DoNotOptimize(input);
            transceiver->transmit(input);
            benchmark::ClobberMemory();
        }
        // Decode and encode are not exact inverses, so the expected payload is packed from the
        // encoded record rather than taken from the prepared one.
        const Raw encoded = Encode(input);
        std::uint8_t expected[8] = {};
        Pack(expected, &encoded, sizeof expected);
        const can_frame& sent = sink.last_frame();
        if (sent.can_id != prepared->info().frame_id || std::memcmp(sent.data, expected, sizeof expected) != 0) {
            state.SkipWithError("transmit built a different frame than the prepared one");
        }
    }

    void register_all() const
    {
        const std::string name = prepared->info().name;
        const TypedMessage self = *this;
        benchmark::RegisterBenchmark(benchmark_name("typed_encode", name).c_str(),
                                     [self](benchmark::State& state) { self.typed_encode(state); });
        benchmark::RegisterBenchmark(benchmark_name("typed_decode", name).c_str(),
                                     [self](benchmark::State& state) { self.typed_decode(state); });
        benchmark::RegisterBenchmark(benchmark_name("receive_callback", name).c_str(),
                                     [self](benchmark::State& state) { self.receive_with_callback(state); });
        benchmark::RegisterBenchmark(benchmark_name("transmit_steps", name).c_str(),
                                     [self](benchmark::State& state) { self.transmit_steps(state); });
        benchmark::RegisterBenchmark(benchmark_name("transmit_devnull", name).c_str(),
                                     [self](benchmark::State& state) { self.transmit_devnull(state); });
    }
};

// Spells out the typed names of one message, which exist only at compile time.
#define CANLIB_TYPED_MESSAGE(msg)                                                                         \
    TypedMessage<can1_##msg##_t, frame::decoded::can1::msg##_t, can1_##msg##_init, can1_##msg##_pack,   \
                 encode::can1::msg, decode::can1::msg, &callback::can1::msg>                              \
    {                                                                                                     \
        &prepared_message(#msg)                                                                           \
    }

// Receive of a frame whose message has no callback set: the library's own work on every frame.
void receive(benchmark::State& state, can_frame frame)
{
    PreparedFrameTransceiver feeder(frame);
    Transceiver* transceiver = &feeder;
    benchmark::DoNotOptimize(transceiver);
    const bool dispatched = transceiver->receive(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(transceiver->receive(0));
    }
    // The identifier 0x7FF belongs to no message; every other frame must be dispatched.
    if (dispatched != (frame.can_id != 0x7FFu)) {
        state.SkipWithError("receive did not dispatch as expected");
    }
}

}  // namespace

void register_typed_benchmarks()
{
    for (const PreparedMessage& prepared : prepared_messages()) {
        benchmark::RegisterBenchmark(benchmark_name("receive", prepared.info().name).c_str(), receive,
                                     prepared.frame());
    }
    can_frame unknown{};
    unknown.can_id = 0x7FFu;
    unknown.can_dlc = 8;
    benchmark::RegisterBenchmark("receive/unknown_identifier", receive, unknown);

    // Typical (two scaled 32-bit values), the smallest (one 2-bit signal), one of the two largest
    // (20 signals) and the multiplexed one.
    CANLIB_TYPED_MESSAGE(inverter_velocity).register_all();
    CANLIB_TYPED_MESSAGE(laptop_sdo_node).register_all();
    CANLIB_TYPED_MESSAGE(stw_status).register_all();
    CANLIB_TYPED_MESSAGE(stw_param_set).register_all();
}

}  // namespace canlib::bench
