// canlib::Transceiver's per-message pieces for the fixture bus database: the transmit overloads and the receive
// dispatch on the identifier word. The steps themselves are in transceiver_steps.hpp.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "transceiver.hpp"
#include "transceiver_steps.hpp"

namespace canlib {

namespace {

// What the send and receive steps need to know of a message: its records, identifier, length and
// functions, found by its name (msg) and its name in capitals (MSG).
#define FIXTURE_BINDING(msg, MSG)                                                               \
    detail::MessageBinding<fixture_##msg##_t, frame::decoded::fixture::msg##_t,                 \
                           FIXTURE_##MSG##_FRAME_ID, FIXTURE_##MSG##_LENGTH,                    \
                           fixture_##msg##_init, fixture_##msg##_pack, fixture_##msg##_unpack,  \
                           encode::fixture::msg, decode::fixture::msg, &callback::fixture::msg>

using le_mix_binding = FIXTURE_BINDING(le_mix, LE_MIX);
using be_mix_binding = FIXTURE_BINDING(be_mix, BE_MIX);
using status_byte_binding = FIXTURE_BINDING(status_byte, STATUS_BYTE);
using temperatures_binding = FIXTURE_BINDING(temperatures, TEMPERATURES);
using param_set_binding = FIXTURE_BINDING(param_set, PARAM_SET);
using tilt_sensor_binding = FIXTURE_BINDING(tilt_sensor, TILT_SENSOR);

#undef FIXTURE_BINDING

}  // namespace

void Transceiver::transmit(frame::decoded::fixture::le_mix_t message)
{
    detail::send<le_mix_binding>(frame_, socket_, message);
}

void Transceiver::transmit(frame::decoded::fixture::be_mix_t message)
{
    detail::send<be_mix_binding>(frame_, socket_, message);
}

void Transceiver::transmit(frame::decoded::fixture::status_byte_t message)
{
    detail::send<status_byte_binding>(frame_, socket_, message);
}

void Transceiver::transmit(frame::decoded::fixture::temperatures_t message)
{
    detail::send<temperatures_binding>(frame_, socket_, message);
}

void Transceiver::transmit(frame::decoded::fixture::param_set_t message)
{
    detail::send<param_set_binding>(frame_, socket_, message);
}

void Transceiver::transmit(frame::decoded::fixture::tilt_sensor_t message)
{
    detail::send<tilt_sensor_binding>(frame_, socket_, message);
}

bool detail::dispatch(const can_frame& frame)
{
    // The whole identifier word: a set flag bit (extended, remote, error) matches no message.
    switch (frame.can_id) {
    case FIXTURE_LE_MIX_FRAME_ID:
        return detail::deliver<le_mix_binding>(frame);
    case FIXTURE_BE_MIX_FRAME_ID:
        return detail::deliver<be_mix_binding>(frame);
    case FIXTURE_STATUS_BYTE_FRAME_ID:
        return detail::deliver<status_byte_binding>(frame);
    case FIXTURE_TEMPERATURES_FRAME_ID:
        return detail::deliver<temperatures_binding>(frame);
    case FIXTURE_PARAM_SET_FRAME_ID:
        return detail::deliver<param_set_binding>(frame);
    case FIXTURE_TILT_SENSOR_FRAME_ID:
        return detail::deliver<tilt_sensor_binding>(frame);
    default:
        return false;
    }
}

}  // namespace canlib
