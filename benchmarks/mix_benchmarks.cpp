// What programs on the car run all the time: frames of every message in random order, each looked up
// by its identifier and decoded signal by signal, through the flat codec, the typed layer and the
// transceiver's receive step; and the transmit side's encode, init and pack on the same mix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "benchmark_groups.hpp"
#include "can1_inline_decode.hpp"
#include "can1_typed.hpp"
#include "prepared_messages.hpp"
#include "transceiver_doubles.hpp"

namespace canlib::bench {

namespace {

// Forty frames of each message, with values that differ from frame to frame.
constexpr std::size_t frames_per_message = 40;
// Standard identifiers have 11 bits: a table indexed by the identifier is the lookup of choice.
constexpr std::size_t identifier_count = 0x800;

// One message's typed API, bound at compile time as an application binds it.
struct TypedEntry {
    const char* name;
    // Unpacks and decodes a frame of the message into a record the optimiser must produce.
    void (*lookup_target)(const can_frame& frame);
    // The same through the header-only unpack and decode, compiled into the application.
    void (*inline_lookup_target)(const can_frame& frame);
    // init + encode + pack of a decoded record (stored as its doubles) into the frame's payload.
    void (*encode_init_pack)(const double* decoded_fields, can_frame& frame);
    // The decoded record of a raw record image, as doubles.
    void (*decode_fields)(const void* raw_record, double* decoded_fields);
    void (*set_callback)(std::int64_t* calls);
    void (*clear_callback)();
};

template <typename Raw, typename Decoded, int (*Init)(Raw*), int (*Pack)(std::uint8_t*, const Raw*, std::size_t),
          int (*Unpack)(Raw*, const std::uint8_t*, std::size_t), Raw (*Encode)(Decoded), Decoded (*Decode)(Raw),
          std::function<void(Raw, Decoded)>* Callback, int (*UnpackInline)(Raw*, const std::uint8_t*, std::size_t),
          Decoded (*DecodeInline)(const Raw&)>
struct Typed {
    static_assert(sizeof(Decoded) % sizeof(double) == 0 && sizeof(Decoded) <= 20 * sizeof(double));

    static void lookup_target(const can_frame& frame)
    {
        Raw raw{};
        if (Unpack(&raw, frame.data, frame.can_dlc) == 0) {
            Decoded decoded = Decode(raw);
            benchmark::DoNotOptimize(decoded);
        }
    }

    static void inline_lookup_target(const can_frame& frame)
    {
        Raw raw{};
        if (UnpackInline(&raw, frame.data, frame.can_dlc) == 0) {
            Decoded decoded = DecodeInline(raw);
            benchmark::DoNotOptimize(decoded);
        }
    }

    static void encode_init_pack(const double* decoded_fields, can_frame& frame)
    {
        Decoded decoded;
        std::memcpy(static_cast<void*>(&decoded), decoded_fields, sizeof decoded);  // doubles only
        Raw raw;
        Init(&raw);
        raw = Encode(decoded);
        benchmark::DoNotOptimize(Pack(frame.data, &raw, sizeof frame.data));
    }

    static void decode_fields(const void* raw_record, double* decoded_fields)
    {
        Raw raw;
        std::memcpy(&raw, raw_record, sizeof raw);
        const Decoded decoded = Decode(raw);
        std::memcpy(decoded_fields, &decoded, sizeof decoded);
    }

    static void set_callback(std::int64_t* calls)
    {
        // Small enough to live inside the std::function: no allocation, as in a typical application.
        *Callback = [calls](Raw raw, Decoded decoded) {
            benchmark::DoNotOptimize(raw);
            benchmark::DoNotOptimize(decoded);
            ++*calls;
        };
    }

