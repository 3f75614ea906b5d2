// What programs on the car run all the time: frames of every message in random order, each looked up
// by its identifier and decoded signal by signal, through the flat codec, the typed layer, the
// header-only dispatch and the transceiver's receive step; and the transmit side's encode, init and
// pack on the same mix. The same paths also run on the frames of a bus schedule, each message at its
// own period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "benchmark_groups.hpp"
#include "can1_inline_decode.hpp"
#include "can1_inline_dispatch.hpp"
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

// What every path needs of a frame's message, beside the frame.
struct MixEntry {
    std::size_t message;                 // catalogue position
    std::array<double, 20> decoded{};    // the frame's decoded record, for the transmit side
};

// The frames one after the other, as a receive batch or a log holds them, and beside them what
// the transmit side needs.
struct Mix {
    std::vector<can_frame> frames;
    std::vector<MixEntry> entries;
    std::array<const MessageInfo*, identifier_count> flat_lookup{};
    std::array<void (*)(const can_frame&), identifier_count> typed_lookup{};
    std::array<void (*)(const can_frame&), identifier_count> inline_lookup{};
    std::vector<ScratchRecord> flat_records;  // one per message, for the flat codec's unpack
};

enum class Order { shuffled, bus_schedule };

// How often a message of this database is sent, in milliseconds, by its kind as the names tell it
// (the database gives no cycle times): the 1 kHz, 100 Hz and 10 Hz sensor nodes as named; drive,
// inertial and current measurements 10 ms; the vehicle control unit and the steering 20 ms; the
// steering wheel, tyre temperatures and dashboard 50 ms; battery, power distribution and the rest of
// the status 100 ms; cell logs, parameters, service data, error reports and commands once a second.
unsigned period_ms(std::string_view name)
{
    const auto has = [name](std::string_view part) { return name.find(part) != std::string_view::npos; };
    const auto starts = [name](std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; };
    if (has("1k_hz")) {
        return 1;
    }
    if (has("100_hz")) {
        return 10;
    }
    if (has("10_hz")) {
        return 100;
    }
    if (has("_log") || has("sdo") || has("laptop") || has("override") || has("param") || has("config") ||
        has("command") || has("response") || has("mission") || has("panic") || has("error") || starts("ssu")) {
        return 1000;
    }
    if (starts("inverter_") || starts("x_sens_") || starts("shunt_")) {
        return 10;
    }
    if (starts("vxcu_") || starts("epsc_")) {
        return 20;
    }
    if (starts("stw_") || starts("tts_") || starts("dashboard") || starts("pwm_")) {
        return 50;
    }
    return 100;
}

