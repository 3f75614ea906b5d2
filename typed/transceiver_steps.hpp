// The transceiver's send and receive steps, written once for every message; the generated code
// binds them to each message. Internal to the library.
#pragma once

#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace canlib::detail {

// Everything the steps need of one message: its types, identifier, length and functions.
template <typename Raw, typename Decoded, canid_t FrameId, unsigned Length, int (*Init)(Raw*),
          int (*Pack)(std::uint8_t*, const Raw*, std::size_t), int (*Unpack)(Raw*, const std::uint8_t*, std::size_t),
          Raw (*Encode)(Decoded), Decoded (*Decode)(Raw), std::function<void(Raw, Decoded)>* Callback>
struct MessageBinding {
    using raw_type = Raw;
    using decoded_type = Decoded;
    static constexpr canid_t frame_id = FrameId;
    static constexpr std::uint8_t length = static_cast<std::uint8_t>(Length);
    static int init(Raw* raw) { return Init(raw); }
    static int pack(std::uint8_t* data, const Raw* raw, std::size_t size) { return Pack(data, raw, size); }
    static int unpack(Raw* raw, const std::uint8_t* data, std::size_t size) { return Unpack(raw, data, size); }
    static Raw encode(const Decoded& decoded) { return Encode(decoded); }
    static Decoded decode(const Raw& raw) { return Decode(raw); }
    static std::function<void(Raw, Decoded)>& callback() { return *Callback; }
};

void report_pack_failure();
void write_frame(int socket, const can_frame& frame);

// Builds the message's frame in `frame` and writes it: a standard data frame with the message's
// identifier and length, payload packed from the encoded record, bytes past the length zero.
template <typename Message>
void send(can_frame& frame, int socket, const typename Message::decoded_type& decoded)
{
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = Message::frame_id;
    frame.can_dlc = Message::length;
    typename Message::raw_type raw;
    Message::init(&raw);
    raw = Message::encode(decoded);
    if (Message::pack(frame.data, &raw, sizeof frame.data) < 0) {
        report_pack_failure();
        return;
    }
    write_frame(socket, frame);
}

// Unpacks and decodes a received frame of the message and calls its callback if one is set.
template <typename Message>
bool deliver(const can_frame& frame)
{
    const auto& callback = Message::callback();
    // Without a callback nothing of the frame is seen: unpacking and decoding it would change no result.
    if (!callback) {
        return true;
    }
    typename Message::raw_type raw;
    // Cleared first: a frame shorter than the message leaves every field unwritten, and a
    // multiplexed message leaves every value but the selected one; those reach the callback as 0.
    if (frame.can_dlc < Message::length) {
        Message::init(&raw);  // unpack would refuse the frame and write nothing
    } else {
        // With the length known to suffice, the unpack inlined here writes every field of a message
        // that is not multiplexed, and the optimiser drops the clearing as dead.
        Message::init(&raw);
        Message::unpack(&raw, frame.data, frame.can_dlc);
    }
    const typename Message::decoded_type decoded = Message::decode(raw);
    callback(raw, decoded);
    return true;
}

// Selects the message by the frame's whole identifier word and delivers it; false when the word
// belongs to no message. Generated from the bus database.
bool dispatch(const can_frame& frame);

}  // namespace canlib::detail
