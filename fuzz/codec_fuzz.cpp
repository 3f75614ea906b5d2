// Fuzz target for the codec: for a message chosen by the input, unpack of arbitrary bytes and sizes,
// decode, range checks, re-encode, init and pack into a buffer of arbitrary size, checked against
// the invariants callers rely on and a bit-by-bit model of where each signal lies.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "can1_reflection.hpp"
#include "fuzz_check.hpp"

namespace reflection = canlib::reflection;

namespace {

constexpr std::uint8_t kUntouched = 0xA5;

// Payload position of each value bit, least significant first, worked out one bit at a time:
// little-endian bits climb from the start bit; big-endian ones fall from it and continue at bit 7
// of the next byte after bit 0.
std::vector<unsigned> positions_of(const reflection::SignalInfo& signal)
{
    std::vector<unsigned> from_msb;
    unsigned position = signal.start_bit;
    for (unsigned i = 0; i < signal.length; ++i) {
        from_msb.push_back(position);
        if (signal.little_endian) {
            ++position;
        } else {
            position = position % 8 == 0 ? position + 15 : position - 1;
        }
    }
    if (signal.little_endian) {
        return from_msb;  // already least significant first
    }
    return std::vector<unsigned>(from_msb.rbegin(), from_msb.rend());
}

bool bit_at(const std::uint8_t* bytes, unsigned position)
{
    return ((bytes[position / 8] >> (position % 8)) & 1u) != 0;
}

// The field value that `raw` becomes after travelling through `length` bits: its low bits, sign
// extended for a signed signal.
std::int64_t through_the_wire(const reflection::SignalInfo& signal, std::int64_t raw)
{
    const std::uint64_t low = static_cast<std::uint64_t>(raw) & ((std::uint64_t{1} << signal.length) - 1);
    if (signal.is_signed && ((low >> (signal.length - 1)) & 1u) != 0) {
        return static_cast<std::int64_t>(low) - (std::int64_t{1} << signal.length);
    }
    return static_cast<std::int64_t>(low);
}

// The signals that pack writes and unpack reads for a record whose multiplexer holds `selector`.
bool is_active(const reflection::SignalInfo& signal, std::int64_t selector)
{
    return signal.mux_role != reflection::MuxRole::multiplexed || static_cast<std::int64_t>(signal.mux_value) == selector;
}

std::int64_t selector_of(const reflection::MessageInfo& message, const void* record)
{
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == reflection::MuxRole::multiplexer) {
            return message.signals[i].get(record);
        }
    }
    return -1;
}

// A record of raw bytes whose every byte is `fill` (records are plain structures of integers).
std::vector<std::uint8_t> filled_record(const reflection::MessageInfo& message, std::uint8_t fill)
{
    return std::vector<std::uint8_t>(message.record_size, fill);
}

// Unpack with a size the input chose, from a buffer exactly as long as unpack may read, so that
// the address sanitizer sees any read beyond it.
void check_unpack_sizes(const reflection::MessageInfo& message, const std::uint8_t* payload, std::size_t size)
{
    const std::size_t readable = size < message.length ? size : message.length;
    const std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[readable]);
    std::memcpy(source.get(), payload, readable);
    std::vector<std::uint8_t> record = filled_record(message, 0x5A);
    const std::vector<std::uint8_t> before = record;
    const int result = message.unpack(record.data(), source.get(), size);
    if (size < message.length) {
        FUZZ_CHECK(result == -EINVAL);
        FUZZ_CHECK(record == before);  // a short unpack changes nothing
    } else {
        FUZZ_CHECK(result == 0);
    }
}