const Mix& mix(Order order)
{
    static const std::array<Mix, 2> built = [] {
        std::array<Mix, 2> mixes;
        Mix& shuffled = mixes[0];
        const auto& messages = reflection::can1::messages;
        constexpr std::size_t typed_count = sizeof typed_entries / sizeof typed_entries[0];
        if (typed_count != messages.size()) {
            report_setup_failure("mix: the header lists " + std::to_string(typed_count) + " messages, the table " +
                                 std::to_string(messages.size()));
            return mixes;
        }
        // Forty different frames of each message, for both orders.
        std::vector<std::vector<std::pair<can_frame, MixEntry>>> copies(messages.size());
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const MessageInfo& message = messages[m];
            if (std::strcmp(typed_entries[m].name, message.name) != 0 || message.frame_id >= identifier_count) {
                report_setup_failure(std::string("mix: message ") + std::to_string(m) + " is " + message.name +
                                     " in the table and " + typed_entries[m].name + " in the header");
                return mixes;
            }
            shuffled.flat_lookup[message.frame_id] = &message;
            shuffled.typed_lookup[message.frame_id] = typed_entries[m].lookup_target;
            shuffled.inline_lookup[message.frame_id] = typed_entries[m].inline_lookup_target;
            shuffled.flat_records.emplace_back(message.record_size);
            message.init(shuffled.flat_records.back().data());
            for (std::size_t copy = 0; copy < frames_per_message; ++copy) {
                const PreparedMessage prepared(message, copy);
                check_round_trip(prepared);
                MixEntry entry{m, {}};
                typed_entries[m].decode_fields(prepared.record(), entry.decoded.data());
                copies[m].emplace_back(prepared.frame(), entry);
            }
        }
        Mix& scheduled = mixes[1];
        scheduled = shuffled;
        std::vector<std::pair<can_frame, MixEntry>> in_order;
        for (const auto& frames : copies) {
            in_order.insert(in_order.end(), frames.begin(), frames.end());
        }
        std::mt19937 random(20261222);
        std::shuffle(in_order.begin(), in_order.end(), random);
        for (const auto& [frame, entry] : in_order) {
            shuffled.frames.push_back(frame);
            shuffled.entries.push_back(entry);
        }
        // One second of the bus: each message at its period from its own phase, in time order.
        std::vector<std::tuple<unsigned, std::size_t, std::size_t>> sends;  // time, message, copy
        for (std::size_t m = 0; m < messages.size(); ++m) {
            const unsigned period = period_ms(messages[m].name);
            std::size_t copy = 0;
            for (unsigned time = static_cast<unsigned>(m * 7 % period); time < 1000; time += period) {
                sends.emplace_back(time, m, copy++ % frames_per_message);
            }
        }
        std::sort(sends.begin(), sends.end());
        for (const auto& [time, m, copy] : sends) {
            scheduled.frames.push_back(copies[m][copy].first);
            scheduled.entries.push_back(copies[m][copy].second);
        }
        return mixes;
    }();
    return built[order == Order::shuffled ? 0 : 1];
}

// Hands out the frames of the mix one after the other, so that receive runs on each in turn.
class MixTransceiver : public Transceiver {
public:
    explicit MixTransceiver(const std::vector<can_frame>& frames) : frames_(frames) {}

    bool read(can_frame& frame, int /*timeout_us*/) override
    {
        frame = frames_[next_];
        if (++next_ == frames_.size()) {
            next_ = 0;
        }
        return true;
    }

private:
    const std::vector<can_frame>& frames_;
    std::size_t next_ = 0;
};

// The floor: one 8-byte copy of each frame's payload.
void copy_payload(benchmark::State& state, Order order)
{
    const std::vector<can_frame>& frames = mix(order).frames;
    std::uint8_t sink[8];
    std::size_t next = 0;
    for (auto _ : state) {
        std::memcpy(sink, frames[next].data, sizeof sink);
        benchmark::DoNotOptimize(sink);
        if (++next == frames.size()) {
            next = 0;
        }
    }
}

// The flat codec reached through the reflection table: unpack, then every signal's decode.
void flat_lookup_decode(benchmark::State& state, Order order)
{
    const Mix& frames = mix(order);
    std::vector<ScratchRecord> records = frames.flat_records;
    std::size_t next = 0;
    for (auto _ : state) {
        const can_frame& frame = frames.frames[next];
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
        if (++next == frames.frames.size()) {
            next = 0;
        }
    }
}

// The typed layer as an application calls it: unpack into a raw record, decode the whole record;
// through the exported functions or the header-only ones.
void typed_lookup_decode(benchmark::State& state, Order order, bool header_only)
{
    const Mix& frames = mix(order);
    const auto& lookup = header_only ? frames.inline_lookup : frames.typed_lookup;
    std::size_t next = 0;
    for (auto _ : state) {
        const can_frame& frame = frames.frames[next];
        const auto target = frame.can_id < identifier_count ? lookup[frame.can_id] : nullptr;
        if (target != nullptr) {
            target(frame);
        }
        if (++next == frames.frames.size()) {
            next = 0;
        }
    }
}

// The visitor of the header-only dispatch in these benchmarks: it keeps each decoded record, as the
// typed paths above do.
struct KeepDecoded {
    template <typename Raw, typename Decoded>
    void operator()(const Raw& /*raw*/, const Decoded& decoded) const
    {
        benchmark::DoNotOptimize(decoded);
    }
};

