// Header-only dispatch of received frames of the fixture bus database, for programs that compile against
// the generated headers: canlib::dispatch_inline::fixture::decode(frame, visitor) gives the visitor what
// the exported unpack and decode give; deliver_to_callbacks(frame) does what canlib::Transceiver::receive
// does with a frame it has read, deliver_all_to_callbacks(frames, count) with each frame of a batch.
// The bit work is in line (see fixture_inline.h).
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#include <linux/can.h>

#include <array>
#include <cstddef>
#include <type_traits>

#include "fixture_inline_decode.hpp"

namespace canlib::dispatch_inline::fixture {

// What decode made of a frame.
enum class Result { decoded, unknown_identifier, too_short };

// One message's step for a visitor type: unpacks and decodes the frame, calls visitor(raw, decoded).
template <typename Visitor>
using Decoder = Result (*)(const can_frame& frame, Visitor& visitor);

// What decode_all made of its frames.
struct Counts {
    std::size_t decoded = 0;
    std::size_t unknown_identifier = 0;
    std::size_t too_short = 0;
};

namespace detail {

template <typename Visitor>
struct Decoders {
    static Result no_message(const can_frame& /*frame*/, Visitor& /*visitor*/) { return Result::unknown_identifier; }

    static Result decode_le_mix(const can_frame& frame, Visitor& visitor)
    {
        fixture_le_mix_t raw{};
        if (fixture_le_mix_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::le_mix(raw));
        return Result::decoded;
    }

    static Result decode_be_mix(const can_frame& frame, Visitor& visitor)
    {
        fixture_be_mix_t raw{};
        if (fixture_be_mix_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::be_mix(raw));
        return Result::decoded;
    }

    static Result decode_status_byte(const can_frame& frame, Visitor& visitor)
    {
        fixture_status_byte_t raw{};
        if (fixture_status_byte_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::status_byte(raw));
        return Result::decoded;
    }

    static Result decode_temperatures(const can_frame& frame, Visitor& visitor)
    {
        fixture_temperatures_t raw{};
        if (fixture_temperatures_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::temperatures(raw));
        return Result::decoded;
    }

    static Result decode_param_set(const can_frame& frame, Visitor& visitor)
    {
        fixture_param_set_t raw{};
        if (fixture_param_set_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::param_set(raw));
        return Result::decoded;
    }