// Pack with a size the input chose into a buffer of at most 16 bytes, all marked: a short size
// writes nothing, a sufficient one writes exactly the message's bytes.
void check_pack_sizes(const reflection::MessageInfo& message, const void* record, std::size_t size)
{
    const std::size_t capacity = size < 16 ? size : 16;
    const std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[capacity]);
    std::memset(destination.get(), kUntouched, capacity);
    const int result = message.pack(destination.get(), record, size);
    const std::size_t first_untouched = size < message.length ? 0 : message.length;
    FUZZ_CHECK(result == (size < message.length ? -EINVAL : static_cast<int>(message.length)));
    for (std::size_t i = first_untouched; i < capacity; ++i) {
        FUZZ_CHECK(destination[i] == kUntouched);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto& messages = reflection::can1::messages;
    const reflection::MessageInfo& message = messages[input.ConsumeIntegralInRange<std::size_t>(0, messages.size() - 1)];
    const std::size_t unpack_size = input.ConsumeIntegral<std::uint8_t>();
    const std::size_t pack_size = input.ConsumeIntegral<std::uint8_t>();
    std::uint8_t payload[8] = {};
    input.ConsumeData(payload, sizeof payload);

    check_unpack_sizes(message, payload, unpack_size);

    // Unpack the whole payload into a marked record; fields of unselected multiplexed signals keep
    // their marks.
    std::vector<std::uint8_t> record = filled_record(message, 0x5A);
    const std::vector<std::uint8_t> marked = record;
    FUZZ_CHECK(message.unpack(record.data(), payload, message.length) == 0);
    const std::int64_t selector = selector_of(message, record.data());
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const reflection::SignalInfo& signal = message.signals[i];
        const std::int64_t raw = signal.get(record.data());
        if (!is_active(signal, selector)) {
            FUZZ_CHECK(raw == signal.get(marked.data()));
            continue;
        }
        // The field holds exactly the payload's bits, sign-extended.
        std::uint64_t bits = 0;
        const std::vector<unsigned> positions = positions_of(signal);
        for (unsigned bit = 0; bit < signal.length; ++bit) {
            bits |= static_cast<std::uint64_t>(bit_at(payload, positions[bit])) << bit;
        }
        FUZZ_CHECK(raw == through_the_wire(signal, static_cast<std::int64_t>(bits)));
        // Decode, the range check and a re-encode of what was decoded take any field value.
        const double physical = signal.decode(raw);
        const bool in_range = signal.unbounded || (raw >= signal.raw_min && raw <= signal.raw_max);
        FUZZ_CHECK(signal.is_in_range(raw) == in_range);
        static_cast<void>(signal.encode(physical));
    }

    check_pack_sizes(message, record.data(), pack_size);

    // Pack of unpack gives back every bit that belongs to a signal packed for this selector, and 0
    // everywhere else.
    std::uint8_t repacked[8];
    std::memset(repacked, kUntouched, sizeof repacked);
    FUZZ_CHECK(message.pack(repacked, record.data(), sizeof repacked) == static_cast<int>(message.length));
    std::vector<bool> covered(8 * message.length, false);
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (is_active(message.signals[i], selector)) {
            for (const unsigned position : positions_of(message.signals[i])) {
                covered[position] = true;
            }
        }
    }
    for (unsigned position = 0; position < 8 * message.length; ++position) {
        FUZZ_CHECK(bit_at(repacked, position) == (covered[position] && bit_at(payload, position)));
    }

    // A record of arbitrary field values: pack keeps the low bits of each field, unpack sign-extends
    // them back.
    std::vector<std::uint8_t> arbitrary = filled_record(message, 0);
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        message.signals[i].set(arbitrary.data(), input.ConsumeIntegral<std::int64_t>());
    }
    std::uint8_t packed[8];
    FUZZ_CHECK(message.pack(packed, arbitrary.data(), sizeof packed) == static_cast<int>(message.length));
    std::vector<std::uint8_t> back = filled_record(message, 0x5A);
    FUZZ_CHECK(message.unpack(back.data(), packed, message.length) == 0);
    // A multiplexer field holding bits above its length selects by the whole field when packing
    // and by the bits on the wire when unpacking; compare what both select.
    const std::int64_t packed_selector = selector_of(message, arbitrary.data());
    const std::int64_t unpacked_selector = selector_of(message, back.data());
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const reflection::SignalInfo& signal = message.signals[i];
        if (is_active(signal, packed_selector) && is_active(signal, unpacked_selector)) {
            FUZZ_CHECK(signal.get(back.data()) == through_the_wire(signal, signal.get(arbitrary.data())));
        }
    }

    // Init clears every field; a null record is refused.
    FUZZ_CHECK(message.init(arbitrary.data()) == 0);
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        FUZZ_CHECK(message.signals[i].get(arbitrary.data()) == 0);
    }
    FUZZ_CHECK(message.init(nullptr) == -1);
    return 0;
}