// The header-only dispatch: decode of one frame at a time, or decode_all over the whole mix (each
// frame's step looked up while the one before decodes). One iteration is one frame either way.
void dispatch_decode(benchmark::State& state, Order order, bool all_at_once)
{
    namespace dispatch = dispatch_inline::can1;
    const std::vector<can_frame>& frames = mix(order).frames;
    KeepDecoded visitor;
    std::int64_t decoded = 0;
    std::int64_t frames_seen = 0;
    if (all_at_once) {
        while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(frames.size()))) {
            decoded += static_cast<std::int64_t>(dispatch::decode_all(frames.data(), frames.size(), visitor).decoded);
            frames_seen += static_cast<std::int64_t>(frames.size());
        }
    } else {
        std::size_t next = 0;
        for (auto _ : state) {
            decoded += dispatch::decode(frames[next], visitor) == dispatch::Result::decoded ? 1 : 0;
            ++frames_seen;
            if (++next == frames.size()) {
                next = 0;
            }
        }
    }
    if (decoded != frames_seen) {
        state.SkipWithError("the dispatch did not decode every frame of the mix");
    }
}

// Transceiver::receive with a read that hands out the mix: dispatch, unpack, decode and, with
// callbacks, the callback of every message.
void receive_mix(benchmark::State& state, Order order, bool with_callbacks)
{
    const Mix& frames = mix(order);
    MixTransceiver feeder(frames.frames);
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

// What the callbacks of receive_mix do, as a visitor bound at compile time.
struct CountingHandler {
    std::int64_t* calls;

    template <typename Raw, typename Decoded>
    void operator()(const Raw& raw, const Decoded& decoded) const
    {
        benchmark::DoNotOptimize(raw);
        benchmark::DoNotOptimize(decoded);
        ++*calls;
    }
};

// The same frames through the transceiver's read and then the header-only dispatch, in the
// application's code: to the same callbacks (canlib::callback::can1), or to a visitor.
void receive_inline(benchmark::State& state, Order order, bool to_callbacks)
{
    namespace dispatch = dispatch_inline::can1;
    const Mix& frames = mix(order);
    MixTransceiver feeder(frames.frames);
    Transceiver* transceiver = &feeder;
    benchmark::DoNotOptimize(transceiver);
    std::int64_t calls = 0;
    if (to_callbacks) {
        for (const TypedEntry& entry : typed_entries) {
            entry.set_callback(&calls);
        }
    }
    const CountingHandler handler{&calls};
    std::int64_t dispatched = 0;
    for (auto _ : state) {
        can_frame frame;
        if (transceiver->read(frame, 0)) {
            dispatched += (to_callbacks ? dispatch::deliver_to_callbacks(frame)
                                        : dispatch::decode(frame, handler) == dispatch::Result::decoded)
                              ? 1
                              : 0;
        }
    }
    for (const TypedEntry& entry : typed_entries) {
        entry.clear_callback();
    }
    if (dispatched != static_cast<std::int64_t>(state.iterations()) || calls != dispatched) {
        state.SkipWithError("the dispatch did not hand every frame of the mix to its callback");
    }
}

// Sets every message's callback to one that counts its calls, and clears them all again when it ends.
class CountingCallbacks {
public:
    CountingCallbacks()
    {
        for (const TypedEntry& entry : typed_entries) {
            entry.set_callback(&calls_);
        }
    }
    ~CountingCallbacks()
    {
        for (const TypedEntry& entry : typed_entries) {
            entry.clear_callback();
        }
    }
    CountingCallbacks(const CountingCallbacks&) = delete;
    CountingCallbacks& operator=(const CountingCallbacks&) = delete;

    std::int64_t calls() const { return calls_; }

private:
    std::int64_t calls_ = 0;
};

// deliver_all_to_callbacks of the header-only dispatch to the callbacks of receive_mix: over the
// whole mix as it lies in memory (batch_size 0), or over batches of frames that the transceiver's
// read gave one after the other, as an application fills an array before it hands the batch on.
// One iteration is one frame either way.
void deliver_all(benchmark::State& state, Order order, std::size_t batch_size)
{
    namespace dispatch = dispatch_inline::can1;
    const Mix& frames = mix(order);
    MixTransceiver feeder(frames.frames);
    Transceiver* transceiver = &feeder;
    benchmark::DoNotOptimize(transceiver);
    const CountingCallbacks callbacks;
    std::array<can_frame, 64> batch;
    batch_size = std::min(batch_size, batch.size());
    std::int64_t delivered = 0;
    std::int64_t frames_handed = 0;
    if (batch_size == 0) {
        while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(frames.frames.size()))) {
            delivered += static_cast<std::int64_t>(
                dispatch::deliver_all_to_callbacks(frames.frames.data(), frames.frames.size()));
            frames_handed += static_cast<std::int64_t>(frames.frames.size());
        }
    } else {
        while (state.KeepRunningBatch(static_cast<benchmark::IterationCount>(batch_size))) {
            std::size_t count = 0;
            while (count < batch_size && transceiver->read(batch[count], 0)) {
                ++count;
            }
            delivered += static_cast<std::int64_t>(dispatch::deliver_all_to_callbacks(batch.data(), count));
            frames_handed += static_cast<std::int64_t>(count);
        }
    }
    if (delivered != frames_handed || callbacks.calls() != delivered) {
        state.SkipWithError("deliver_all_to_callbacks did not hand every frame of the mix to its callback");
    }
}

