// canlib::Transceiver's per-message pieces for the fixture bus database: the transmit overloads and the receive
// dispatch on the identifier word. The steps themselves are in transceiver_steps.hpp.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "transceiver.hpp"
#include "transceiver_steps.hpp"

namespace canlib {

namespace {

// What the send and receive steps need to know of each message.
using le_mix_binding = detail::MessageBinding<fixture_le_mix_t, frame::decoded::fixture::le_mix_t, FIXTURE_LE_MIX_FRAME_ID, FIXTURE_LE_MIX_LENGTH,
    fixture_le_mix_init, fixture_le_mix_pack, fixture_le_mix_unpack,
    encode::fixture::le_mix, decode::fixture::le_mix, &callback::fixture::le_mix>;
using be_mix_binding = detail::MessageBinding<fixture_be_mix_t, frame::decoded::fixture::be_mix_t, FIXTURE_BE_MIX_FRAME_ID, FIXTURE_BE_MIX_LENGTH,
    fixture_be_mix_init, fixture_be_mix_pack, fixture_be_mix_unpack,
    encode::fixture::be_mix, decode::fixture::be_mix, &callback::fixture::be_mix>;
using status_byte_binding = detail::MessageBinding<fixture_status_byte_t, frame::decoded::fixture::status_byte_t, FIXTURE_STATUS_BYTE_FRAME_ID, FIXTURE_STATUS_BYTE_LENGTH,
    fixture_status_byte_init, fixture_status_byte_pack, fixture_status_byte_unpack,
    encode::fixture::status_byte, decode::fixture::status_byte, &callback::fixture::status_byte>;
using temperatures_binding = detail::MessageBinding<fixture_temperatures_t, frame::decoded::fixture::temperatures_t, FIXTURE_TEMPERATURES_FRAME_ID, FIXTURE_TEMPERATURES_LENGTH,
    fixture_temperatures_init, fixture_temperatures_pack, fixture_temperatures_unpack,
    encode::fixture::temperatures, decode::fixture::temperatures, &callback::fixture::temperatures>;
using param_set_binding = detail::MessageBinding<fixture_param_set_t, frame::decoded::fixture::param_set_t, FIXTURE_PARAM_SET_FRAME_ID, FIXTURE_PARAM_SET_LENGTH,
    fixture_param_set_init, fixture_param_set_pack, fixture_param_set_unpack,
    encode::fixture::param_set, decode::fixture::param_set, &callback::fixture::param_set>;
using tilt_sensor_binding = detail::MessageBinding<fixture_tilt_sensor_t, frame::decoded::fixture::tilt_sensor_t, FIXTURE_TILT_SENSOR_FRAME_ID, FIXTURE_TILT_SENSOR_LENGTH,
    fixture_tilt_sensor_init, fixture_tilt_sensor_pack, fixture_tilt_sensor_unpack,
    encode::fixture::tilt_sensor, decode::fixture::tilt_sensor, &callback::fixture::tilt_sensor>;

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
