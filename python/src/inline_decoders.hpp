// The header-only unpack and decode of every message, bound at compile time: the column decoder's
// fast way for plain (not multiplexed) messages, with the same values as the reflection table's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxbus {

// The most signals a message may have for the fast way (room on the stack for its values).
inline constexpr std::size_t kMaxInlineSignals = 64;

// Unpacks a payload of at least the message's length and writes its physical values in signal
// order to `values` (one per signal).
using DecodeAllSignals = void (*)(const std::uint8_t* data, std::size_t size, double* values);

// The function of a plain message with this standard identifier whose decoded record is one
// double per signal (`signal_count` of them, at most kMaxInlineSignals); nullptr otherwise.
DecodeAllSignals inline_decoder(std::uint32_t frame_id, std::size_t signal_count);

}  // namespace vxbus
