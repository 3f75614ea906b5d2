// The header-only unpack and decode of every message, bound at compile time: the fast way of the
// decoders of plain (not multiplexed) messages, with the values of the reflection table's way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace canlib::logs {

// The most signals a message may have for the fast way (room on the stack for its values).
inline constexpr std::size_t kMaxInlineSignals = 64;

// Unpacks a payload of at least the message's length into `raw_record` (room for the message's raw
// record, as the reflection table's record_size gives it) and writes its physical values in signal
// order to `values` (one per signal).
using DecodeAllSignals = void (*)(const std::uint8_t* data, std::size_t size, void* raw_record, double* values);

// The function of a plain message with this standard identifier whose decoded record is one
// double per signal (`signal_count` of them, at most kMaxInlineSignals); nullptr otherwise.
DecodeAllSignals inline_decoder(std::uint32_t frame_id, std::size_t signal_count);

}  // namespace canlib::logs
