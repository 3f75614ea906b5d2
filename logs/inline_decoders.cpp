// The table of inline decoders, from the generated list of messages.
#include "inline_decoders.hpp"

#include <cstring>

#include "can1_channel_messages.hpp"
#include "can1_inline_decode.hpp"

namespace canlib::logs {

namespace {

// Both functions are template arguments, so each message gets its own instantiation, whose address
// fits DecodeAllSignals.
template <typename Raw, typename Decoded, int (*Unpack)(Raw*, const std::uint8_t*, std::size_t),
          Decoded (*Decode)(const Raw&)>
void decode_all(const std::uint8_t* data, std::size_t size, void* raw_record, double* values)
{
    Raw* const raw = static_cast<Raw*>(raw_record);
    // The result is dropped, so the caller must rule out a short payload first, as decode() does
    // with its too_short check.
    Unpack(raw, data, size);
    const Decoded decoded = Decode(*raw);
    // Copied as raw bytes: values[i] is signal i only if Decoded holds plain doubles in signal
    // order.
    std::memcpy(values, &decoded, sizeof decoded);
}

struct Entry {
    std::uint32_t frame_id;
    std::size_t doubles;  // in the decoded record
    DecodeAllSignals decode;
};

#define CANLIB_LOGS_INLINE_ENTRY(msg, identifier, length)                                                             \
    Entry{identifier, sizeof(canlib::frame::decoded::can1::msg##_t) / sizeof(double),                         \
          decode_all<can1_##msg##_t, canlib::frame::decoded::can1::msg##_t, can1_##msg##_unpack_inline,         \
                     canlib::decode_inline::can1::msg>},

constexpr Entry entries[] = {CAN1_CHANNEL_MESSAGES(CANLIB_LOGS_INLINE_ENTRY)};

#undef CANLIB_LOGS_INLINE_ENTRY

}  // namespace

DecodeAllSignals inline_decoder(std::uint32_t frame_id, std::size_t signal_count)
{
    // The catalogue's constructor stores the result per message, so decoding a frame never pays
    // for this scan.
    for (const Entry& entry : entries) {
        if (entry.frame_id == frame_id) {
            // A 24-byte record counts as 3 doubles and needs signal_count 3; on nullptr decode()
            // takes the reflection table's way.
            return entry.doubles == signal_count && signal_count <= kMaxInlineSignals ? entry.decode : nullptr;
        }
    }
    return nullptr;
}

}  // namespace canlib::logs
