// Header-only decoded records of the fixture bus database: canlib::decode_inline::fixture::<msg>(raw) gives what
// canlib::decode::fixture::<msg>(raw) gives, with the bit work in line (see fixture_inline.h).
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#include "fixture_inline.h"
#include "fixture_typed.hpp"

namespace canlib::decode_inline::fixture {

inline frame::decoded::fixture::le_mix_t le_mix(const fixture_le_mix_t& raw)
{
    frame::decoded::fixture::le_mix_t message;
    message.le_flag = fixture_le_mix_le_flag_decode_inline(raw.le_flag);
    message.le_signed_12 = fixture_le_mix_le_signed_12_decode_inline(raw.le_signed_12);
    message.le_cross_byte = fixture_le_mix_le_cross_byte_decode_inline(raw.le_cross_byte);
    message.le_doubled = fixture_le_mix_le_doubled_decode_inline(raw.le_doubled);
    message.le_uint32 = fixture_le_mix_le_uint32_decode_inline(raw.le_uint32);
    return message;
}

inline frame::decoded::fixture::be_mix_t be_mix(const fixture_be_mix_t& raw)
{
    frame::decoded::fixture::be_mix_t message;
    message.be_state = fixture_be_mix_be_state_decode_inline(raw.be_state);
    message.be_signed_12 = fixture_be_mix_be_signed_12_decode_inline(raw.be_signed_12);
    message.be_zero_only = fixture_be_mix_be_zero_only_decode_inline(raw.be_zero_only);
    message.be_cross_byte_signed = fixture_be_mix_be_cross_byte_signed_decode_inline(raw.be_cross_byte_signed);
    message.be_int32 = fixture_be_mix_be_int32_decode_inline(raw.be_int32);
    return message;
}

inline frame::decoded::fixture::status_byte_t status_byte(const fixture_status_byte_t& raw)
{
    frame::decoded::fixture::status_byte_t message;
    message.counter = fixture_status_byte_counter_decode_inline(raw.counter);
    message.heartbeat = fixture_status_byte_heartbeat_decode_inline(raw.heartbeat);
    return message;
}

inline frame::decoded::fixture::temperatures_t temperatures(const fixture_temperatures_t& raw)
{
    frame::decoded::fixture::temperatures_t message;
    message.coolant_temp = fixture_temperatures_coolant_temp_decode_inline(raw.coolant_temp);
    message.ambient_temp = fixture_temperatures_ambient_temp_decode_inline(raw.ambient_temp);
    message.oil_pressure = fixture_temperatures_oil_pressure_decode_inline(raw.oil_pressure);
    message.supply_voltage = fixture_temperatures_supply_voltage_decode_inline(raw.supply_voltage);
    return message;
}

inline frame::decoded::fixture::param_set_t param_set(const fixture_param_set_t& raw)
{
    frame::decoded::fixture::param_set_t message;
    message.param_id = fixture_param_set_param_id_decode_inline(raw.param_id);
    message.param_gain = fixture_param_set_param_gain_decode_inline(raw.param_gain);
    message.param_limit = fixture_param_set_param_limit_decode_inline(raw.param_limit);
    message.param_mode = fixture_param_set_param_mode_decode_inline(raw.param_mode);
    message.param_ack = fixture_param_set_param_ack_decode_inline(raw.param_ack);
    return message;
}

inline frame::decoded::fixture::tilt_sensor_t tilt_sensor(const fixture_tilt_sensor_t& raw)
{
    frame::decoded::fixture::tilt_sensor_t message;
    message.tilt_valid = fixture_tilt_sensor_tilt_valid_decode_inline(raw.tilt_valid);
    message.tilt = fixture_tilt_sensor_tilt_decode_inline(raw.tilt);
    return message;
}

}  // namespace canlib::decode_inline::fixture
