// Conversions between raw and decoded records of the fixture bus database.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "fixture_typed.hpp"

namespace canlib::encode::fixture {

fixture_le_mix_t le_mix(frame::decoded::fixture::le_mix_t message)
{
    fixture_le_mix_t raw;
    raw.le_flag = fixture_le_mix_le_flag_encode(message.le_flag);
    raw.le_signed_12 = fixture_le_mix_le_signed_12_encode(message.le_signed_12);
    raw.le_cross_byte = fixture_le_mix_le_cross_byte_encode(message.le_cross_byte);
    raw.le_doubled = fixture_le_mix_le_doubled_encode(message.le_doubled);
    raw.le_uint32 = fixture_le_mix_le_uint32_encode(message.le_uint32);
    return raw;
}

fixture_be_mix_t be_mix(frame::decoded::fixture::be_mix_t message)
{
    fixture_be_mix_t raw;
    raw.be_state = fixture_be_mix_be_state_encode(message.be_state);
    raw.be_signed_12 = fixture_be_mix_be_signed_12_encode(message.be_signed_12);
    raw.be_zero_only = fixture_be_mix_be_zero_only_encode(message.be_zero_only);
    raw.be_cross_byte_signed = fixture_be_mix_be_cross_byte_signed_encode(message.be_cross_byte_signed);
    raw.be_int32 = fixture_be_mix_be_int32_encode(message.be_int32);
    return raw;
}

fixture_status_byte_t status_byte(frame::decoded::fixture::status_byte_t message)
{
    fixture_status_byte_t raw;
    raw.counter = fixture_status_byte_counter_encode(message.counter);
    raw.heartbeat = fixture_status_byte_heartbeat_encode(message.heartbeat);
    return raw;
}

fixture_temperatures_t temperatures(frame::decoded::fixture::temperatures_t message)
{
    fixture_temperatures_t raw;
    raw.coolant_temp = fixture_temperatures_coolant_temp_encode(message.coolant_temp);
    raw.ambient_temp = fixture_temperatures_ambient_temp_encode(message.ambient_temp);
    raw.oil_pressure = fixture_temperatures_oil_pressure_encode(message.oil_pressure);
    raw.supply_voltage = fixture_temperatures_supply_voltage_encode(message.supply_voltage);
    return raw;
}

fixture_param_set_t param_set(frame::decoded::fixture::param_set_t message)
{
    fixture_param_set_t raw;
    raw.param_id = fixture_param_set_param_id_encode(message.param_id);
    raw.param_gain = fixture_param_set_param_gain_encode(message.param_gain);
    raw.param_limit = fixture_param_set_param_limit_encode(message.param_limit);
    raw.param_mode = fixture_param_set_param_mode_encode(message.param_mode);
    raw.param_ack = fixture_param_set_param_ack_encode(message.param_ack);
    return raw;
}

fixture_tilt_sensor_t tilt_sensor(frame::decoded::fixture::tilt_sensor_t message)
{
    fixture_tilt_sensor_t raw;
    raw.tilt_valid = fixture_tilt_sensor_tilt_valid_encode(message.tilt_valid);
    raw.tilt = fixture_tilt_sensor_tilt_encode(message.tilt);
    return raw;
}

}  // namespace canlib::encode::fixture

namespace canlib::decode::fixture {

frame::decoded::fixture::le_mix_t le_mix(fixture_le_mix_t raw)
{
    frame::decoded::fixture::le_mix_t message;
    message.le_flag = fixture_le_mix_le_flag_decode(raw.le_flag);
    message.le_signed_12 = fixture_le_mix_le_signed_12_decode(raw.le_signed_12);
    message.le_cross_byte = fixture_le_mix_le_cross_byte_decode(raw.le_cross_byte);
    message.le_doubled = fixture_le_mix_le_doubled_decode(raw.le_doubled);
    message.le_uint32 = fixture_le_mix_le_uint32_decode(raw.le_uint32);
    return message;
}

frame::decoded::fixture::be_mix_t be_mix(fixture_be_mix_t raw)
{
    frame::decoded::fixture::be_mix_t message;
    message.be_state = fixture_be_mix_be_state_decode(raw.be_state);
    message.be_signed_12 = fixture_be_mix_be_signed_12_decode(raw.be_signed_12);
    message.be_zero_only = fixture_be_mix_be_zero_only_decode(raw.be_zero_only);
    message.be_cross_byte_signed = fixture_be_mix_be_cross_byte_signed_decode(raw.be_cross_byte_signed);
    message.be_int32 = fixture_be_mix_be_int32_decode(raw.be_int32);
    return message;
}

frame::decoded::fixture::status_byte_t status_byte(fixture_status_byte_t raw)
{
    frame::decoded::fixture::status_byte_t message;
    message.counter = fixture_status_byte_counter_decode(raw.counter);
    message.heartbeat = fixture_status_byte_heartbeat_decode(raw.heartbeat);
    return message;
}

frame::decoded::fixture::temperatures_t temperatures(fixture_temperatures_t raw)
{
    frame::decoded::fixture::temperatures_t message;
    message.coolant_temp = fixture_temperatures_coolant_temp_decode(raw.coolant_temp);
    message.ambient_temp = fixture_temperatures_ambient_temp_decode(raw.ambient_temp);
    message.oil_pressure = fixture_temperatures_oil_pressure_decode(raw.oil_pressure);
    message.supply_voltage = fixture_temperatures_supply_voltage_decode(raw.supply_voltage);
    return message;
}

frame::decoded::fixture::param_set_t param_set(fixture_param_set_t raw)
{
    frame::decoded::fixture::param_set_t message;
    message.param_id = fixture_param_set_param_id_decode(raw.param_id);
    message.param_gain = fixture_param_set_param_gain_decode(raw.param_gain);
    message.param_limit = fixture_param_set_param_limit_decode(raw.param_limit);
    message.param_mode = fixture_param_set_param_mode_decode(raw.param_mode);
    message.param_ack = fixture_param_set_param_ack_decode(raw.param_ack);
    return message;
}

frame::decoded::fixture::tilt_sensor_t tilt_sensor(fixture_tilt_sensor_t raw)
{
    frame::decoded::fixture::tilt_sensor_t message;
    message.tilt_valid = fixture_tilt_sensor_tilt_valid_decode(raw.tilt_valid);
    message.tilt = fixture_tilt_sensor_tilt_decode(raw.tilt);
    return message;
}

}  // namespace canlib::decode::fixture
