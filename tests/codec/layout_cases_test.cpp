// Pack and unpack of catalogue messages against known payloads: bit placement in both byte orders,
// masking of over-wide fields, sign extension, ignored bits and the multiplexed parameter message.

#include "codec_cases.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace codec_cases {
namespace {

// ---- Record adapters, one per message that the tables use --------------------------------------

const auto inverter_velocity = CODEC_MESSAGE(inverter_velocity, &R::inverter_1_velocity, &R::inverter_2_velocity);
// The order of the member pointers fixes the position of each value in a row's Fields list. In the
// row {1, 2, 3, 4}, the 2 is inverter_1_warnings and the 3 is inverter_2_errors. Reordering the
// pointers changes the meaning of every row for this message.
const auto inverter_errors_warnings = CODEC_MESSAGE(inverter_errors_warnings, &R::inverter_1_errors,
                                                    &R::inverter_1_warnings, &R::inverter_2_errors,
                                                    &R::inverter_2_warnings);
// The control words are unsigned and the torques signed, though both take two bytes: the same FF
// FF reads back as 65535 for a control word and as -1 for a torque.
const auto inverter_torque_actual_cw = CODEC_MESSAGE(inverter_torque_actual_cw, &R::inverter_1_control_word,
                                                     &R::inverter_1_torque_actual, &R::inverter_2_control_word,
                                                     &R::inverter_2_torque_actual);
const auto inverter_temperatur = CODEC_MESSAGE(inverter_temperatur, &R::inverter_1_temp_inv, &R::inverter_1_temp_mot,
                                               &R::inverter_2_temp_inv, &R::inverter_2_temp_mot);
// Both demanded torques come before both desired ones, so a row is not grouped by inverter. In
// {-1, 1, -32768, 32767} the first two values are the demanded torques of inverters 1 and 2.
const auto inverter_torque_wanted = CODEC_MESSAGE(inverter_torque_wanted, &R::inverter_1_torque_demanded,
                                                  &R::inverter_2_torque_demanded, &R::inverter_1_torque_desired,
                                                  &R::inverter_2_torque_desired);

const auto ams_error = CODEC_MESSAGE(ams_error, &R::ams_error_kind, &R::ams_error_arg);
// Byte 0 is shared: ams_state takes the low seven bits and sdc_closed bit 7, so {1, 1, ...} starts
// with 0x81. Byte 6 is shared by the last two members in the same way, where 5 and 1 give 0x85.
// The two 16-bit values are big-endian, 3456 becoming 0D 80.
const auto ams_status = CODEC_MESSAGE(ams_status, &R::ams_state, &R::sdc_closed, &R::soc, &R::min_cell_volt,
                                      &R::max_cell_temp, &R::ams_imd_state, &R::ams_imd_ok);
// The argument is a 32-bit big-endian value in bytes 2 to 5, so 16909060 (0x01020304) travels as
// 01 02 03 04. Bytes 6 and 7 are written as zero and ignored on unpack.
const auto ams_slave_panic = CODEC_MESSAGE(ams_slave_panic, &R::ams_slave_panic_slave_id, &R::ams_slave_panic_kind,
                                           &R::ams_slave_panic_arg);
// One byte holds two flags in bits 0 and 1 and the lap number in bits 2 to 7. {1, 0, 63} gives 1 +
// (63 << 2) = 0xFD, and a lap number of 64 loses its only set bit and packs as 0.
const auto ams_in = CODEC_MESSAGE(ams_in, &R::ts_activate, &R::inverters_discharged, &R::lap_number);
// The value sits big-endian in bytes 2 to 5 behind two zero bytes: -1000 is 0xFFFFFC18 and travels
// as FF FF FC 18.
const auto shunt_current = CODEC_MESSAGE(shunt_current, &R::shunt_current);
const auto shunt_voltage1 = CODEC_MESSAGE(shunt_voltage1, &R::shunt_voltage1);
const auto shunt_voltage2 = CODEC_MESSAGE(shunt_voltage2, &R::shunt_voltage2);
const auto shunt_voltage3 = CODEC_MESSAGE(shunt_voltage3, &R::shunt_voltage3);
// Same placement as the current, but unsigned: four FF bytes read back as 4294967295, not -1. The
// expected values are therefore held in a type wider than 32 bits.
const auto shunt_temperature = CODEC_MESSAGE(shunt_temperature, &R::shunt_temperature);

// The slave number is pasted into the message name while the member names stay the same, so the
// six status messages share one field list and one value order.
#define SLAVE_STATUS(n)                                                                                  \
    CODEC_MESSAGE(ams_slave##n##_status, &R::ams_slave_status_error, &R::ams_slave_status_id,          \
                  &R::ams_slave_status_temp_sensor, &R::ams_slave_status_min_cell_volt,                \
                  &R::ams_slave_status_max_cell_volt, &R::ams_slave_status_max_temp)
// Worked row for these twins: {1, 5, 1, 3300, 4150, -3}. The error flag in bit 7 and id 5 give
// 0x85, the sensor byte is 01, and the voltages are 0C E4 and 10 36. The temperature has only 12
// bits, so -3 is 0xFFD and travels as 0F FD with the top half of byte 6 left zero.
const auto ams_slave0_status = SLAVE_STATUS(0);
const auto ams_slave1_status = SLAVE_STATUS(1);
const auto ams_slave2_status = SLAVE_STATUS(2);
const auto ams_slave3_status = SLAVE_STATUS(3);
const auto ams_slave4_status = SLAVE_STATUS(4);
const auto ams_slave5_status = SLAVE_STATUS(5);
#undef SLAVE_STATUS
// Four big-endian 16-bit values, the first in bytes 0 and 1: 3300 is 0x0CE4 and travels as 0C E4.
const auto ams_slave3_log0 = CODEC_MESSAGE(ams_slave3_log0, &R::ams_slave_id_v0, &R::ams_slave_id_v1,
                                           &R::ams_slave_id_v2, &R::ams_slave_id_v3);
const auto ams_slave1_log3 = CODEC_MESSAGE(ams_slave1_log3, &R::ams_slave_id_v12, &R::ams_slave_id_v13,
                                           &R::ams_slave_id_v14, &R::ams_slave_id_v15);
const auto ams_slave2_log4 = CODEC_MESSAGE(ams_slave2_log4, &R::ams_slave_id_failed_sensors);
// Eight signed bytes in record order, so -5 travels as FB and -128 as 80.
const auto ams_slave5_log5 = CODEC_MESSAGE(ams_slave5_log5, &R::ams_slave_id_t0, &R::ams_slave_id_t1,
                                           &R::ams_slave_id_t2, &R::ams_slave_id_t3, &R::ams_slave_id_t4,
                                           &R::ams_slave_id_t5, &R::ams_slave_id_t6, &R::ams_slave_id_t7);
// Only the first two bytes carry data. The message is still eight bytes long: pack writes zeros
// into the other six, and unpack ignores whatever they hold.
const auto ams_slave0_log6 = CODEC_MESSAGE(ams_slave0_log6, &R::ams_slave_id_t8, &R::ams_slave_id_t9);

const auto vxcu_damper = CODEC_MESSAGE(vxcu_damper, &R::vxcu_damper_fl, &R::vxcu_damper_fr, &R::vxcu_damper_rl,
                                       &R::vxcu_damper_rr);
const auto vxcu_param_confirm = CODEC_MESSAGE(vxcu_param_confirm, &R::vxcu_param_confirm);
// Each pressure has 12 bits in its own pair of bytes, with the top four bits of the pair unused.
// 5000 is 0x1388, so only 0x388 (904) survives packing, which is why that case is split into one
// pack row and one unpack row.
const auto vxcu_pneumatik = CODEC_MESSAGE(vxcu_pneumatik, &R::vxcu_tank_pressure_1, &R::vxcu_tank_pressure_2);
// Water pressure 2 comes before water pressure 1 here, so a row starts with pressure 2. The last
// three members are 10-bit fields that run on without gaps: 853, 1023 and 512 become 55 FF 0F 20.
const auto vxcu_cooling = CODEC_MESSAGE(vxcu_cooling, &R::vxcu_water_pressure_2, &R::vxcu_water_pressure_1,
                                        &R::vxcu_water_temperature_1, &R::vxcu_water_temperature_2,
                                        &R::vxcu_flow_rate);
// Four signed 12-bit speeds are packed two to every three bytes, low bits first, followed by a
// 16-bit distance. 291 (0x123) and -2 (0xFFE) give 23 E1 FF: the middle byte holds the top of the
// first value in its low half and the bottom of the second in its high half.
const auto vxcu_wheelspeed = CODEC_MESSAGE(vxcu_wheelspeed, &R::vxcu_wheelspeed_fl, &R::vxcu_wheelspeed_fr,
                                           &R::vxcu_wheelspeed_rl, &R::vxcu_wheelspeed_rr,
                                           &R::vxcu_distance_session);
// The two brake pressures share bytes 1 to 3 as 12-bit fields: 1600 (0x640) and 255 (0x0FF) become
// 40 F6 0F. The steering angle is a signed byte, so -90 is A6.
const auto vxcu_driver = CODEC_MESSAGE(vxcu_driver, &R::vxcu_apps_percent, &R::vxcu_brake_pressure_f,
                                       &R::vxcu_brake_pressure_r, &R::vxcu_steering_angle, &R::vxcu_speed,
                                       &R::vxcu_lapcounter, &R::vxcu_sectorcounter);

// Five one-bit flags fill bits 0 to 4 in record order: {1, 1, 0, 1, 0} gives 1 + 2 + 8 = 0x0B. The
// top three bits belong to no member.
const auto dashboard_in = CODEC_MESSAGE(dashboard_in, &R::dashboard_r2_d_button, &R::dashboard_ts_activate_button,
                                        &R::dashboard_race_key, &R::dashboard_sdc_in, &R::dashboard_sdc_out);
// The first member is the multiplexer: it decides which one of the eleven parameters behind it
// occupies the four value bytes. The record order differs from the multiplexer numbering, so
// kFieldOfMultiplexer has to be kept in step with this list.
const auto stw_param_set = CODEC_MESSAGE(stw_param_set, &R::stw_param_set, &R::stw_param_tc_slipref,
                                         &R::stw_param_tc_mumax, &R::stw_param_tc_i, &R::stw_param_plim,
                                         &R::stw_param_tlim, &R::stw_param_tc_p, &R::stw_param_reku,
                                         &R::stw_param_tc_on, &R::stw_param_tv_on, &R::stw_param_discipline,
                                         &R::stw_param_slim);
// The mission has three bits, so 9 (binary 1001) packs as 1.
const auto stw_mission_selected = CODEC_MESSAGE(stw_mission_selected, &R::mission_selection);
const auto stw_buttons = CODEC_MESSAGE(stw_buttons, &R::stw_button_drs, &R::stw_button_1, &R::stw_button_2,
                                       &R::stw_button_3, &R::stw_button_4);
// Twenty members fill 55 of the 56 bits; bit 31 is unused. In the first row byte 0 is lap 5 plus
// err_pdu in bit 6, giving 0x45. Byte 3 is err_sdc in bit 0, sdc_status 10 shifted left by one
// (0x14) and inv2_ready in bit 5 (0x20), together 0x35.
const auto stw_status = CODEC_MESSAGE(stw_status, &R::lap_count, &R::err_pdu, &R::err_res, &R::r2_d_progress,
                                      &R::as_state_stw, &R::err_as, &R::err_app_sp, &R::err_s_bspd, &R::err_scs,
                                      &R::err_con_mon, &R::err_ini_chk, &R::err_inv2, &R::err_inv1, &R::err_ams,
                                      &R::err_sdc, &R::sdc_status, &R::inv2_ready, &R::inv1_ready,
                                      &R::energy_per_lap, &R::ini_chk_state);

// The four speeds are unsigned bytes and the two steering angles signed ones, so 255 travels as FF
// and -64 as C0. The left angle comes first.
const auto acu_tx_commands = CODEC_MESSAGE(acu_tx_commands, &R::abx_speed_fl, &R::abx_speed_fr, &R::abx_speed_rl,
                                           &R::abx_speed_rr, &R::abx_steering_angle_left,
                                           &R::abx_steering_angle_right);
// The right steering angle comes before the left one, the reverse of acu_tx_commands. In {1, 2,
// -1, -128} the right angle is -1.
const auto acu_rx_commands = CODEC_MESSAGE(acu_rx_commands, &R::acu_speed_target_left, &R::acu_speed_target_right,
                                           &R::acu_steering_angle_right, &R::acu_steering_angle_left);
// Three flags sit in bits 0 to 2 and the lap count in bits 3 to 6: {1, 1, 0, 10, ...} gives 3 +
// (10 << 3) = 0x53. Bit 7 is unused.
const auto acu_rx = CODEC_MESSAGE(acu_rx, &R::acu_as_mission_complete, &R::acu_as_ok, &R::acu_drs,
                                  &R::acu_lap_count, &R::acu_cones_all, &R::acu_cones_actual);
// Mission 7 fills bits 0 to 2, state 5 adds 0x28 in bits 3 to 5, and power-off sets bit 6, giving
// 0x6F. In byte 1 the allow-torque flag takes bit 0 and the error code starts at bit 1, so 1 + (9
// << 1) = 0x13.
const auto acu_tx = CODEC_MESSAGE(acu_tx, &R::acu_as_mission, &R::acu_as_state, &R::acu_power_off, &R::acu_reset,
                                  &R::acu_allow_torque, &R::abx_con_mon_error);
const auto as_mission_fb = CODEC_MESSAGE(as_mission_fb, &R::mission_selection);
// The rpm is signed and the angle unsigned: -1234 and 36000 both round-trip in 16 bits. The
// temperature and voltage are adjacent 10-bit fields, so 455 (0x1C7) and 1023 become C7 FD 0F.
const auto epsc_out = CODEC_MESSAGE(epsc_out, &R::epsc_measured_rpm, &R::epsc_measured_steering_angle,
                                    &R::epsc_measured_mosfet_temperature, &R::epsc_measured_voltage,
                                    &R::epsc_measured_current);
// A signed 10-bit field holds -512 to 511. 600 (0x258) still fits in ten bits as a pattern, but
// bit 9 is the sign, so it reads back as 600 - 1024 = -424. The value therefore needs separate
// pack and unpack rows.
const auto epsc_steering_in = CODEC_MESSAGE(epsc_steering_in, &R::epsc_desired_steering_angle);
const auto epsc_config_in = CODEC_MESSAGE(epsc_config_in, &R::epsc_config_p_gain, &R::epsc_config_i_gain,
                                          &R::epsc_config_d_gain);

const auto sensornode_f_10_hz = CODEC_MESSAGE(sensornode_f_10_hz, &R::ls_l, &R::ls_r, &R::sdc_m_pre_bots,
                                              &R::sdc_m_post_ins, &R::sdc_m_post_bspd, &R::bdts_fl, &R::bdts_fr);
const auto sensornode_f_100_hz_1 = CODEC_MESSAGE(sensornode_f_100_hz_1, &R::apps_1, &R::apps_2, &R::bp_f, &R::sas,
                                                 &R::wss_fl, &R::wss_fr);
// Two 12-bit values share three bytes, low bits first: 0x123 and 0xABC become 23 C1 AB, with the
// middle byte split between them.
const auto sensornode_f_100_hz_2 = CODEC_MESSAGE(sensornode_f_100_hz_2, &R::ds_fl, &R::ds_fr);
const auto sensornode_f_1k_hz = CODEC_MESSAGE(sensornode_f_1k_hz, &R::sls_fl, &R::sls_fr);
const auto sensornode_r_10_hz = CODEC_MESSAGE(sensornode_r_10_hz, &R::ext_ts_on, &R::sdc_m_pre_tsms,
                                              &R::sdc_m_post_tsms, &R::bdts_rl, &R::bdts_rr, &R::wt_bat, &R::wt_dt,
                                              &R::wp_bat, &R::wp_dt);
// The two 12-bit values at the end share bytes 5 to 7: 1234 (0x4D2) and 4095 (0xFFF) become D2 F4
// FF.
const auto sensornode_r_100_hz = CODEC_MESSAGE(sensornode_r_100_hz, &R::ebs_aps_1, &R::ebs_aps_2, &R::bp_r,
                                               &R::wss_rl, &R::wss_rr, &R::ds_rl, &R::ds_rr);
const auto sensornode_r_1k_hz = CODEC_MESSAGE(sensornode_r_1k_hz, &R::sls_rl, &R::sls_rr);
// The name of the outer right member is a parameter because the tts_rr record spells it
// tts_outet_right. With the name fixed inside the macro, one of the four messages would not
// compile.
#define TYRE_TEMPERATURE(msg, outer_right)                                                                  \
    CODEC_MESSAGE(msg, &R::tts_outer_left, &R::tts_center_left, &R::tts_center, &R::tts_center_right,      \
                  &R::outer_right, &R::tts_status)
// Five 12-bit temperatures and a 4-bit status fill the eight bytes exactly. 250 (0x0FA) and 305
// (0x131) give FA 10 13, and 450 (0x1C2) with status 3 gives C2 31. A value of 4096 must pack as 0
// without touching the low half of byte 1's neighbour field.
const auto tts_fl = TYRE_TEMPERATURE(tts_fl, tts_outer_right);
const auto tts_fr = TYRE_TEMPERATURE(tts_fr, tts_outer_right);
const auto tts_rl = TYRE_TEMPERATURE(tts_rl, tts_outer_right);
const auto tts_rr = TYRE_TEMPERATURE(tts_rr, tts_outet_right);
#undef TYRE_TEMPERATURE
const auto x_sens_acceleration = CODEC_MESSAGE(x_sens_acceleration, &R::x_sens_acc_x, &R::x_sens_acc_y,
                                               &R::x_sens_acc_z);
const auto x_sens_rateofturn = CODEC_MESSAGE(x_sens_rateofturn, &R::x_sens_gyr_x, &R::x_sens_gy_y, &R::x_sens_gy_z);
// Two signed 32-bit values, lowest byte first, latitude ahead of longitude: -2 travels as FE FF FF
// FF.
const auto x_sens_long_lat = CODEC_MESSAGE(x_sens_long_lat, &R::x_sens_latitude, &R::x_sens_longitude);
const auto x_sens_velocity = CODEC_MESSAGE(x_sens_velocity, &R::x_sens_vel_x, &R::x_sens_vel_y, &R::x_sens_vel_z);
const auto ssu_message = CODEC_MESSAGE(ssu_message, &R::ssu_pressure, &R::ssu_air_temp);

// Twelve one-bit flags fill byte 0 and the low half of byte 1, so setting them all gives FF 0F.
// The remaining bits of the seven-byte message are written as zero.
const auto pdu_command = CODEC_MESSAGE(pdu_command, &R::pdu_enable_misc, &R::pdu_enable_sdc, &R::pdu_enable_inverter,
                                       &R::pdu_enable_ts_cooling, &R::pdu_enable_acc_cooling, &R::pdu_enable_lldar,
                                       &R::pdu_enable_drs, &R::pdu_enable_epsc, &R::pdu_enable_acu,
                                       &R::pdu_enable_ebs_a, &R::pdu_enable_ebs_b, &R::pdu_enable_ebs_c);
// Record order is not bit order here. pdu_acu_tx, at position 3, lands in bit 3 of byte 0, but
// pdu_misc_tx, at position 6, lands in bit 7 of byte 1. The rows that set a single flag pin this
// down, which an all-ones payload cannot do.
const auto pdu_response = CODEC_MESSAGE(pdu_response, &R::pdu_alwayson_tx, &R::pdu_shutdown_circuit_tx,
                                        &R::pdu_lidar_tx, &R::pdu_acu_tx, &R::pdu_servos_regler_tx,
                                        &R::pdu_inverter_tx, &R::pdu_misc_tx, &R::pdu_servo_tx,
                                        &R::pdu_ebs_valve_1_tx, &R::pdu_ebs_valve_2_tx, &R::pdu_cs_valve_tx,
                                        &R::pdu_aggregat_tx, &R::pdu_steering_tx, &R::pdu_pwm_tsac_fans,
                                        &R::pdu_pwm_radiatot_fans_tx, &R::pdu_pwm_aggregat, &R::pdu_pwm_pump,
                                        &R::pdu_heartbeat_ok_tx);
const auto pdu_current_1 = CODEC_MESSAGE(pdu_current_1, &R::pdu_always_on_current, &R::pdu_lvms_current,
                                         &R::pdu_asms_current, &R::pdu_misc_current);
const auto pdu_current_4 = CODEC_MESSAGE(pdu_current_4, &R::pdu_ebs_a_current, &R::pdu_ebs_b_current);
// A signed one-bit field can hold only 0 and -1. Packing 1 and packing -1 both give 01, and that
// bit reads back as -1, so a row with 1 must never be written as a round trip.
const auto pdu_heartbeat = CODEC_MESSAGE(pdu_heartbeat, &R::pdu_heartbeat);
const auto pwm_duty_cycle = CODEC_MESSAGE(pwm_duty_cycle, &R::dc_drs, &R::dc_assi_y, &R::dc_assi_b, &R::dc_bl,
                                          &R::dc_fans_dt, &R::dc_fans_bat, &R::dc_sbx);
// The pwm3 frequency comes before the pwm2 one, so in {1000, 25000, 50} the 25000 belongs to the
// fans.
const auto pwm_config = CODEC_MESSAGE(pwm_config, &R::freq_pwm1_drs_lighting, &R::freq_pwm3_fans, &R::freq_pwm2_sbx);

// Byte 0 holds the 4-bit error state, the 3-bit power map and apps_ok: 9 + (5 << 4) + 0x80 = 0xD9.
// The next eight flags fill byte 1 from bit 0 upwards, and each remaining value has a byte to
// itself.
const auto telemetrie = CODEC_MESSAGE(telemetrie, &R::ini_check_error_state, &R::powermap, &R::apps_ok,
                                      &R::brake_ok, &R::allow_torque, &R::asp_ok, &R::pressure_sensor_ok,
                                      &R::torque_vectoring_on, &R::reku_on, &R::traction_control_on,
                                      &R::ts_deactivate, &R::torque_limit, &R::power_limit,
                                      &R::torque_limit_dynamisch, &R::torque_ohne_limit_l, &R::torque_ohne_limit_r);
// Twenty one-bit flags in three bytes. The round-trip row sets positions 0, 7, 8 and 19 and
// expects bits 0, 7, 8 and 19, which gives 81 01 08. Those positions sit on both sides of a byte
// boundary and at the very end.
const auto override_laptop = CODEC_MESSAGE(override_laptop, &R::fake_r2_d, &R::fake_soundbox_emergency,
                                           &R::fake_soundbox_r2_d, &R::fake_ts_active, &R::override_apps,
                                           &R::override_as_mission, &R::override_as_state, &R::override_epsc_mode,
                                           &R::override_pdu_ac_cooling_enable, &R::override_pdu_acu_enable,
                                           &R::override_pdu_drs_enable, &R::override_pdu_epsc_enable,
                                           &R::override_pdu_heartbeat, &R::override_pdu_lidar_enable,
                                           &R::override_pdu_pn_v1_enable, &R::override_pdu_pn_v2_enable,
                                           &R::override_pdu_ts_cooling_enable, &R::override_power_map,
                                           &R::override_tc_parameter, &R::override_torque_input);
// Four 10-bit values run on without gaps, maximum before minimum for each sensor. 1023 and 50 meet
// in byte 1, as 0x03 + (50 << 2 = 0xC8) = 0xCB.
const auto apps_override = CODEC_MESSAGE(apps_override, &R::apps_0_max, &R::apps_0_min, &R::apps_1_max,
                                         &R::apps_1_min);
// The signed 10-bit angle reaches into the low two bits of byte 1, where mode and enable flags
// follow. For {-1, 2, 1, 0, ...} that byte is 0x03 + (2 << 2) + 0x10 = 0x1B.
const auto override_epsc_cooling = CODEC_MESSAGE(override_epsc_cooling, &R::epsc_manual_angle, &R::epsc_mode,
                                                 &R::ac_cooling_enable, &R::ts_cooling_enable, &R::ac_cooling_pwm,
                                                 &R::ts_cooling_pwm);
// Mission and state share byte 0, so 3 + (5 << 3) = 0x2B. The row labelled beyond_range shows that
// 81 and 151 pass through unchanged: packing does not clamp values.
const auto override_laptop_2 = CODEC_MESSAGE(override_laptop_2, &R::as_mission, &R::as_state,
                                             &R::manual_input_torque, &R::laptop_powerlimit, &R::laptop_torque_lim);
// Byte 0 holds the 3-bit power map and three flags from bit 3 upwards: 5 + 8 + 0x20 = 0x2D. The
// slip reference is one byte, and the three values after it are 16-bit, lowest byte first.
const auto override_powermap = CODEC_MESSAGE(override_powermap, &R::laptopp_power_map, &R::laptop_reku,
                                             &R::laptop_tc, &R::laptop_tv, &R::laptop_slipref, &R::laptop_tc_i,
                                             &R::laptop_tc_p, &R::laptop_tc_mumax);
const auto laptop_sdo_node = CODEC_MESSAGE(laptop_sdo_node, &R::node_id_sdo);
// The three SDO messages share these members. The index and data travel lowest byte first: 8193
// (0x2001) becomes 01 20, and 305419896 (0x12345678) becomes 78 56 34 12.
#define SDO_MESSAGE(msg) CODEC_MESSAGE(msg, &R::sdo_command_byte, &R::sdo_od_index, &R::sdo_od_subindex, &R::sdo_data)
const auto sdo_telemetrie_rx_node1 = SDO_MESSAGE(sdo_telemetrie_rx_node1);
const auto sdo_telemetrie_rx_node2 = SDO_MESSAGE(sdo_telemetrie_rx_node2);
const auto sdo_telemetrie_tx = SDO_MESSAGE(sdo_telemetrie_tx);
#undef SDO_MESSAGE

// ---- Case rows ---------------------------------------------------------------------------------

// One row: a record and a payload that correspond, checked in one or both directions.
struct LayoutCase {
    // Becomes part of the test name and of the text printed for a failing row, so a note should
    // say what the row is meant to show.
    std::string label;
    Bytes payload;
    // Values in record order. For a pack-only row they may be too wide for their bits; for a row
    // that is unpacked they must be exactly what the payload decodes to, sign included.
    Fields fields;
    // Runs parallel to `fields` and is used to name the member that differs.
    std::vector<std::string> field_names;
    // Packs `fields` into dst with the given size; empty when the row is only unpacked.
    std::function<int(std::uint8_t* dst, std::size_t size)> pack;
    // Unpacks the source into a record whose bytes start at a known fill and returns its fields;
    // empty when the row is only packed.
    std::function<int(const std::uint8_t* src, std::size_t size, Fields& out)> unpack;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as LayoutCase. Without it a failing row would be printed as raw object bytes.
void PrintTo(const LayoutCase& row, std::ostream* os) { *os << row.label << " [" << hex(row.payload) << "]"; }

// The returned function keeps a reference to the codec but its own copy of the fields. The codec
// must therefore outlive the row, which holds for the namespace-scope adapters above; a temporary
// codec would leave a dangling reference.
std::function<int(std::uint8_t*, std::size_t)> packer(const RecordCodec& codec, const Fields& fields)
{
    return [&codec, fields](std::uint8_t* dst, std::size_t size) { return codec.pack_fields(fields, dst, size); };
}

// The codec is held by reference, as in packer, and the prefill by value. The prefill makes a
// member that unpack fails to set visible, because it keeps the fill instead of a plausible zero.
std::function<int(const std::uint8_t*, std::size_t, Fields&)> unpacker(const RecordCodec& codec, std::uint8_t prefill)
{
    return [&codec, prefill](const std::uint8_t* src, std::size_t size, Fields& out) {
        return codec.unpack_fields(src, size, prefill, out);
    };
}

// The record packs to exactly this payload.
template <typename Record>
LayoutCase packs_to(const MessageCodec<Record>& codec, Fields fields, Bytes payload, const std::string& note = "")
{
    // `fields` is copied into the row and once more into the packer, so it must not be moved here.
    // The empty last member marks the row as pack-only, and with_unpack drops it.
    LayoutCase row{codec.name + (note.empty() ? "" : "_" + note), std::move(payload), fields, codec.field_names,
                   packer(codec, fields), {}};
    return row;
}

// The payload unpacks to exactly these fields, whatever the record held before (or, for the
// multiplexed message, with the prefill surviving in the fields that are not selected).
template <typename Record>
LayoutCase unpacks_to(const MessageCodec<Record>& codec, Bytes payload, Fields fields, const std::string& note = "",
                      std::uint8_t prefill = kRecordCanary)
{
    // The unpacker does not need the expected fields, so they can be moved into the row. The empty
    // pack member makes with_pack drop it.
    LayoutCase row{codec.name + (note.empty() ? "" : "_" + note), std::move(payload), std::move(fields),
                   codec.field_names, {}, unpacker(codec, prefill)};
    return row;
}

// Both directions: the record packs to the payload and the payload unpacks to the record.
template <typename Record>
LayoutCase round_trips(const MessageCodec<Record>& codec, Fields fields, Bytes payload, const std::string& note = "")
{
    // Suits only values that fit their fields. An over-wide value is masked on pack and cannot
    // come back: 64 as the ams_in lap number returns as 0. Such cases need packs_to, with a
    // separate unpacks_to row if the masked result matters.
    LayoutCase row = packs_to(codec, fields, std::move(payload), note);
    row.unpack = unpacker(codec, kRecordCanary);
    return row;
}

// Builds the six payload bytes of stw_param_set: a 16-bit multiplexer and a 32-bit value, both
// lowest byte first. Multiplexer 2 with 0x11223344 gives 02 00 44 33 22 11. Shifts are used so
// that the result does not depend on the byte order of the host.
Bytes le32_after_multiplexer(std::uint16_t multiplexer, std::uint32_t value)
{
    return {static_cast<std::uint8_t>(multiplexer & 0xFFu), static_cast<std::uint8_t>(multiplexer >> 8),
            static_cast<std::uint8_t>(value & 0xFFu),       static_cast<std::uint8_t>((value >> 8) & 0xFFu),
            static_cast<std::uint8_t>((value >> 16) & 0xFFu), static_cast<std::uint8_t>(value >> 24)};
}

// Should a parameter that is not selected leak into the payload, its 5A bytes would stand out;
// none of the payloads expected from these filled records contains one.
constexpr std::int64_t kMuxFill = 0x5A5A5A5A;        // what unselected parameters hold on pack
// Must match the 0x55 prefill passed to unpacks_to in the multiplexed rows. Changing one without
// the other makes the untouched parameters mismatch.
constexpr std::int64_t kUnpackFill32 = 0x55555555;   // a 0x55 record fill, as seen in a 32-bit field

// Record position of the parameter that each multiplexer value 0 to 10 selects.
constexpr std::array<std::size_t, 11> kFieldOfMultiplexer = {11, 5, 4, 10, 9, 8, 7, 6, 3, 2, 1};

// stw_param_set needs its own rows because a payload carries just one parameter. Packing drops the
// other ten and unpacking leaves them alone, so a record with distinct values in all members
// cannot round-trip.
std::vector<LayoutCase> multiplexed_cases()
{
    std::vector<LayoutCase> rows;
    // stw_param_set record order: multiplexer, tc_slipref, tc_mumax, tc_i, plim, tlim, tc_p, reku, tc_on,
    // tv_on, discipline, slim.
    const auto filled = [](std::int64_t multiplexer) {
        // Parentheses matter: they give twelve copies of the fill, while braces would give a list
        // of just the two values 12 and kMuxFill.
        Fields fields(12, kMuxFill);
        fields[0] = multiplexer;
        // Set whatever the multiplexer is, so the rows whose multiplexer selects nothing also
        // prove that this value stays out of the payload.
        fields[4] = 0x11223344;  // stw_param_plim
        return fields;
    };
    rows.push_back(packs_to(stw_param_set, filled(2), {0x02, 0x00, 0x44, 0x33, 0x22, 0x11}, "mux2_plim"));
    // 11 is the first value past the last parameter. Pack still reports and writes six bytes, with
    // zeros in the value part.
    rows.push_back(packs_to(stw_param_set, filled(11), {0x0B, 0x00, 0x00, 0x00, 0x00, 0x00}, "mux11_selects_none"));
    // 258 is 0x0102, whose low byte is 2. Comparing only that byte would wrongly send the power
    // limit, so this row proves that all 16 bits decide.
    rows.push_back(packs_to(stw_param_set, filled(258), {0x02, 0x01, 0x00, 0x00, 0x00, 0x00}, "mux258_selects_none"));
    // 256 has a low byte of 0, which on its own would select the slim parameter and send its 5A
    // fill.
    rows.push_back(packs_to(stw_param_set, filled(256), {0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, "mux256_selects_none"));
    // 80000 is 0x00013880, so the value bytes are 80 38 01 00.
    rows.push_back(packs_to(stw_param_set, {2, 0, 0, 0, 80000, 0, 0, 0, 0, 0, 0, 0},
                            {0x02, 0x00, 0x80, 0x38, 0x01, 0x00}, "plim_80000"));
    // Multiplexer 0 selects the last member of the record, not the one right behind the
    // multiplexer. The 9s and the 80000 would show up if a wrong position were sent.
    rows.push_back(packs_to(stw_param_set, {0, 9, 9, 9, 80000, 9, 9, 9, 9, 9, 9, 1},
                            {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, "mux0_slim"));

    // Each multiplexer value selects its own parameter: every parameter holds a distinct value.
    for (std::uint16_t mux = 0; mux <= 10; ++mux) {
        Fields fields(12);
        fields[0] = mux;
        for (std::size_t i = 1; i < fields.size(); ++i) {
            // The low byte equals the record position, so a wrong payload shows at once which
            // parameter was sent. For multiplexer 3 the table gives position 10, the value is
            // 0x0A0B0C0A, and the payload is 03 00 0A 0C 0B 0A.
            fields[i] = 0x0A0B0C00 + static_cast<std::int64_t>(i);
        }
        const std::size_t selected = kFieldOfMultiplexer[mux];
        rows.push_back(packs_to(stw_param_set, fields,
                                le32_after_multiplexer(mux, static_cast<std::uint32_t>(fields[selected])),
                                "selects_" + stw_param_set.field_names[selected]));

        // Every parameter is expected to keep the prefill; the two lines below then replace the
        // multiplexer and the one selected parameter.
        Fields expected(12, kUnpackFill32);
        expected[0] = mux;
        // The top bit is set on purpose: the parameters are unsigned, so multiplexer 0 must yield
        // 3235774464 and not a negative number. Adding the multiplexer gives each row its own
        // value.
        expected[selected] = 0xC0DE0000 + mux;
        rows.push_back(unpacks_to(stw_param_set, le32_after_multiplexer(mux, 0xC0DE0000u + mux), expected,
                                  "sets_only_" + stw_param_set.field_names[selected], 0x55));
    }

    // With multiplexer 11 only the multiplexer member changes. The two rows below differ in their
    // value bytes yet expect this same record, so those bytes have no influence.
    Fields untouched(12, kUnpackFill32);
    untouched[0] = 11;
    rows.push_back(unpacks_to(stw_param_set, {0x0B, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, untouched, "mux11_sets_only_mux",
                              0x55));
    rows.push_back(unpacks_to(stw_param_set, {0x0B, 0x00, 0x11, 0x22, 0x33, 0x44}, untouched,
                              "mux11_ignores_payload", 0x55));
    Fields plim_only(12, kUnpackFill32);
    plim_only[0] = 2;
    // 287454020 is 0x11223344, the value bytes 44 33 22 11 read lowest byte first.
    plim_only[4] = 287454020;
    rows.push_back(unpacks_to(stw_param_set, {0x02, 0x00, 0x44, 0x33, 0x22, 0x11}, plim_only, "mux2_sets_plim", 0x55));
    // Multiplexer 10 is the highest valid value and selects position 1, the first parameter in the
    // record.
    Fields slipref_only(12, kUnpackFill32);
    slipref_only[0] = 10;
    slipref_only[1] = 1;
    rows.push_back(unpacks_to(stw_param_set, {0x0A, 0x00, 0x01, 0x00, 0x00, 0x00}, slipref_only,
                              "mux10_sets_slipref", 0x55));
    Fields mux_only(12, kUnpackFill32);
    // The payload starts with 00 01. Reading only the first byte would give multiplexer 0 and
    // overwrite the slim parameter with 0x04030201.
    mux_only[0] = 0x0100;
    rows.push_back(unpacks_to(stw_param_set, {0x00, 0x01, 0x01, 0x02, 0x03, 0x04}, mux_only, "mux256_sets_only_mux",
                              0x55));
    return rows;
}

// The single source of rows for both suites; each suite builds its own list and filters it. A new
// row needs only the right helper: round_trips when values fit and unused bits are zero, packs_to
// for over-wide values, unpacks_to for payloads with bits set that no field covers.
std::vector<LayoutCase> layout_cases()
{
    // Notes tell apart several rows of one message. The masking rows usually put the excess bit
    // right above the field, so a missing mask would show up in the neighbouring field or in bits
    // that should be zero.
    std::vector<LayoutCase> rows = {
        // Drive inverters: whole little-endian bytes, signed and unsigned.
        round_trips(inverter_velocity, {1500, -2500}, {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF}),
        round_trips(inverter_errors_warnings, {1, 2, 3, 4}, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00}),
        round_trips(inverter_torque_actual_cw, {4660, -300, 65535, 32767},
                    {0x34, 0x12, 0xD4, 0xFE, 0xFF, 0xFF, 0xFF, 0x7F}),
        unpacks_to(inverter_torque_actual_cw, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, {65535, -1, 0, 0},
                   "ffff_unsigned_and_signed"),
        round_trips(inverter_temperatur, {45, -20, 300, 127}, {0x2D, 0x00, 0xEC, 0xFF, 0x2C, 0x01, 0x7F, 0x00}),
        round_trips(inverter_torque_wanted, {-1, 1, -32768, 32767}, {0xFF, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xFF, 0x7F}),

        // Accumulator master and shunt: big-endian fields, bit fields sharing a byte, unused bytes.
        round_trips(ams_status, {1, 1, 87, 3456, 560, 5, 1}, {0x81, 0x57, 0x0D, 0x80, 0x02, 0x30, 0x85, 0x00}),
        unpacks_to(ams_status, {0x81, 0x57, 0x0D, 0x80, 0x02, 0x30, 0x85, 0xEE}, {1, 1, 87, 3456, 560, 5, 1},
                   "ignores_byte7"),
        packs_to(ams_status, {255, 0, 0, 0, 0, 0, 0}, {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "state_masked_to_7_bits"),
        packs_to(ams_status, {0, 3, 0, 0, 0, 0, 0}, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "sdc_closed_masked_to_1_bit"),
        round_trips(ams_error, {-1, 5}, {0xFF, 0x05}),
        unpacks_to(ams_error, {0xFF, 0x80}, {-1, -128}, "signed_bytes"),
        packs_to(ams_slave_panic, {3, 7, 16909060}, {0x03, 0x07, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00}),
        unpacks_to(ams_slave_panic, {0x03, 0x07, 0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB}, {3, 7, 16909060},
                   "ignores_bytes_6_7"),
        round_trips(ams_in, {1, 0, 63}, {0xFD}),
        packs_to(ams_in, {1, 0, 64}, {0x01}, "lap_number_64_masked"),
        unpacks_to(ams_in, {0x01}, {1, 0, 0}, "lap_number_0"),
        unpacks_to(ams_in, {0xFF}, {1, 1, 63}, "all_ones"),
        round_trips(shunt_current, {-1000}, {0x00, 0x00, 0xFF, 0xFF, 0xFC, 0x18}),
        unpacks_to(shunt_voltage1, {0xAB, 0xCD, 0x80, 0x00, 0x00, 0x00}, {-2147483648LL}, "ignores_bytes_0_1"),
        round_trips(shunt_voltage2, {400123}, {0x00, 0x00, 0x00, 0x06, 0x1A, 0xFB}),
        round_trips(shunt_voltage3, {2147483647}, {0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}),
        round_trips(shunt_temperature, {250}, {0x00, 0x00, 0x00, 0x00, 0x00, 0xFA}),
        round_trips(shunt_temperature, {4294967295LL}, {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, "all_ones"),

        // Accumulator slaves: 12-bit big-endian signed temperature, twin layouts.
        round_trips(ams_slave1_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave0_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave2_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave3_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave4_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave5_status, {1, 5, 1, 3300, 4150, -3}, {0x85, 0x01, 0x0C, 0xE4, 0x10, 0x36, 0x0F, 0xFD}),
        round_trips(ams_slave0_status, {0, 0, 0, 0, 0, -3}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xFD},
                    "max_temp_only"),
        unpacks_to(ams_slave0_status, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}, {0, 0, 0, 0, 0, -2048},
                   "max_temp_sign_bit_only"),
        unpacks_to(ams_slave1_status, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x90}, {0, 0, 0, 0, 0, 400},
                   "max_temp_400"),
        unpacks_to(ams_slave1_status, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x00}, {0, 0, 0, 0, 0, -2048},
                   "ignores_top_half_of_byte6"),
        packs_to(ams_slave1_status, {3, 255, 0, 0, 0, 0}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "error_and_id_masked"),
        round_trips(ams_slave3_log0, {3300, 3301, 4200, 6553}, {0x0C, 0xE4, 0x0C, 0xE5, 0x10, 0x68, 0x19, 0x99}),
        round_trips(ams_slave1_log3, {0x0102, 0x0304, 0x0506, 0xFFFF}, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF, 0xFF}),
        round_trips(ams_slave2_log4, {0x12345678}, {0x00, 0x00, 0x12, 0x34, 0x56, 0x78}),
        round_trips(ams_slave5_log5, {25, -5, -128, 127, 0, 1, -1, 60}, {0x19, 0xFB, 0x80, 0x7F, 0x00, 0x01, 0xFF, 0x3C}),
        packs_to(ams_slave0_log6, {-20, 45}, {0xEC, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
        unpacks_to(ams_slave0_log6, {0xEC, 0x2D, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, {-20, 45}, "ignores_bytes_2_to_7"),

        // Vehicle control unit: 12- and 10-bit fields across byte boundaries.
        round_trips(vxcu_wheelspeed, {291, -2, 2047, -2048, 48879}, {0x23, 0xE1, 0xFF, 0xFF, 0x07, 0x80, 0xEF, 0xBE}),
        round_trips(vxcu_wheelspeed, {-1, 2047, -2048, 100, 500}, {0xFF, 0xFF, 0x7F, 0x00, 0x48, 0x06, 0xF4, 0x01},
                    "extremes"),
        unpacks_to(vxcu_wheelspeed, {0x00, 0x08, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, {-2048, -2048, 0, 0, 0},
                   "bit11_only"),
        packs_to(vxcu_pneumatik, {4095, 5000}, {0xFF, 0x0F, 0x88, 0x03, 0x00, 0x00, 0x00, 0x00}, "masked_to_12_bits"),
        unpacks_to(vxcu_pneumatik, {0xFF, 0x0F, 0x88, 0x03, 0x00, 0x00, 0x00, 0x00}, {4095, 904}),
        unpacks_to(vxcu_pneumatik, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {4095, 4095}, "ignores_gaps"),
        round_trips(vxcu_cooling, {150, 200, 853, 1023, 512}, {0x96, 0xC8, 0x55, 0xFF, 0x0F, 0x20, 0x00, 0x00}),
        round_trips(vxcu_driver, {100, 1600, 255, -90, 150, 12, 3}, {0x64, 0x40, 0xF6, 0x0F, 0xA6, 0x96, 0x0C, 0x03}),
        round_trips(vxcu_damper, {7500, 1, 2, 0xFFFF}, {0x4C, 0x1D, 0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}),
        round_trips(vxcu_param_confirm, {165}, {0xA5}),

        // Driver interface.
        round_trips(stw_status, {5, 1, 0, 9, 3, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 10, 1, 0, 1234, 7},
                    {0x45, 0xB9, 0x89, 0x35, 0xD2, 0x04, 0x07}),
        packs_to(stw_status, {64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                 {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "lap_count_64_masked"),
        round_trips(stw_status, {63, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    {0x3F, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00}, "lap_63_state_7"),
        unpacks_to(stw_status, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   {63, 1, 1, 15, 7, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 15, 1, 1, 65535, 255}, "ignores_bit31"),
        round_trips(stw_mission_selected, {5}, {0x05}),
        packs_to(stw_mission_selected, {9}, {0x01}, "masked_to_3_bits"),
        round_trips(stw_buttons, {1, 0, 1, 0, 1}, {0x15}),
        unpacks_to(stw_buttons, {0xE0}, {0, 0, 0, 0, 0}, "ignores_bits_5_to_7"),
        round_trips(dashboard_in, {1, 1, 0, 1, 0}, {0x0B}),
        unpacks_to(dashboard_in, {0xFF}, {1, 1, 1, 1, 1}, "all_ones"),

        // Autonomous system and steering actuator: signed 10-bit field, flags and counters.
        round_trips(epsc_steering_in, {-300}, {0xD4, 0x02}),
        round_trips(epsc_steering_in, {511}, {0xFF, 0x01}, "max"),
        round_trips(epsc_steering_in, {-512}, {0x00, 0x02}, "min"),
        unpacks_to(epsc_steering_in, {0x00, 0xFE}, {-512}, "ignores_bits_2_to_7_of_byte1"),
        packs_to(epsc_steering_in, {600}, {0x58, 0x02}, "600_masked"),
        unpacks_to(epsc_steering_in, {0x58, 0x02}, {-424}, "600_reads_back_negative"),
        round_trips(acu_tx_commands, {100, 101, 102, 255, -64, 127}, {0x64, 0x65, 0x66, 0xFF, 0xC0, 0x7F}),
        round_trips(acu_rx_commands, {1, 2, -1, -128}, {0x01, 0x02, 0xFF, 0x80}),
        round_trips(acu_tx, {7, 5, 1, 0, 1, 9}, {0x6F, 0x13}),
        round_trips(acu_rx, {1, 1, 0, 10, 200, 37}, {0x53, 0xC8, 0x25}),
        unpacks_to(acu_rx, {0xFF, 0x01, 0x02}, {1, 1, 1, 15, 1, 2}, "ignores_bit7"),
        round_trips(epsc_out, {-1234, 36000, 455, 1023, 250}, {0x2E, 0xFB, 0xA0, 0x8C, 0xC7, 0xFD, 0x0F, 0xFA}),
        round_trips(epsc_config_in, {1, 2, 65535}, {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF}),
        round_trips(as_mission_fb, {3}, {0x03}),

        // Sensors.
        round_trips(tts_fl, {250, 305, 350, 405, 450, 3}, {0xFA, 0x10, 0x13, 0x5E, 0x51, 0x19, 0xC2, 0x31}),
        round_trips(tts_fr, {250, 305, 350, 405, 450, 3}, {0xFA, 0x10, 0x13, 0x5E, 0x51, 0x19, 0xC2, 0x31}),
        round_trips(tts_rl, {250, 305, 350, 405, 450, 3}, {0xFA, 0x10, 0x13, 0x5E, 0x51, 0x19, 0xC2, 0x31}),
        round_trips(tts_rr, {250, 305, 350, 405, 450, 3}, {0xFA, 0x10, 0x13, 0x5E, 0x51, 0x19, 0xC2, 0x31}),
        packs_to(tts_fl, {4096, 4095, 0, 0, 0, 0}, {0x00, 0xF0, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "no_spill_into_neighbour"),
        round_trips(x_sens_acceleration, {-256, 2512, 128}, {0x00, 0xFF, 0xD0, 0x09, 0x80, 0x00}),
        round_trips(x_sens_rateofturn, {511, -511, -32767}, {0xFF, 0x01, 0x01, 0xFE, 0x01, 0x80}),
        round_trips(x_sens_long_lat, {-2, 0x01020304}, {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}),
        round_trips(x_sens_velocity, {1, -1, 0x1234}, {0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12}),
        unpacks_to(sensornode_f_10_hz, {0xFF, 0x10, 0x20}, {1, 1, 1, 1, 1, 16, 32}, "ignores_bits_5_to_7"),
        packs_to(sensornode_f_10_hz, {1, 1, 1, 1, 1, 16, 32}, {0x1F, 0x10, 0x20}),
        round_trips(sensornode_f_100_hz_1, {254, 127, 50, 2048, 200, 1}, {0xFE, 0x7F, 0x32, 0x00, 0x08, 0xC8, 0x01}),
        round_trips(sensornode_f_100_hz_2, {0x123, 0xABC}, {0x23, 0xC1, 0xAB}),
        round_trips(sensornode_f_1k_hz, {0x123, 0xABC}, {0x23, 0xC1, 0xAB}),
        round_trips(sensornode_r_1k_hz, {0x123, 0xABC}, {0x23, 0xC1, 0xAB}),
        round_trips(sensornode_r_10_hz, {1, 0, 1, 2, 3, 4, 5, 6, 7}, {0x05, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}),
        round_trips(sensornode_r_100_hz, {80, 255, 255, 7, 255, 1234, 4095},
                    {0x50, 0xFF, 0xFF, 0x07, 0xFF, 0xD2, 0xF4, 0xFF}),
        round_trips(ssu_message, {-5, -200}, {0xFB, 0xFF, 0x38, 0xFF}),

        // Power distribution and PWM outputs: the signed one-bit heartbeat, flags out of bit order.
        packs_to(pdu_heartbeat, {-1}, {0x01}, "minus_one"),
        packs_to(pdu_heartbeat, {1}, {0x01}, "plus_one"),
        packs_to(pdu_heartbeat, {2}, {0x00}, "two_masked"),
        unpacks_to(pdu_heartbeat, {0x01}, {-1}, "01"),
        unpacks_to(pdu_heartbeat, {0xFF}, {-1}, "FF"),
        unpacks_to(pdu_heartbeat, {0x00}, {0}, "00"),
        unpacks_to(pdu_heartbeat, {0xFE}, {0}, "FE"),
        packs_to(pdu_command, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00}),
        unpacks_to(pdu_command, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                   "all_ones"),
        round_trips(pdu_response, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 128, 0},
                    {0x80, 0x01, 0x00, 0x00, 0x00, 0x80, 0x00}, "alwayson_steering_pump"),
        round_trips(pdu_response, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    {0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00}, "misc_tx"),
        round_trips(pdu_response, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                    {0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "acu_tx"),
        unpacks_to(pdu_response, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                   {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 255, 255, 255, 255, 255}, "all_ones"),
        round_trips(pdu_current_1, {1, 2, 3, 0xFFFF}, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xFF, 0xFF}),
        round_trips(pdu_current_4, {1000, 65535}, {0xE8, 0x03, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}),
        round_trips(pwm_config, {1000, 25000, 50}, {0xE8, 0x03, 0xA8, 0x61, 0x32, 0x00}),
        round_trips(pwm_duty_cycle, {0, 50, 100, 255, 1, 2, 3}, {0x00, 0x32, 0x64, 0xFF, 0x01, 0x02, 0x03}),

        // Telemetry, laptop overrides and SDO.
        round_trips(override_powermap, {5, 1, 0, 1, 20, 125, 30, 50}, {0x2D, 0x14, 0x7D, 0x00, 0x1E, 0x00, 0x32, 0x00}),
        round_trips(override_epsc_cooling, {-1, 2, 1, 0, 100, 254}, {0xFF, 0x1B, 0x64, 0xFE, 0x00, 0x00, 0x00, 0x00}),
        round_trips(override_epsc_cooling, {-512, 0, 0, 0, 0, 0}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    "angle_min"),
        round_trips(override_epsc_cooling, {511, 0, 0, 0, 0, 0}, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    "angle_max"),
        packs_to(override_epsc_cooling, {512, 0, 0, 0, 0, 0}, {0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "angle_512_masked"),
        round_trips(sdo_telemetrie_rx_node1, {64, 8193, 3, 305419896}, {0x40, 0x01, 0x20, 0x03, 0x78, 0x56, 0x34, 0x12}),
        round_trips(sdo_telemetrie_rx_node2, {64, 8193, 3, 305419896}, {0x40, 0x01, 0x20, 0x03, 0x78, 0x56, 0x34, 0x12}),
        round_trips(sdo_telemetrie_tx, {64, 8193, 3, 305419896}, {0x40, 0x01, 0x20, 0x03, 0x78, 0x56, 0x34, 0x12}),
        round_trips(sdo_telemetrie_tx, {255, 65535, 255, 4294967295LL}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                    "all_ones"),
        round_trips(override_laptop_2, {3, 5, 1000, 80, 150}, {0x2B, 0xE8, 0x03, 0x50, 0x96}),
        round_trips(override_laptop_2, {0, 0, 0, 81, 151}, {0x00, 0x00, 0x00, 0x51, 0x97}, "beyond_range"),
        round_trips(telemetrie, {9, 5, 1, 1, 0, 1, 0, 1, 0, 1, 0, 120, 80, 95, 100, 255},
                    {0xD9, 0x55, 0x78, 0x50, 0x5F, 0x64, 0xFF}),
        round_trips(apps_override, {1023, 50, 900, 1}, {0xFF, 0xCB, 0x40, 0x78, 0x00}),
        round_trips(override_laptop, {1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0x81, 0x01, 0x08}),
        unpacks_to(override_laptop, {0xFF, 0xFF, 0xFF},
                   {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "ignores_bits_20_to_23"),
        round_trips(laptop_sdo_node, {2}, {0x02}),
        packs_to(laptop_sdo_node, {5}, {0x01}, "masked_to_2_bits"),
        unpacks_to(laptop_sdo_node, {0xFE}, {2}, "ignores_bits_2_to_7"),
    };
    // The returned vector lives until the loop ends, so its rows can be moved from through a
    // non-const reference.
    for (LayoutCase& row : multiplexed_cases()) {
        rows.push_back(std::move(row));
    }
    return rows;
}

// Takes the rows by value so that those kept can be moved out. A round-trip row passes both this
// filter and with_unpack, and so is tested once in each suite.
std::vector<LayoutCase> with_pack(std::vector<LayoutCase> rows)
{
    std::vector<LayoutCase> kept;
    for (LayoutCase& row : rows) {
        if (row.pack) {
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

// Counterpart of with_pack. Rows made by packs_to have an empty function here and must not reach
// UnpackCases, where calling it would throw std::bad_function_call.
std::vector<LayoutCase> with_unpack(std::vector<LayoutCase> rows)
{
    std::vector<LayoutCase> kept;
    for (LayoutCase& row : rows) {
        if (row.unpack) {
            kept.push_back(std::move(row));
        }
    }
    return kept;
}

// GoogleTest requires parameter names to be unique within a suite and limited to letters, digits
// and underscores. The index counts the filtered rows, so the same row can have different indices
// in the two suites.
std::string case_name(const ::testing::TestParamInfo<LayoutCase>& info)
{
    return test_name(info.param.label, info.index);
}

// ---- Tests -------------------------------------------------------------------------------------

class PackCases : public ::testing::TestWithParam<LayoutCase> {};

// Runs each row twice, with spare room and with an exact fit. Starting from a canary instead of
// zeros shows whether pack really writes the bits that no field covers.
TEST_P(PackCases, WritesEveryByteOfTheMessageAndNothingBeyond)
{
    const LayoutCase& row = GetParam();
    const std::size_t length = row.payload.size();
    constexpr std::size_t kTail = 4;

    // A larger buffer: only the message's bytes change, uncovered bits included.
    Bytes buffer(length + kTail, kPayloadCanary);
    // Pack returns the number of bytes in the message, not the size of the buffer it was offered.
    EXPECT_EQ(row.pack(buffer.data(), buffer.size()), static_cast<int>(length));
    // Comparing hex text makes a failure show the whole payload, not just the first byte that
    // differs.
    EXPECT_EQ(hex(buffer.data(), length), hex(row.payload));
    EXPECT_EQ(hex(buffer.data() + length, kTail), hex(Bytes(kTail, kPayloadCanary))) << "bytes beyond the length";

    // A buffer of exactly the length (AddressSanitizer sees any write past it).
    Bytes exact(length, kPayloadCanary);
    // The exact length must be accepted too; a size check that is off by one would fail here while
    // passing with the larger buffer.
    EXPECT_EQ(row.pack(exact.data(), exact.size()), static_cast<int>(length));
    EXPECT_EQ(hex(exact), hex(row.payload));
}

// The filter is required, not just a saving: the test calls row.pack without checking that it is
// set.
INSTANTIATE_TEST_SUITE_P(Catalogue, PackCases, ::testing::ValuesIn(with_pack(layout_cases())), case_name);

class UnpackCases : public ::testing::TestWithParam<LayoutCase> {};

// Starts from a prefilled record and compares every member, so it covers both wrong decoding and
// members left unset. For the multiplexed message the expected fields contain the prefill itself.
TEST_P(UnpackCases, SetsEveryFieldFromThePayload)
{
    const LayoutCase& row = GetParam();
    // Exactly the payload's bytes on the heap, so a read past them is caught.
    std::unique_ptr<std::uint8_t[]> source(new std::uint8_t[row.payload.size()]);
    std::copy(row.payload.begin(), row.payload.end(), source.get());

    Fields actual;
    // Success is 0 here, whereas pack reports success with the message length.
    EXPECT_EQ(row.unpack(source.get(), row.payload.size(), actual), 0);
    // Has to be an ASSERT: the loop below indexes both lists by the size of `actual`, and would
    // read past the end of a shorter `row.fields`.
    ASSERT_EQ(actual.size(), row.fields.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i], row.fields[i]) << "field " << row.field_names[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, UnpackCases, ::testing::ValuesIn(with_unpack(layout_cases())), case_name);

// Calls the pack function directly, without the adapter's pack_fields, and with far more spare
// room than the table tests give it.
TEST(PackBufferSize, LargerBufferIsAcceptedAndOnlyTheLengthIsWritten)
{
    const can1_ams_in_t record = ams_in.record_of({1, 0, 63});
    Bytes buffer(100, kPayloadCanary);
    // The result is 1, the length of ams_in, although 100 bytes are offered.
    EXPECT_EQ(can1_ams_in_pack(buffer.data(), &record, buffer.size()), 1);
    Bytes expected(100, kPayloadCanary);
    // Bit 0 for ts_activate plus lap number 63 shifted left by two: 1 + 252 = 0xFD. The other 99
    // bytes must still hold the canary.
    expected[0] = 0xFD;
    EXPECT_EQ(hex(buffer), hex(expected));
}

TEST(UnpackBufferSize, LargerSourceIsAcceptedAndOnlyTheLengthIsRead)
{
    // inverter_velocity followed by bytes that must not reach the record.
    const Bytes source = {0xDC, 0x05, 0x00, 0x00, 0x3C, 0xF6, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78};
    // Prefilled so that a member left unset could not pass by happening to be zero.
    can1_inverter_velocity_t record = MessageCodec<can1_inverter_velocity_t>::filled_with(kRecordCanary);
    // Twelve bytes are offered for an eight-byte message; a longer source is not an error.
    EXPECT_EQ(can1_inverter_velocity_unpack(&record, source.data(), source.size()), 0);
    // DC 05 00 00 read lowest byte first is 0x05DC, or 1500. The second value, 0xFFFFF63C, is
    // -2500 and ends right before the surplus bytes.
    EXPECT_EQ(record.inverter_1_velocity, 1500);
    EXPECT_EQ(record.inverter_2_velocity, -2500);
}

}  // namespace
}  // namespace codec_cases
