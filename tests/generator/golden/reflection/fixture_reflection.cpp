// Run-time description of the fixture bus database.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "fixture_reflection.hpp"

#include "fixture.h"
#include "reflection_bindings.hpp"

namespace canlib::reflection::fixture {

namespace {

const SignalInfo le_mix_signals[] = {
    make_signal<&fixture_le_mix_t::le_flag, fixture_le_mix_le_flag_encode, fixture_le_mix_le_flag_decode, fixture_le_mix_le_flag_is_in_range>("le_flag", 0, 1, true, false, 1.0, 0.0, false, 0LL, 1LL, MuxRole::none, 0u),
    make_signal<&fixture_le_mix_t::le_signed_12, fixture_le_mix_le_signed_12_encode, fixture_le_mix_le_signed_12_decode, fixture_le_mix_le_signed_12_is_in_range>("le_signed_12", 4, 12, true, true, 1.0, 0.0, false, -2048LL, 2047LL, MuxRole::none, 0u),
    make_signal<&fixture_le_mix_t::le_cross_byte, fixture_le_mix_le_cross_byte_encode, fixture_le_mix_le_cross_byte_decode, fixture_le_mix_le_cross_byte_is_in_range>("le_cross_byte", 20, 8, true, false, 1.0, 0.0, true, 0LL, 255LL, MuxRole::none, 0u),
    make_signal<&fixture_le_mix_t::le_doubled, fixture_le_mix_le_doubled_encode, fixture_le_mix_le_doubled_decode, fixture_le_mix_le_doubled_is_in_range>("le_doubled", 28, 4, true, false, 2.0, 0.0, false, 0LL, 15LL, MuxRole::none, 0u),
    make_signal<&fixture_le_mix_t::le_uint32, fixture_le_mix_le_uint32_encode, fixture_le_mix_le_uint32_decode, fixture_le_mix_le_uint32_is_in_range>("le_uint32", 32, 32, true, false, 0.1, 0.0, true, 0LL, 4294967295LL, MuxRole::none, 0u),
};

const SignalInfo be_mix_signals[] = {
    make_signal<&fixture_be_mix_t::be_state, fixture_be_mix_be_state_encode, fixture_be_mix_be_state_decode, fixture_be_mix_be_state_is_in_range>("be_state", 7, 4, false, false, 1.0, 0.0, false, 0LL, 9LL, MuxRole::none, 0u),
    make_signal<&fixture_be_mix_t::be_signed_12, fixture_be_mix_be_signed_12_encode, fixture_be_mix_be_signed_12_decode, fixture_be_mix_be_signed_12_is_in_range>("be_signed_12", 3, 12, false, true, 0.5, -40.0, false, -2048LL, 2047LL, MuxRole::none, 0u),
    make_signal<&fixture_be_mix_t::be_zero_only, fixture_be_mix_be_zero_only_encode, fixture_be_mix_be_zero_only_decode, fixture_be_mix_be_zero_only_is_in_range>("be_zero_only", 23, 4, false, false, 1.0, 0.0, false, 0LL, 0LL, MuxRole::none, 0u),
    make_signal<&fixture_be_mix_t::be_cross_byte_signed, fixture_be_mix_be_cross_byte_signed_encode, fixture_be_mix_be_cross_byte_signed_decode, fixture_be_mix_be_cross_byte_signed_is_in_range>("be_cross_byte_signed", 19, 8, false, true, 1.0, 0.0, true, -128LL, 127LL, MuxRole::none, 0u),
    make_signal<&fixture_be_mix_t::be_int32, fixture_be_mix_be_int32_encode, fixture_be_mix_be_int32_decode, fixture_be_mix_be_int32_is_in_range>("be_int32", 39, 32, false, true, 0.001, 0.0, false, -2000000000LL, 2000000000LL, MuxRole::none, 0u),
};

const SignalInfo status_byte_signals[] = {
    make_signal<&fixture_status_byte_t::counter, fixture_status_byte_counter_encode, fixture_status_byte_counter_decode, fixture_status_byte_counter_is_in_range>("counter", 0, 6, true, false, 1.0, 0.0, false, 0LL, 64LL, MuxRole::none, 0u),
    make_signal<&fixture_status_byte_t::heartbeat, fixture_status_byte_heartbeat_encode, fixture_status_byte_heartbeat_decode, fixture_status_byte_heartbeat_is_in_range>("heartbeat", 7, 1, true, true, 1.0, 0.0, false, -1LL, 0LL, MuxRole::none, 0u),
};

const SignalInfo temperatures_signals[] = {
    make_signal<&fixture_temperatures_t::coolant_temp, fixture_temperatures_coolant_temp_encode, fixture_temperatures_coolant_temp_decode, fixture_temperatures_coolant_temp_is_in_range>("coolant_temp", 0, 16, true, false, 0.1, -40.0, true, 0LL, 65535LL, MuxRole::none, 0u),
    make_signal<&fixture_temperatures_t::ambient_temp, fixture_temperatures_ambient_temp_encode, fixture_temperatures_ambient_temp_decode, fixture_temperatures_ambient_temp_is_in_range>("ambient_temp", 16, 8, true, true, 1.0, 0.0, false, -50LL, 150LL, MuxRole::none, 0u),
    make_signal<&fixture_temperatures_t::oil_pressure, fixture_temperatures_oil_pressure_encode, fixture_temperatures_oil_pressure_decode, fixture_temperatures_oil_pressure_is_in_range>("oil_pressure", 24, 16, true, false, 0.01, 0.0, false, 0LL, 60000LL, MuxRole::none, 0u),
    make_signal<&fixture_temperatures_t::supply_voltage, fixture_temperatures_supply_voltage_encode, fixture_temperatures_supply_voltage_decode, fixture_temperatures_supply_voltage_is_in_range>("supply_voltage", 40, 8, true, false, 1.0, 100.0, false, 10LL, 100LL, MuxRole::none, 0u),
};

const SignalInfo param_set_signals[] = {
    make_signal<&fixture_param_set_t::param_id, fixture_param_set_param_id_encode, fixture_param_set_param_id_decode, fixture_param_set_param_id_is_in_range>("param_id", 0, 8, true, false, 1.0, 0.0, true, 0LL, 255LL, MuxRole::multiplexer, 0u),
    make_signal<&fixture_param_set_t::param_gain, fixture_param_set_param_gain_encode, fixture_param_set_param_gain_decode, fixture_param_set_param_gain_is_in_range>("param_gain", 16, 16, true, false, 0.01, 0.0, true, 0LL, 65535LL, MuxRole::multiplexed, 1u),
    make_signal<&fixture_param_set_t::param_limit, fixture_param_set_param_limit_encode, fixture_param_set_param_limit_decode, fixture_param_set_param_limit_is_in_range>("param_limit", 16, 32, true, true, 1.0, 0.0, false, -100000LL, 100000LL, MuxRole::multiplexed, 2u),
    make_signal<&fixture_param_set_t::param_mode, fixture_param_set_param_mode_encode, fixture_param_set_param_mode_decode, fixture_param_set_param_mode_is_in_range>("param_mode", 16, 8, true, false, 1.0, 0.0, false, 0LL, 3LL, MuxRole::multiplexed, 7u),
    make_signal<&fixture_param_set_t::param_ack, fixture_param_set_param_ack_encode, fixture_param_set_param_ack_decode, fixture_param_set_param_ack_is_in_range>("param_ack", 8, 1, true, false, 1.0, 0.0, false, 0LL, 1LL, MuxRole::none, 0u),
};

const SignalInfo tilt_sensor_signals[] = {
    make_signal<&fixture_tilt_sensor_t::tilt_valid, fixture_tilt_sensor_tilt_valid_encode, fixture_tilt_sensor_tilt_valid_decode, fixture_tilt_sensor_tilt_valid_is_in_range>("tilt_valid", 0, 1, false, false, 1.0, 0.0, false, 0LL, 1LL, MuxRole::none, 0u),
    make_signal<&fixture_tilt_sensor_t::tilt, fixture_tilt_sensor_tilt_encode, fixture_tilt_sensor_tilt_decode, fixture_tilt_sensor_tilt_is_in_range>("tilt", 4, 7, true, true, 0.5, 0.0, false, -64LL, 63LL, MuxRole::none, 0u),
};

}  // namespace

const std::array<MessageInfo, 6> messages = {{
    make_message<fixture_le_mix_t, fixture_le_mix_pack, fixture_le_mix_unpack, fixture_le_mix_init>("le_mix", 0x101u, 8, le_mix_signals),
    make_message<fixture_be_mix_t, fixture_be_mix_pack, fixture_be_mix_unpack, fixture_be_mix_init>("be_mix", 0x202u, 8, be_mix_signals),
    make_message<fixture_status_byte_t, fixture_status_byte_pack, fixture_status_byte_unpack, fixture_status_byte_init>("status_byte", 0x009u, 1, status_byte_signals),
    make_message<fixture_temperatures_t, fixture_temperatures_pack, fixture_temperatures_unpack, fixture_temperatures_init>("temperatures", 0x3e8u, 6, temperatures_signals),
    make_message<fixture_param_set_t, fixture_param_set_pack, fixture_param_set_unpack, fixture_param_set_init>("param_set", 0x500u, 6, param_set_signals),
    make_message<fixture_tilt_sensor_t, fixture_tilt_sensor_pack, fixture_tilt_sensor_unpack, fixture_tilt_sensor_init>("tilt_sensor", 0x7ffu, 2, tilt_sensor_signals),
}};

}  // namespace canlib::reflection::fixture