    static void clear_callback() { *Callback = nullptr; }
};

template <typename Message>
constexpr TypedEntry typed_entry(const char* name)
{
    return {name, Message::lookup_target, Message::inline_lookup_target, Message::encode_init_pack, Message::decode_fields, Message::set_callback,
            Message::clear_callback};
}

#define CANLIB_BENCH_MESSAGE(msg)                                                                             \
    typed_entry<Typed<can1_##msg##_t, frame::decoded::can1::msg##_t, can1_##msg##_init, can1_##msg##_pack,   \
                      can1_##msg##_unpack, encode::can1::msg, decode::can1::msg, &callback::can1::msg,      \
                      can1_##msg##_unpack_inline, decode_inline::can1::msg>>(#msg),

// Every message of the generated header, in catalogue order (the list is extracted at build time).
const TypedEntry typed_entries[] = {
#include "can1_message_list.inc"
};

#undef CANLIB_BENCH_MESSAGE

// One frame of the mix with what every path needs of its message.
struct MixEntry {
    can_frame frame;
    std::size_t message;                 // catalogue position
    std::array<double, 20> decoded{};    // the frame's decoded record, for the transmit side
};

struct Mix {
    std::vector<MixEntry> entries;
    std::array<const MessageInfo*, identifier_count> flat_lookup{};
    std::array<void (*)(const can_frame&), identifier_count> typed_lookup{};
    std::array<void (*)(const can_frame&), identifier_count> inline_lookup{};
    std::vector<ScratchRecord> flat_records;  // one per message, for the flat codec's unpack
};

const Mix& mix()
{
    static const Mix built = [] {
        Mix mix;
        const auto& messages = reflection::can1::messages;
        constexpr std::size_t typed_count = sizeof typed_entries / sizeof typed_entries[0];
        if (typed_count != messages.size()) {
            report_setup_failure("mix: the header lists " + std::to_string(typed_count) + " messages, the table " +
                                 std::to_string(messages.size()));
            return mix;
        }
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const MessageInfo& message = messages[m];
            if (std::strcmp(typed_entries[m].name, message.name) != 0 || message.frame_id >= identifier_count) {
                report_setup_failure(std::string("mix: message ") + std::to_string(m) + " is " + message.name +
                                     " in the table and " + typed_entries[m].name + " in the header");
                return mix;
            }
            mix.flat_lookup[message.frame_id] = &message;
            mix.typed_lookup[message.frame_id] = typed_entries[m].lookup_target;
            mix.inline_lookup[message.frame_id] = typed_entries[m].inline_lookup_target;
            mix.flat_records.emplace_back(message.record_size);
            message.init(mix.flat_records.back().data());
            for (std::size_t copy = 0; copy < frames_per_message; ++copy) {
                const PreparedMessage prepared(message, copy);
                check_round_trip(prepared);
                MixEntry entry{prepared.frame(), m, {}};
                typed_entries[m].decode_fields(prepared.record(), entry.decoded.data());
                mix.entries.push_back(entry);
            }
        }
        std::mt19937 random(20261222);
        std::shuffle(mix.entries.begin(), mix.entries.end(), random);
        return mix;
    }();
    return built;
}

// Hands out the frames of the mix one after the other, so that receive runs on each in turn.
class MixTransceiver : public Transceiver {
public:
    explicit MixTransceiver(const std::vector<MixEntry>& entries) : entries_(entries) {}

    bool read(can_frame& frame, int /*timeout_us*/) override
    {
        frame = entries_[next_].frame;
        if (++next_ == entries_.size()) {
            next_ = 0;
        }
        return true;
    }

private:
    const std::vector<MixEntry>& entries_;
    std::size_t next_ = 0;
};

// The floor: one 8-byte copy of each frame's payload.
void copy_payload(benchmark::State& state)
{
    const std::vector<MixEntry>& entries = mix().entries;
    std::uint8_t sink[8];
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(sink, entries[next].frame.data, sizeof sink);
        benchmark::DoNotOptimize(sink);
        if (++next == entries.size()) {
            next = 0;
        }
    }
}