// The steps of transmit before its write on the mix: clear the frame, identifier and length, then
// init, encode and pack.
void encode_init_pack(benchmark::State& state, Order order)
{
    const Mix& frames = mix(order);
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

void register_paths(const std::string& group, Order order)
{
    const auto name = [&group](const char* path) { return group + "/" + path; };
    benchmark::RegisterBenchmark(name("flat_lookup_decode").c_str(), flat_lookup_decode, order);
    benchmark::RegisterBenchmark(name("typed_lookup_decode").c_str(), typed_lookup_decode, order, false);
    benchmark::RegisterBenchmark(name("inline_lookup_decode").c_str(), typed_lookup_decode, order, true);
    benchmark::RegisterBenchmark(name("dispatch_decode").c_str(), dispatch_decode, order, false);
    benchmark::RegisterBenchmark(name("dispatch_decode_all").c_str(), dispatch_decode, order, true);
    benchmark::RegisterBenchmark(name("receive").c_str(), receive_mix, order, false);
    benchmark::RegisterBenchmark(name("receive_callbacks").c_str(), receive_mix, order, true);
    benchmark::RegisterBenchmark(name("read_dispatch_callbacks").c_str(), receive_inline, order, true);
    benchmark::RegisterBenchmark(name("read_dispatch_visitor").c_str(), receive_inline, order, false);
    benchmark::RegisterBenchmark(name("dispatch_deliver_all").c_str(), deliver_all, order, std::size_t{0});
    benchmark::RegisterBenchmark(name("read_batch_callbacks").c_str(), deliver_all, order, std::size_t{64});
    benchmark::RegisterBenchmark(name("read_batch8_callbacks").c_str(), deliver_all, order, std::size_t{8});
    benchmark::RegisterBenchmark(name("encode_init_pack").c_str(), encode_init_pack, order);
}

}  // namespace

void register_mix_baseline()
{
    benchmark::RegisterBenchmark("baseline/mix_copy", copy_payload, Order::shuffled);
    benchmark::RegisterBenchmark("baseline/bus_mix_copy", copy_payload, Order::bus_schedule);
}

void register_mix_benchmarks()
{
    register_paths("mix", Order::shuffled);
    register_paths("bus_mix", Order::bus_schedule);
}

}  // namespace canlib::bench
