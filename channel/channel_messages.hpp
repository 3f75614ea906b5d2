// What canlib::Channel knows of each can1 message: its types, identifier, length, catalogue index
// and the core's functions for it, bound once per message from the generated list.
#pragma once

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "can1.h"
#include "can1_channel_messages.hpp"
#include "can1_typed.hpp"

namespace canlib::channel {

// Position of each message in the catalogue.
enum class MessageIndex : std::uint16_t {
#define CANLIB_CHANNEL_INDEX(message, identifier, length) message,
    CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_INDEX)
#undef CANLIB_CHANNEL_INDEX
};

#define CANLIB_CHANNEL_COUNT(message, identifier, length) +1
inline constexpr std::size_t message_count = 0 CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_COUNT);
#undef CANLIB_CHANNEL_COUNT

// Everything the channel needs of one message; the functions are the core library's own.
template <typename Raw, typename Decoded, MessageIndex Index, canid_t FrameId, unsigned Length, int (*Init)(Raw*),
          int (*Pack)(std::uint8_t*, const Raw*, std::size_t), int (*Unpack)(Raw*, const std::uint8_t*, std::size_t),
          Raw (*Encode)(Decoded), Decoded (*Decode)(Raw), std::function<void(Raw, Decoded)>* Callback>
struct MessageBinding {
    using raw_type = Raw;
    using decoded_type = Decoded;
    static constexpr MessageIndex index = Index;
    static constexpr canid_t frame_id = FrameId;
    static constexpr std::uint8_t length = static_cast<std::uint8_t>(Length);

    // The standard data frame of the record: identifier, length, payload packed, bytes past the
    // message's length zero.
    static can_frame make_frame(const Decoded& decoded)
    {
        can_frame frame;
        std::memset(&frame, 0, sizeof frame);
        frame.can_id = FrameId;
        frame.can_dlc = length;
        Raw raw;
        Init(&raw);
        raw = Encode(decoded);
        Pack(frame.data, &raw, sizeof frame.data);  // cannot fail: no message is longer than 8 bytes
        return frame;
    }

    // Unpacks a received frame of the message; the raw record is cleared first, so the fields a
    // short frame (or a multiplexer) leaves unwritten are 0.
    static void unpack(const can_frame& frame, Raw& raw, Decoded& decoded)
    {
        Init(&raw);
        const std::size_t received = frame.can_dlc < sizeof frame.data ? frame.can_dlc : sizeof frame.data;
        Unpack(&raw, frame.data, received);
        decoded = Decode(raw);
    }

    static std::function<void(Raw, Decoded)>& process_callback() { return *Callback; }
};

// Message<decoded record>: the binding of each can1 message, looked up by its decoded record type.
template <typename Decoded>
struct Message;

#define CANLIB_CHANNEL_BIND(message, identifier, length)                                                        \
    template <>                                                                                                 \
    struct Message<frame::decoded::can1::message##_t>                                                           \
        : MessageBinding<can1_##message##_t, frame::decoded::can1::message##_t, MessageIndex::message, identifier, \
                         length, can1_##message##_init, can1_##message##_pack, can1_##message##_unpack,          \
                         encode::can1::message, decode::can1::message, &callback::can1::message> {             \
        static constexpr const char* name = #message;                                                           \
    };
CAN1_CHANNEL_MESSAGES(CANLIB_CHANNEL_BIND)
#undef CANLIB_CHANNEL_BIND

}  // namespace canlib::channel