// The flat codec reached through the reflection table: unpack, then every signal's decode.
void flat_lookup_decode(benchmark::State& state)
{
    const Mix& frames = mix();
    std::vector<ScratchRecord> records = frames.flat_records;
    std::size_t next = 0;
    for (auto _ : state) {
        const can_frame& frame = frames.entries[next].frame;
        const MessageInfo* message = frame.can_id < identifier_count ? frames.flat_lookup[frame.can_id] : nullptr;
        if (message != nullptr) {
            void* record = records[static_cast<std::size_t>(message - reflection::can1::messages.data())].data();
            if (message->unpack(record, frame.data, frame.can_dlc) == 0) {
                for (std::size_t i = 0; i < message->signal_count; ++i) {
                    const SignalInfo& signal = message->signals[i];
                    benchmark::DoNotOptimize(signal.decode(signal.get(record)));
                }
            }
        }
        if (++next == frames.entries.size()) {
            next = 0;
        }
    }
}

// The typed layer as an application calls it: unpack into a raw record, decode the whole record;
// through the exported functions or the header-only ones.
void typed_lookup_decode(benchmark::State& state, bool header_only)
{
    const Mix& frames = mix();
    const auto& lookup = header_only ? frames.inline_lookup : frames.typed_lookup;
    std::size_t next = 0;
    for (auto _ : state) {
        const can_frame& frame = frames.entries[next].frame;
        const auto target = frame.can_id < identifier_count ? lookup[frame.can_id] : nullptr;
        if (target != nullptr) {
            target(frame);
        }
        if (++next == frames.entries.size()) {
            next = 0;
        }
    }
}

// Transceiver::receive with a read that hands out the mix: dispatch, unpack, decode and, with
// callbacks, the callback of every message.
void receive_mix(benchmark::State& state, bool with_callbacks)
{
    const Mix& frames = mix();
    MixTransceiver feeder(frames.entries);
    Transceiver* transceiver = &feeder;
    benchmark::DoNotOptimize(transceiver);
    std::int64_t calls = 0;
    if (with_callbacks) {
        for (const TypedEntry& entry : typed_entries) {
            entry.set_callback(&calls);
        }
    }
    std::int64_t dispatched = 0;
    for (auto _ : state) {
        dispatched += transceiver->receive(0) ? 1 : 0;
    }
    for (const TypedEntry& entry : typed_entries) {
        entry.clear_callback();
    }
    if (dispatched != static_cast<std::int64_t>(state.iterations()) ||
        calls != (with_callbacks ? dispatched : 0)) {
        state.SkipWithError("receive did not dispatch every frame of the mix to its callback");
    }
}

// The steps of transmit before its write on the mix: clear the frame, identifier and length, then
// init, encode and pack.
void encode_init_pack(benchmark::State& state)
{
    const Mix& frames = mix();
    const auto& messages = reflection::can1::messages;
    can_frame frame{};
    std::size_t next = 0;
    for (auto _ : state) {
        const MixEntry& entry = frames.entries[next];
        const MessageInfo& message = messages[entry.message];
        std::memset(&frame, 0, sizeof frame);
        frame.can_id = message.frame_id;
        frame.can_dlc = static_cast<std::uint8_t>(message.length);
        typed_entries[entry.message].encode_init_pack(entry.decoded.data(), frame);
        benchmark::DoNotOptimize(frame);
        if (++next == frames.entries.size()) {
            next = 0;
        }
    }
}

}  // namespace

void register_mix_baseline()
{
    benchmark::RegisterBenchmark("baseline/mix_copy", copy_payload);
}

void register_mix_benchmarks()
{
    benchmark::RegisterBenchmark("mix/flat_lookup_decode", flat_lookup_decode);
    benchmark::RegisterBenchmark("mix/typed_lookup_decode", typed_lookup_decode, false);
    benchmark::RegisterBenchmark("mix/inline_lookup_decode", typed_lookup_decode, true);
    benchmark::RegisterBenchmark("mix/receive", receive_mix, false);
    benchmark::RegisterBenchmark("mix/receive_callbacks", receive_mix, true);
    benchmark::RegisterBenchmark("mix/encode_init_pack", encode_init_pack);
}

}  // namespace canlib::bench