    static Result decode_tilt_sensor(const can_frame& frame, Visitor& visitor)
    {
        fixture_tilt_sensor_t raw{};
        if (fixture_tilt_sensor_unpack_inline(&raw, frame.data, frame.can_dlc) != 0) {
            return Result::too_short;
        }
        visitor(raw, decode_inline::fixture::tilt_sensor(raw));
        return Result::decoded;
    }
};

// Every standard identifier's step; no_message where no message has the identifier.
template <typename Visitor>
constexpr std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> standard_decoders()
{
    std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> table{};
    for (Decoder<Visitor>& step : table) {
        step = Decoders<Visitor>::no_message;
    }
    table[FIXTURE_LE_MIX_FRAME_ID] = Decoders<Visitor>::decode_le_mix;
    table[FIXTURE_BE_MIX_FRAME_ID] = Decoders<Visitor>::decode_be_mix;
    table[FIXTURE_STATUS_BYTE_FRAME_ID] = Decoders<Visitor>::decode_status_byte;
    table[FIXTURE_TEMPERATURES_FRAME_ID] = Decoders<Visitor>::decode_temperatures;
    table[FIXTURE_PARAM_SET_FRAME_ID] = Decoders<Visitor>::decode_param_set;
    table[FIXTURE_TILT_SENSOR_FRAME_ID] = Decoders<Visitor>::decode_tilt_sensor;
    return table;
}

template <typename Visitor>
inline constexpr std::array<Decoder<Visitor>, CAN_SFF_MASK + 1> standard_decoder_table = standard_decoders<Visitor>();

// The receive step of canlib::Transceiver, per message: nothing without a callback; a frame
// shorter than its message leaves the cleared raw record as it is.
using Delivery = bool (*)(const can_frame& frame);

inline bool no_delivery(const can_frame& /*frame*/) { return false; }

inline bool deliver_le_mix(const can_frame& frame)
{
    const auto& callback = callback::fixture::le_mix;
    if (!callback) {
        return true;
    }
    fixture_le_mix_t raw{};
    if (frame.can_dlc >= FIXTURE_LE_MIX_LENGTH) {
        fixture_le_mix_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::le_mix(raw));
    return true;
}

inline bool deliver_be_mix(const can_frame& frame)
{
    const auto& callback = callback::fixture::be_mix;
    if (!callback) {
        return true;
    }
    fixture_be_mix_t raw{};
    if (frame.can_dlc >= FIXTURE_BE_MIX_LENGTH) {
        fixture_be_mix_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::be_mix(raw));
    return true;
}

inline bool deliver_status_byte(const can_frame& frame)
{
    const auto& callback = callback::fixture::status_byte;
    if (!callback) {
        return true;
    }
    fixture_status_byte_t raw{};
    if (frame.can_dlc >= FIXTURE_STATUS_BYTE_LENGTH) {
        fixture_status_byte_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::status_byte(raw));
    return true;
}

inline bool deliver_temperatures(const can_frame& frame)
{
    const auto& callback = callback::fixture::temperatures;
    if (!callback) {
        return true;
    }
    fixture_temperatures_t raw{};
    if (frame.can_dlc >= FIXTURE_TEMPERATURES_LENGTH) {
        fixture_temperatures_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::temperatures(raw));
    return true;
}

inline bool deliver_param_set(const can_frame& frame)
{
    const auto& callback = callback::fixture::param_set;
    if (!callback) {
        return true;
    }
    fixture_param_set_t raw{};
    if (frame.can_dlc >= FIXTURE_PARAM_SET_LENGTH) {
        fixture_param_set_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::param_set(raw));
    return true;
}

inline bool deliver_tilt_sensor(const can_frame& frame)
{
    const auto& callback = callback::fixture::tilt_sensor;
    if (!callback) {
        return true;
    }
    fixture_tilt_sensor_t raw{};
    if (frame.can_dlc >= FIXTURE_TILT_SENSOR_LENGTH) {
        fixture_tilt_sensor_unpack_inline(&raw, frame.data, frame.can_dlc);
    }
    callback(raw, decode_inline::fixture::tilt_sensor(raw));
    return true;
}
inline constexpr std::array<Delivery, CAN_SFF_MASK + 1> standard_deliveries = [] {
    std::array<Delivery, CAN_SFF_MASK + 1> table{};
    for (Delivery& step : table) {
        step = no_delivery;
    }
    table[FIXTURE_LE_MIX_FRAME_ID] = deliver_le_mix;
    table[FIXTURE_BE_MIX_FRAME_ID] = deliver_be_mix;
    table[FIXTURE_STATUS_BYTE_FRAME_ID] = deliver_status_byte;
    table[FIXTURE_TEMPERATURES_FRAME_ID] = deliver_temperatures;
    table[FIXTURE_PARAM_SET_FRAME_ID] = deliver_param_set;
    table[FIXTURE_TILT_SENSOR_FRAME_ID] = deliver_tilt_sensor;
    return table;
}();

// The delivery of the message with this identifier word (flag bits included, as in can_frame); for
// a word of no message, one that calls nothing and gives false.
constexpr Delivery delivery(canid_t identifier_word) noexcept
{
    if (identifier_word <= CAN_SFF_MASK) {
        return standard_deliveries[identifier_word];
    }
    return no_delivery;
}

}  // namespace detail

// The step of the message with this identifier word (flag bits included, as in can_frame) for a
// visitor of this type; for a word of no message, one that gives Result::unknown_identifier.
template <typename Visitor>
constexpr Decoder<Visitor> decoder(canid_t identifier_word) noexcept
{
    if (identifier_word <= CAN_SFF_MASK) {
        return detail::standard_decoder_table<Visitor>[identifier_word];
    }
    return detail::Decoders<Visitor>::no_message;
}

// Unpacks the frame into a cleared raw record as fixture_<msg>_unpack does (with the frame's length) and,
// when it accepts the frame, calls visitor(raw, decoded) with that record and what
// canlib::decode::fixture::<msg> gives for it. The visitor takes every message's records: overloads
// or a generic lambda. Nothing is called for a frame of no message or one shorter than its message.
template <typename Visitor>
Result decode(const can_frame& frame, Visitor&& visitor)
{
    using Target = std::remove_reference_t<Visitor>;
    return decoder<Target>(frame.can_id)(frame, visitor);
}

// decode for each of the frames in turn.
template <typename Visitor>
Counts decode_all(const can_frame* frames, std::size_t count, Visitor&& visitor)
{
    using Target = std::remove_reference_t<Visitor>;
    std::array<std::size_t, 3> tally{};
    // Each frame's step is looked up while the frame before it decodes: on frames of many messages
    // in turn the jump to the step is mispredicted however it is found, and with its target already
    // in a register the fault is seen as soon as the jump is, not two loads later.
    Decoder<Target> step = count > 0 ? decoder<Target>(frames[0].can_id) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const Decoder<Target> following = i + 1 < count ? decoder<Target>(frames[i + 1].can_id) : nullptr;
        ++tally[static_cast<std::size_t>(step(frames[i], visitor))];
        step = following;
    }
    return {tally[0], tally[1], tally[2]};
}

// What canlib::Transceiver::receive does with a frame it has read, in line: the callback of the
// frame's message (canlib::callback::fixture::<msg>), when set, gets the raw and decoded records
// (a frame shorter than its message as 0 fields). True when the identifier word belongs to a message.
inline bool deliver_to_callbacks(const can_frame& frame)
{
    return detail::delivery(frame.can_id)(frame);
}

// deliver_to_callbacks for each of the frames in turn, as receive would for each of them in this
// order (frames read in a batch, for example); how many belonged to a message. Each frame's delivery
// is looked up while the frame before it is delivered, as in decode_all. A callback that throws ends
// the batch there: the frames after it are not delivered.
inline std::size_t deliver_all_to_callbacks(const can_frame* frames, std::size_t count)
{
    std::size_t delivered = 0;
    detail::Delivery step = count > 0 ? detail::delivery(frames[0].can_id) : nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        const detail::Delivery following = i + 1 < count ? detail::delivery(frames[i + 1].can_id) : nullptr;
        if (step(frames[i])) {
            ++delivered;
        }
        step = following;
    }
    return delivered;
}

}  // namespace canlib::dispatch_inline::fixture
