// Per-signal conversions of the codec: encode (physical to raw, truncating and wrapping), decode
// (raw to physical) and the raw range checks, over every raw type and the catalogue's odd scales.

#include "codec_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iomanip>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace codec_cases {
namespace {

// NaN compares false with everything, so an ordinary pair of bound comparisons cannot classify it.
// The encode rows therefore pin its result for each raw width: 0 for the 8, 16 and unsigned 32-bit
// types, kInt32Min for the signed 32-bit one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Used with both signs in the encode rows. Both signs expect the same raw value, because an
// out-of-range conversion gives a single fixed integer and does not saturate towards the nearer
// limit.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// INT32_MIN is the value x86 produces when a truncating double to int32 conversion meets NaN or a
// number that does not fit. Its bit pattern is 0x80000000, so its low 8 or 16 bits are zero; that
// is why the narrow rows expect 0 where the int32_t rows expect this constant. It is widened to 64
// bits to match the raw field.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// ---- Encode ------------------------------------------------------------------------------------

struct EncodeCase {
    // Label used for the test name and the failure text; it plays no part in the comparison. The
    // SIGNAL_ENCODE macro fills this field and the next one together, so their order must stay as
    // it is.
    std::string signal;
    // Type-erased call that lets one table hold signals of every raw type. The 64-bit result can
    // represent both the int32_t minimum and the uint32_t maximum, so widening changes neither the
    // sign nor the value of what the signal's own type holds.
    std::function<std::int64_t(double)> encode;
    // Physical input before scale and offset are undone. Some rows deliberately lie outside what
    // the raw type can hold.
    double value;
    // Expected raw value as seen through the signal's own type. The bits 0xFF are written 255 for
    // an unsigned byte but -1 for a signed one.
    std::int64_t raw;
};

void PrintTo(const EncodeCase& row, std::ostream* os)
{
    *os << row.signal << "(" << std::setprecision(17) << row.value << ")";
}

// Builds a fresh table on each call. Several rows share a signal, and a row's position becomes its
// index in the test name, so inserting a row in the middle shifts the index of every row after it.
std::vector<EncodeCase> encode_cases()
{
    // Each row follows the same path: subtract the offset, divide by the scale, truncate toward
    // zero, keep the low bits. For laptop_tc_mumax (scale 0.01, offset 1), 1.5 gives 0.5 / 0.01 =
    // 50. An input of 3.56 gives 256, which wraps to 0, and 0.5 gives -50, which wraps to 256 - 50
    // = 206. An input of 3.55 lands just under 255 in binary floating point and truncates to 254,
    // so an expected value must not be worked out in decimal alone.
    return {
        // uint8_t: truncation, then the low 8 bits of a 32-bit integer; NaN and out-of-range give INT32_MIN.
        {SIGNAL_ENCODE(ams_status, soc), 87.9, 87},
        {SIGNAL_ENCODE(ams_status, soc), 300.0, 44},
        {SIGNAL_ENCODE(ams_status, soc), -1.0, 255},
        {SIGNAL_ENCODE(ams_status, soc), 256.0, 0},
        {SIGNAL_ENCODE(ams_status, soc), 1e10, 0},
        {SIGNAL_ENCODE(ams_status, soc), kNaN, 0},
        {SIGNAL_ENCODE(ams_status, soc), kInfinity, 0},
        {SIGNAL_ENCODE(ams_status, soc), -kInfinity, 0},
        // int8_t
        {SIGNAL_ENCODE(ams_error, ams_error_kind), -129.0, 127},
        {SIGNAL_ENCODE(ams_error, ams_error_kind), 128.0, -128},
        {SIGNAL_ENCODE(ams_error, ams_error_kind), 200.0, -56},
        {SIGNAL_ENCODE(ams_error, ams_error_kind), -1.5, -1},
        {SIGNAL_ENCODE(ams_error, ams_error_kind), kNaN, 0},
        // uint16_t
        {SIGNAL_ENCODE(inverter_errors_warnings, inverter_1_errors), -1.0, 65535},
        {SIGNAL_ENCODE(inverter_errors_warnings, inverter_1_errors), 65536.0, 0},
        {SIGNAL_ENCODE(inverter_errors_warnings, inverter_1_errors), 2147483647.0, 65535},
        {SIGNAL_ENCODE(inverter_errors_warnings, inverter_1_errors), 2147483648.0, 0},
        {SIGNAL_ENCODE(inverter_errors_warnings, inverter_1_errors), kNaN, 0},
        {SIGNAL_ENCODE(pdu_current_1, pdu_always_on_current), 65536.0, 0},
        {SIGNAL_ENCODE(pdu_current_4, pdu_ebs_a_current), 1000.0, 1000},
        {SIGNAL_ENCODE(pdu_current_4, pdu_ebs_b_current), 65535.0, 65535},
        {SIGNAL_ENCODE(pwm_config, freq_pwm3_fans), 65536.0, 0},
        // int16_t
        {SIGNAL_ENCODE(inverter_temperatur, inverter_1_temp_inv), 40.9, 40},
        {SIGNAL_ENCODE(inverter_temperatur, inverter_1_temp_inv), -3.7, -3},
        {SIGNAL_ENCODE(inverter_temperatur, inverter_1_temp_inv), 40000.0, -25536},
        {SIGNAL_ENCODE(inverter_temperatur, inverter_1_temp_inv), 2147483647.0, -1},
        {SIGNAL_ENCODE(inverter_temperatur, inverter_1_temp_inv), kNaN, 0},
        // int32_t, scale 0.001: a true division, truncated toward zero.
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), 1.5, 1500},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), 0.7, 699},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), -0.0005, 0},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), 3000000.0, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), 2147483.647, 2147483646},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), 2147483.648, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), -2147483.648, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), kNaN, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), kInfinity, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_1_velocity), -kInfinity, kInt32Min},
        {SIGNAL_ENCODE(inverter_velocity, inverter_2_velocity), -2.5, -2500},
        // uint32_t: truncation through a 64-bit integer, then its low 32 bits.
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), -1.0, 4294967295LL},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 4294967296.0, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 3000000000.0, 3000000000LL},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 5000000000.0, 705032704},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 9.2e18, 2643984384LL},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 1e19, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), -1e19, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), 1e300, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), kNaN, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), kInfinity, 0},
        {SIGNAL_ENCODE(ams_slave_panic, ams_slave_panic_arg), -kInfinity, 0},
        {SIGNAL_ENCODE(shunt_temperature, shunt_temperature), 0.3, 2},
        {SIGNAL_ENCODE(shunt_temperature, shunt_temperature), -0.1, 4294967295LL},
        {SIGNAL_ENCODE(shunt_temperature, shunt_temperature), 1000.0, 10000},
        {SIGNAL_ENCODE(shunt_temperature, shunt_temperature), 1000.1, 10001},
        {SIGNAL_ENCODE(shunt_temperature, shunt_temperature), 4.3, 42},
        {SIGNAL_ENCODE(stw_param_set, stw_param_plim), 3000000000.0, 3000000000LL},
        {SIGNAL_ENCODE(stw_param_set, stw_param_tlim), 0.9, 0},
        {SIGNAL_ENCODE(sdo_telemetrie_rx_node1, sdo_data), 4294967295.0, 4294967295LL},
        {SIGNAL_ENCODE(sdo_telemetrie_rx_node2, sdo_data), 3000000000.0, 3000000000LL},
        {SIGNAL_ENCODE(sdo_telemetrie_tx, sdo_data), 4294967295.0, 4294967295LL},

        // Accumulator master, shunt and slaves.
        {SIGNAL_ENCODE(ams_status, min_cell_volt), 3.456, 3456},
        {SIGNAL_ENCODE(ams_status, min_cell_volt), 2.001, 2000},
        {SIGNAL_ENCODE(ams_status, max_cell_temp), 35.03, 560},
        {SIGNAL_ENCODE(shunt_current, shunt_current), 2000000.0, 2000000000},
        {SIGNAL_ENCODE(shunt_current, shunt_current), 2000000.001, 2000000001},
        {SIGNAL_ENCODE(ams_slave1_status, ams_slave_status_min_cell_volt), 3.3, 3299},
        {SIGNAL_ENCODE(ams_slave1_status, ams_slave_status_max_cell_volt), 4.15, 4150},
        {SIGNAL_ENCODE(ams_slave1_status, ams_slave_status_max_temp), -0.1875, -3},

        // Vehicle control unit.
        {SIGNAL_ENCODE(vxcu_wheelspeed, vxcu_wheelspeed_fl), 102.35, 2046},
        {SIGNAL_ENCODE(vxcu_wheelspeed, vxcu_wheelspeed_fl), -0.05, -1},
        {SIGNAL_ENCODE(vxcu_driver, vxcu_speed), 30.0, 150},
        {SIGNAL_ENCODE(vxcu_driver, vxcu_brake_pressure_f), 160.0, 1600},

        // Autonomous system and steering actuator: scales 0.0156863, 0.016 and 1.2.
        {SIGNAL_ENCODE(acu_tx_commands, abx_steering_angle_left), 1.0, 63},
        {SIGNAL_ENCODE(acu_rx_commands, acu_steering_angle_right), 2.0, 125},
        {SIGNAL_ENCODE(acu_rx_commands, acu_steering_angle_right), -2.0, -125},
        {SIGNAL_ENCODE(acu_rx_commands, acu_speed_target_left), 100.0, 83},

        // Sensors.
        {SIGNAL_ENCODE(tts_fl, tts_outer_left), 25.0, 250},
        {SIGNAL_ENCODE(tts_fl, tts_center_left), 30.5, 305},
        {SIGNAL_ENCODE(tts_fl, tts_center), 35.0, 350},
        {SIGNAL_ENCODE(tts_fl, tts_center_right), 40.5, 405},
        {SIGNAL_ENCODE(tts_fl, tts_outer_right), 45.0, 450},
        {SIGNAL_ENCODE(tts_fl, tts_status), 3.0, 3},
        {SIGNAL_ENCODE(tts_rr, tts_outet_right), 45.0, 450},
        {SIGNAL_ENCODE(x_sens_acceleration, x_sens_acc_x), -1.0, -256},
        {SIGNAL_ENCODE(x_sens_acceleration, x_sens_acc_y), 9.8125, 2512},
        {SIGNAL_ENCODE(x_sens_acceleration, x_sens_acc_z), 0.5, 128},
        {SIGNAL_ENCODE(x_sens_rateofturn, x_sens_gyr_x), 1.0, 511},
        {SIGNAL_ENCODE(x_sens_rateofturn, x_sens_gy_y), -1.0, -511},
        {SIGNAL_ENCODE(x_sens_rateofturn, x_sens_gy_z), -64.0, -32767},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, apps_1), 1.0, 254},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, apps_2), 0.5, 127},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, bp_f), 100.0, 50},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, sas), 2048.0, 2048},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, wss_fl), 200.0, 200},
        {SIGNAL_ENCODE(sensornode_f_100_hz_1, wss_fr), 1.0, 1},
        {SIGNAL_ENCODE(ssu_message, ssu_pressure), -5.0, -5},
        {SIGNAL_ENCODE(ssu_message, ssu_air_temp), -20.0, -200},

        // The signed one-bit heartbeat.
        {SIGNAL_ENCODE(pdu_heartbeat, pdu_heartbeat), 1.0, 1},
        {SIGNAL_ENCODE(pdu_heartbeat, pdu_heartbeat), -1.0, -1},
        {SIGNAL_ENCODE(pdu_heartbeat, pdu_heartbeat), 0.9, 0},
        {SIGNAL_ENCODE(pdu_heartbeat, pdu_heartbeat), -0.9, 0},

        // Telemetry and laptop overrides, including the one signal with an offset.
        {SIGNAL_ENCODE(override_powermap, laptopp_power_map), 5.0, 5},
        {SIGNAL_ENCODE(override_powermap, laptop_reku), 1.0, 1},
        {SIGNAL_ENCODE(override_powermap, laptop_tc), 0.0, 0},
        {SIGNAL_ENCODE(override_powermap, laptop_tv), 1.0, 1},
        {SIGNAL_ENCODE(override_powermap, laptop_slipref), 0.2, 20},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_i), 12.5, 125},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_p), 3.0, 30},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_mumax), 1.5, 50},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_mumax), 1.0, 0},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_mumax), 3.55, 254},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_mumax), 3.56, 0},
        {SIGNAL_ENCODE(override_powermap, laptop_tc_mumax), 0.5, 206},
        {SIGNAL_ENCODE(override_epsc_cooling, epsc_manual_angle), -1.0, -1},
        {SIGNAL_ENCODE(override_epsc_cooling, epsc_mode), 2.0, 2},
        {SIGNAL_ENCODE(override_epsc_cooling, ac_cooling_pwm), 0.5, 100},
        {SIGNAL_ENCODE(override_epsc_cooling, ts_cooling_pwm), 1.275, 254},
        {SIGNAL_ENCODE(override_laptop_2, laptop_torque_lim), 1500.0, 150},
        {SIGNAL_ENCODE(telemetrie, torque_limit), 1200.0, 120},
        {SIGNAL_ENCODE(telemetrie, torque_limit_dynamisch), 950.0, 95},
        {SIGNAL_ENCODE(telemetrie, torque_ohne_limit_l), 1000.0, 100},
        {SIGNAL_ENCODE(telemetrie, torque_ohne_limit_r), 2550.0, 255},
        {SIGNAL_ENCODE(apps_override, apps_0_max), 10.23, 1023},
        {SIGNAL_ENCODE(apps_override, apps_0_min), 0.5, 50},
        {SIGNAL_ENCODE(apps_override, apps_1_max), 9.0, 900},
        {SIGNAL_ENCODE(apps_override, apps_1_min), 0.01, 1},
    };
}

// The fixture holds no state; it exists to tie the row type to the parameterised test, so rows
// cannot influence one another.
class EncodeCases : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeCases, TruncatesAndKeepsTheLowBitsOfTheRawType)
{
    // GoogleTest owns the parameter and keeps it alive while the test runs, so a reference avoids
    // copying the string and the std::function.
    const EncodeCase& row = GetParam();
    // Both sides are std::int64_t, so no signed/unsigned conversion can make -1 and 4294967295
    // look equal.
    EXPECT_EQ(row.encode(row.value), row.raw);
}

// ValuesIn copies the rows out of the temporary vector, so the tests do not depend on its
// lifetime.
INSTANTIATE_TEST_SUITE_P(Catalogue, EncodeCases, ::testing::ValuesIn(encode_cases()),
                         [](const ::testing::TestParamInfo<EncodeCase>& param) {
                             // GoogleTest needs unique names within a suite, and a signal such as
                             // soc appears in many rows. The index is passed along with the signal
                             // to tell those rows apart.
                             return test_name(param.param.signal, param.index);
                         });

// ---- Decode ------------------------------------------------------------------------------------

enum class Precision {
    exact,           // the product (plus offset) rounds to the very double written in the row
    within_rounding  // the row gives the decimal; the result may differ from it in the last bits
};

// One raw-to-physical expectation. Precision comes last and has a default, so a row can leave it
// out and is then held to exact equality; the looser comparison has to be asked for explicitly.
struct DecodeCase {
    // Filled together with the decode callable by the SIGNAL_DECODE macro, so these two fields
    // must remain first and in this order.
    std::string signal;
    // Takes a 64-bit raw value so that signed and unsigned signals share one signature. The
    // signal's own raw type decides how the bits are read.
    std::function<double(std::int64_t)> decode;
    // Must be written as the signal's raw type would show it: -1 for a signed field with all bits
    // set, 4294967295 for an unsigned 32-bit one.
    std::int64_t raw;
    // For exact rows this literal has to parse to the same double that the multiplication yields.
    // That is why laptop_tc_mumax at 255 is written 3.5500000000000003 and not 3.55.
    double value;
    // The default applies to nearly all rows. Only rows whose product may miss the double nearest
    // to the decimal, such as 3300 at scale 0.001, name the other value.
    Precision precision = Precision::exact;
};

// Raw values are integers, so no stream precision is set here. As with the encode rows, the
// overload must live beside its type to be found.
void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.signal << "(" << row.raw << ")"; }

// The rows cover both ends of several raw types, since a wrong signedness shows up there first:
// min_cell_volt at 65535 must give 65.535, and vxcu_wheelspeed_fl at -1 must give -0.05.
std::vector<DecodeCase> decode_cases()
{
    // Decoding is raw * scale + offset. With scale 0.01 and offset 1, raw 254 gives 2.54 + 1 =
    // 3.54, and raw 0 gives the offset itself, 1.0. Scales that are powers of two, such as 0.0625
    // for max_cell_temp, involve no rounding: 65535 gives exactly 4095.9375. A rounded catalogue
    // scale is kept as it is, so apps_1 at 255 gives 1.00000035 and not 1.0; for the same reason
    // encoding 1.0 gives 254.
    return {
        // Drive inverters.
        {SIGNAL_DECODE(inverter_velocity, inverter_1_velocity), 1500, 1.5},
        {SIGNAL_DECODE(inverter_velocity, inverter_2_velocity), -2500, -2.5},
        {SIGNAL_DECODE(inverter_velocity, inverter_1_velocity), 2147483647, 2147483.647},
        {SIGNAL_DECODE(inverter_velocity, inverter_1_velocity), -2147483648LL, -2147483.648},
        {SIGNAL_DECODE(inverter_torque_actual_cw, inverter_1_control_word), 65535, 65535.0},
        {SIGNAL_DECODE(inverter_torque_actual_cw, inverter_1_torque_actual), -1, -1.0},

        // Accumulator master and shunt: unsigned 32-bit read as unsigned, signed bytes as signed.
        {SIGNAL_DECODE(ams_status, min_cell_volt), 3456, 3.456},
        {SIGNAL_DECODE(ams_status, min_cell_volt), 65535, 65.535},
        {SIGNAL_DECODE(ams_status, min_cell_volt), 2001, 2.001},
        {SIGNAL_DECODE(ams_status, max_cell_temp), 560, 35.0},
        {SIGNAL_DECODE(ams_status, max_cell_temp), 65535, 4095.9375},
        {SIGNAL_DECODE(ams_error, ams_error_kind), -1, -1.0},
        {SIGNAL_DECODE(ams_error, ams_error_arg), -128, -128.0},
        {SIGNAL_DECODE(shunt_current, shunt_current), -1000, -1.0},
        {SIGNAL_DECODE(shunt_voltage1, shunt_voltage1), -2147483648LL, -2147483.648},
        {SIGNAL_DECODE(shunt_voltage2, shunt_voltage2), 400123, 400.123},
        {SIGNAL_DECODE(shunt_temperature, shunt_temperature), 250, 25.0},
        {SIGNAL_DECODE(shunt_temperature, shunt_temperature), 4294967295LL, 429496729.5},
        {SIGNAL_DECODE(shunt_temperature, shunt_temperature), 43, 4.3},

        // Accumulator slaves.
        {SIGNAL_DECODE(ams_slave1_status, ams_slave_status_max_temp), -3, -0.1875},
        {SIGNAL_DECODE(ams_slave1_status, ams_slave_status_max_temp), 400, 25.0},
        {SIGNAL_DECODE(ams_slave1_status, ams_slave_status_max_temp), -2048, -128.0},
        {SIGNAL_DECODE(ams_slave1_status, ams_slave_status_min_cell_volt), 3300, 3.3, Precision::within_rounding},
        {SIGNAL_DECODE(ams_slave1_status, ams_slave_status_max_cell_volt), 4150, 4.15},
        {SIGNAL_DECODE(ams_slave5_log5, ams_slave_id_t2), -128, -128.0},
        {SIGNAL_DECODE(ams_slave5_log5, ams_slave_id_t7), 60, 60.0},
        {SIGNAL_DECODE(ams_slave2_log4, ams_slave_id_failed_sensors), 4294967295LL, 4294967295.0},

        // Vehicle control unit.
        {SIGNAL_DECODE(vxcu_wheelspeed, vxcu_wheelspeed_fl), -1, -0.05},
        {SIGNAL_DECODE(vxcu_wheelspeed, vxcu_wheelspeed_fr), 2047, 102.35, Precision::within_rounding},
        {SIGNAL_DECODE(vxcu_wheelspeed, vxcu_wheelspeed_rl), -2048, -102.4},
        {SIGNAL_DECODE(vxcu_wheelspeed, vxcu_wheelspeed_rr), 100, 5.0},
        {SIGNAL_DECODE(vxcu_wheelspeed, vxcu_distance_session), 500, 500.0},
        {SIGNAL_DECODE(vxcu_driver, vxcu_steering_angle), -90, -90.0},
        {SIGNAL_DECODE(vxcu_driver, vxcu_speed), 150, 30.0},

        // Driver interface.
        {SIGNAL_DECODE(stw_status, energy_per_lap), 1234, 1.234},
        {SIGNAL_DECODE(stw_param_set, stw_param_plim), 4294967295LL, 4294967295.0},

        // Autonomous system and steering actuator.
        {SIGNAL_DECODE(epsc_steering_in, epsc_desired_steering_angle), -300, -300.0},
        {SIGNAL_DECODE(acu_tx_commands, abx_steering_angle_left), 64, 1.0039232},
        {SIGNAL_DECODE(acu_rx_commands, acu_steering_angle_right), -128, -2.048},
        {SIGNAL_DECODE(acu_rx_commands, acu_speed_target_left), 83, 99.6},

        // Sensors.
        {SIGNAL_DECODE(tts_fl, tts_outer_left), 250, 25.0},
        {SIGNAL_DECODE(tts_fl, tts_center_left), 305, 30.5},
        {SIGNAL_DECODE(tts_fl, tts_center), 350, 35.0},
        {SIGNAL_DECODE(tts_fl, tts_center_right), 405, 40.5},
        {SIGNAL_DECODE(tts_fl, tts_outer_right), 450, 45.0},
        {SIGNAL_DECODE(tts_fl, tts_status), 3, 3.0},
        {SIGNAL_DECODE(x_sens_acceleration, x_sens_acc_x), -256, -1.0},
        {SIGNAL_DECODE(x_sens_acceleration, x_sens_acc_y), 2512, 9.8125},
        {SIGNAL_DECODE(x_sens_acceleration, x_sens_acc_z), 128, 0.5},
        {SIGNAL_DECODE(x_sens_rateofturn, x_sens_gyr_x), 511, 0.99804943},
        {SIGNAL_DECODE(sensornode_f_10_hz, bdts_fl), 16, 32.0},
        {SIGNAL_DECODE(sensornode_f_10_hz, bdts_fr), 32, 64.0},
        {SIGNAL_DECODE(sensornode_f_100_hz_1, apps_1), 255, 1.00000035},
        {SIGNAL_DECODE(sensornode_r_100_hz, ebs_aps_1), 80, 8.0},
        {SIGNAL_DECODE(sensornode_r_100_hz, ebs_aps_2), 255, 25.5},
        {SIGNAL_DECODE(sensornode_r_100_hz, bp_r), 255, 510.0},
        {SIGNAL_DECODE(sensornode_r_100_hz, wss_rl), 7, 7.0},
        {SIGNAL_DECODE(sensornode_r_100_hz, wss_rr), 255, 255.0},
        {SIGNAL_DECODE(sensornode_r_100_hz, ds_rl), 1234, 1234.0},
        {SIGNAL_DECODE(sensornode_r_100_hz, ds_rr), 4095, 4095.0},
        {SIGNAL_DECODE(ssu_message, ssu_air_temp), -200, -20.0},

        // Power distribution: a set heartbeat bit reads as -1.
        {SIGNAL_DECODE(pdu_heartbeat, pdu_heartbeat), -1, -1.0},
        {SIGNAL_DECODE(pdu_heartbeat, pdu_heartbeat), 0, 0.0},

        // Telemetry and laptop overrides: scale first, then the offset.
        {SIGNAL_DECODE(override_powermap, laptop_tc_mumax), 50, 1.5},
        {SIGNAL_DECODE(override_powermap, laptop_tc_mumax), 254, 3.54},
        {SIGNAL_DECODE(override_powermap, laptop_tc_mumax), 0, 1.0},
        {SIGNAL_DECODE(override_powermap, laptop_tc_mumax), 206, 3.06},
        {SIGNAL_DECODE(override_powermap, laptop_tc_mumax), 255, 3.5500000000000003},
        {SIGNAL_DECODE(override_powermap, laptop_slipref), 20, 0.2},
        {SIGNAL_DECODE(override_powermap, laptop_tc_i), 125, 12.5},
        {SIGNAL_DECODE(override_powermap, laptop_tc_p), 30, 3.0},
        {SIGNAL_DECODE(override_epsc_cooling, epsc_manual_angle), -1, -1.0},
        {SIGNAL_DECODE(override_epsc_cooling, ac_cooling_pwm), 100, 0.5},
        {SIGNAL_DECODE(apps_override, apps_0_max), 1023, 10.23},
        {SIGNAL_DECODE(telemetrie, torque_limit), 255, 2550.0},
        {SIGNAL_DECODE(sdo_telemetrie_rx_node1, sdo_data), 4294967295LL, 4294967295.0},
        {SIGNAL_DECODE(sdo_telemetrie_tx, sdo_data), 3000000000LL, 3000000000.0},
    };
}

// Stateless like the encode fixture; the choice between the two comparisons travels in the row and
// not in the fixture.
class DecodeCases : public ::testing::TestWithParam<DecodeCase> {};

// Applying the offset before the scale would fail the laptop_tc_mumax rows: raw 50 would give (50
// + 1) * 0.01 = 0.51 where 1.5 is expected.
TEST_P(DecodeCases, ScalesThenAddsTheOffset)
{
    const DecodeCase& row = GetParam();
    // Decoded once into a double, so either branch below compares the same stored value.
    const double decoded = row.decode(row.raw);
    // The exact branch catches changes in how the arithmetic is done, for example dividing by 1000
    // where the codec multiplies by 0.001. Such a change can move the last bit without altering
    // the printed decimal.
    if (row.precision == Precision::exact) {
        // Plain equality on doubles is intended here: a difference of a single last bit fails the
        // row.
        EXPECT_EQ(decoded, row.value);
    } else {
        // EXPECT_DOUBLE_EQ accepts results within four units in the last place, which covers the
        // rounding of one multiplication but would still catch a wrong scale.
        EXPECT_DOUBLE_EQ(decoded, row.value);
    }
}

// Shares the prefix Catalogue with the other two suites, so one test filter on that prefix selects
// all of the table-driven conversion tests.
INSTANTIATE_TEST_SUITE_P(Catalogue, DecodeCases, ::testing::ValuesIn(decode_cases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& param) {
                             // The same signal occurs with several raw values, so the index is
                             // needed here as well to keep the names distinct.
                             return test_name(param.param.signal, param.index);
                         });

// Decoding and re-encoding can lose one step, because encode truncates.
TEST(DecodeThenEncode, CanComeBackOneStepLow)
{
    // Raw 2001 decodes to 2.001, but 2.001 / 0.001 falls just below 2001 in binary floating point,
    // and truncation drops it to 2000. Code that reads a signal, converts it and sends it back
    // must therefore not expect the raw value to survive.
    EXPECT_EQ(can1_ams_status_min_cell_volt_encode(can1_ams_status_min_cell_volt_decode(2001)), 2000);
    // The same loss at scale 0.1: raw 43 decodes to 4.3, and 4.3 / 0.1 lands just below 43. Both
    // calls go straight to the codec functions, so the value passes through their own types with
    // no widening to 64 bits in between.
    EXPECT_EQ(can1_shunt_temperature_shunt_temperature_encode(can1_shunt_temperature_shunt_temperature_decode(43)),
              42u);
}

// ---- Range checks ------------------------------------------------------------------------------

struct RangeCase {
    // Comes from the SIGNAL_IN_RANGE macro together with the callable below; the two must stay
    // adjacent and first.
    std::string signal;
    // Receives the raw value and not the physical one. For laptop_torque_lim the limit of 150
    // stands for 1500.0 after decoding, so passing a decoded number here would test the wrong
    // quantity.
    std::function<bool(std::int64_t)> in_range;
    // Usually chosen right at a bound or one step beyond it, so that an off-by-one error or a
    // strict comparison in place of an inclusive one changes the result.
    std::int64_t raw;
    // True when the value lies within the bounds, both ends included: soc accepts 0 and 100 and
    // rejects 101.
    bool expected;
};

// Prints the raw value next to the signal, which is enough to identify the failing bound.
void PrintTo(const RangeCase& row, std::ostream* os) { *os << row.signal << "(" << row.raw << ")"; }

// Pastes the slave number and the signal suffix into the message and signal names: (4,
// min_cell_volt) becomes ams_slave4_status with ams_slave_status_min_cell_volt. The first argument
// must be a literal digit, because operands of ## are not macro-expanded and a variable or
// constant name would be pasted as text. It expands to two initialisers, the label and the
// callable.
#define SLAVE_STATUS_RANGE(n, sig) SIGNAL_IN_RANGE(ams_slave##n##_status, ams_slave_status_##sig)

// Range checks are separate from encoding, which never refuses a value. Encoding 2000000.001 for
// shunt_current gives 2000000001, and only this check rejects it. A value that has already wrapped
// cannot be recognised: soc 300.0 encodes to 44, which lies inside 0 to 100. The physical value
// has to be judged before it is encoded.
std::vector<RangeCase> range_cases()
{
    // Not const, because the max_temp rows are appended below. Signals that look like twins are
    // listed side by side since their bounds differ: vxcu_tank_pressure_1 stops at 4095 while
    // vxcu_tank_pressure_2 goes on to 40950, and inverter_1_temp_inv ends at 127 while
    // inverter_2_temp_inv takes the whole int16_t range. Copying the expectations of one twin to
    // the other would break these rows. The heartbeat accepts -1 and 0 but not 1, as a signed
    // one-bit field holds only those two values.
    std::vector<RangeCase> rows = {
        // Drive inverters: twin temperatures with and without bounds.
        {SIGNAL_IN_RANGE(inverter_velocity, inverter_1_velocity), -2147483648LL, true},
        {SIGNAL_IN_RANGE(inverter_velocity, inverter_1_velocity), 2147483647, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_1_temp_inv), -128, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_1_temp_inv), 127, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_1_temp_inv), -129, false},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_1_temp_inv), 128, false},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_1_temp_mot), 300, false},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_2_temp_inv), 300, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_2_temp_inv), -32768, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_2_temp_inv), 32767, true},
        {SIGNAL_IN_RANGE(inverter_temperatur, inverter_2_temp_mot), 300, false},

        // Accumulator master and shunt.
        {SIGNAL_IN_RANGE(ams_status, soc), 0, true},
        {SIGNAL_IN_RANGE(ams_status, soc), 100, true},
        {SIGNAL_IN_RANGE(ams_status, soc), 101, false},
        {SIGNAL_IN_RANGE(ams_status, ams_state), 0, true},
        {SIGNAL_IN_RANGE(ams_status, ams_state), 1, true},
        {SIGNAL_IN_RANGE(ams_status, ams_state), 2, false},
        {SIGNAL_IN_RANGE(ams_status, ams_imd_state), 127, true},
        {SIGNAL_IN_RANGE(ams_status, ams_imd_state), 128, false},
        {SIGNAL_IN_RANGE(ams_status, min_cell_volt), 65535, true},
        {SIGNAL_IN_RANGE(ams_in, lap_number), 64, true},
        {SIGNAL_IN_RANGE(ams_in, lap_number), 65, false},
        {SIGNAL_IN_RANGE(shunt_current, shunt_current), 2000000000, true},
        {SIGNAL_IN_RANGE(shunt_current, shunt_current), 2000000001, false},
        {SIGNAL_IN_RANGE(shunt_current, shunt_current), -2000000000, true},
        {SIGNAL_IN_RANGE(shunt_current, shunt_current), -2000000001, false},
        {SIGNAL_IN_RANGE(shunt_voltage1, shunt_voltage1), -2147483648LL, false},
        {SIGNAL_IN_RANGE(shunt_voltage2, shunt_voltage2), 2000000001, false},
        {SIGNAL_IN_RANGE(shunt_voltage3, shunt_voltage3), -2000000000, true},
        {SIGNAL_IN_RANGE(shunt_temperature, shunt_temperature), 0, true},
        {SIGNAL_IN_RANGE(shunt_temperature, shunt_temperature), 10000, true},
        {SIGNAL_IN_RANGE(shunt_temperature, shunt_temperature), 10001, false},
        {SIGNAL_IN_RANGE(shunt_temperature, shunt_temperature), 4294967295LL, false},

        // Accumulator slaves: the three per-slave differences.
        {SLAVE_STATUS_RANGE(1, max_temp), -3, false},
        {SLAVE_STATUS_RANGE(1, max_temp), 400, false},
        {SLAVE_STATUS_RANGE(4, min_cell_volt), 1000, true},
        {SLAVE_STATUS_RANGE(4, min_cell_volt), 1001, false},
        {SLAVE_STATUS_RANGE(4, max_cell_volt), 1000, true},
        {SLAVE_STATUS_RANGE(4, max_cell_volt), 1001, false},
        {SLAVE_STATUS_RANGE(3, min_cell_volt), 6553, true},
        {SLAVE_STATUS_RANGE(3, min_cell_volt), 6554, false},
        {SLAVE_STATUS_RANGE(0, max_cell_volt), 6553, true},
        {SLAVE_STATUS_RANGE(0, max_cell_volt), 6554, false},
        {SLAVE_STATUS_RANGE(5, max_cell_volt), 1001, true},
        {SLAVE_STATUS_RANGE(0, temp_sensor), 127, true},
        {SLAVE_STATUS_RANGE(0, temp_sensor), 128, false},
        {SLAVE_STATUS_RANGE(2, temp_sensor), 1, true},
        {SLAVE_STATUS_RANGE(2, temp_sensor), 2, false},
        {SLAVE_STATUS_RANGE(1, id), 127, true},
        {SLAVE_STATUS_RANGE(1, id), 128, false},
        {SLAVE_STATUS_RANGE(1, error), 1, true},
        {SLAVE_STATUS_RANGE(1, error), 2, false},
        {SIGNAL_IN_RANGE(ams_slave3_log0, ams_slave_id_v0), 6553, true},
        {SIGNAL_IN_RANGE(ams_slave3_log0, ams_slave_id_v3), 6554, false},
        {SIGNAL_IN_RANGE(ams_slave2_log4, ams_slave_id_failed_sensors), 4294967295LL, true},

        // Vehicle control unit: twin tank pressures with different bounds.
        {SIGNAL_IN_RANGE(vxcu_pneumatik, vxcu_tank_pressure_1), 4095, true},
        {SIGNAL_IN_RANGE(vxcu_pneumatik, vxcu_tank_pressure_1), 4096, false},
        {SIGNAL_IN_RANGE(vxcu_pneumatik, vxcu_tank_pressure_2), 4096, true},
        {SIGNAL_IN_RANGE(vxcu_pneumatik, vxcu_tank_pressure_2), 40950, true},
        {SIGNAL_IN_RANGE(vxcu_pneumatik, vxcu_tank_pressure_2), 40951, false},
        {SIGNAL_IN_RANGE(vxcu_driver, vxcu_apps_percent), 100, true},
        {SIGNAL_IN_RANGE(vxcu_driver, vxcu_apps_percent), 101, false},
        {SIGNAL_IN_RANGE(vxcu_driver, vxcu_brake_pressure_f), 1600, true},
        {SIGNAL_IN_RANGE(vxcu_driver, vxcu_brake_pressure_f), 1601, false},
        {SIGNAL_IN_RANGE(vxcu_damper, vxcu_damper_fl), 7500, true},
        {SIGNAL_IN_RANGE(vxcu_damper, vxcu_damper_fl), 7501, false},
        {SIGNAL_IN_RANGE(vxcu_wheelspeed, vxcu_wheelspeed_fl), -2048, true},
        {SIGNAL_IN_RANGE(vxcu_wheelspeed, vxcu_wheelspeed_fl), 2047, true},
        {SIGNAL_IN_RANGE(vxcu_wheelspeed, vxcu_wheelspeed_rr), -2049, false},
        {SIGNAL_IN_RANGE(vxcu_wheelspeed, vxcu_wheelspeed_rr), 2048, false},

        // Driver interface.
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_tlim), 0, true},
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_tlim), 1, true},
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_tlim), 2, false},
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_tc_slipref), 2, false},
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_plim), 4294967295LL, true},
        {SIGNAL_IN_RANGE(stw_param_set, stw_param_set), 65535, true},
        {SIGNAL_IN_RANGE(stw_status, lap_count), 63, true},
        {SIGNAL_IN_RANGE(stw_status, lap_count), 64, true},
        {SIGNAL_IN_RANGE(stw_status, lap_count), 65, false},
        {SIGNAL_IN_RANGE(stw_status, as_state_stw), 5, true},
        {SIGNAL_IN_RANGE(stw_status, as_state_stw), 6, false},
        {SIGNAL_IN_RANGE(stw_status, as_state_stw), 7, false},
        {SIGNAL_IN_RANGE(stw_mission_selected, mission_selection), 0, false},
        {SIGNAL_IN_RANGE(stw_mission_selected, mission_selection), 1, true},
        {SIGNAL_IN_RANGE(stw_mission_selected, mission_selection), 7, true},
        {SIGNAL_IN_RANGE(stw_mission_selected, mission_selection), 8, false},

        // Autonomous system and steering actuator.
        {SIGNAL_IN_RANGE(epsc_steering_in, epsc_desired_steering_angle), 0, true},
        {SIGNAL_IN_RANGE(epsc_steering_in, epsc_desired_steering_angle), -1, false},
        {SIGNAL_IN_RANGE(epsc_steering_in, epsc_desired_steering_angle), 1, false},
        {SIGNAL_IN_RANGE(epsc_steering_in, epsc_desired_steering_angle), 511, false},
        {SIGNAL_IN_RANGE(epsc_steering_in, epsc_desired_steering_angle), -512, false},
        {SIGNAL_IN_RANGE(acu_tx, acu_as_mission), 0, true},
        {SIGNAL_IN_RANGE(acu_tx, acu_as_mission), 7, true},
        {SIGNAL_IN_RANGE(acu_tx, acu_as_state), 5, true},
        {SIGNAL_IN_RANGE(acu_tx, acu_as_state), 6, false},
        {SIGNAL_IN_RANGE(epsc_out, epsc_measured_steering_angle), 36000, true},
        {SIGNAL_IN_RANGE(epsc_out, epsc_measured_steering_angle), 36001, false},
        {SIGNAL_IN_RANGE(as_mission_fb, mission_selection), 0, false},
        {SIGNAL_IN_RANGE(as_mission_fb, mission_selection), 1, true},
        {SIGNAL_IN_RANGE(as_mission_fb, mission_selection), 7, true},
        {SIGNAL_IN_RANGE(as_mission_fb, mission_selection), 8, false},

        // Sensors: the tyre-temperature twins differ only in some bounds.
        {SIGNAL_IN_RANGE(tts_fl, tts_outer_left), 3547, true},
        {SIGNAL_IN_RANGE(tts_fl, tts_outer_left), 3548, false},
        {SIGNAL_IN_RANGE(tts_fl, tts_outer_right), 4095, true},
        {SIGNAL_IN_RANGE(tts_fl, tts_status), 15, true},
        {SIGNAL_IN_RANGE(tts_fl, tts_status), 16, false},
        {SIGNAL_IN_RANGE(tts_fr, tts_outer_left), 3548, true},
        {SIGNAL_IN_RANGE(tts_fr, tts_outer_left), 4095, true},
        {SIGNAL_IN_RANGE(tts_fr, tts_outer_left), 4096, false},
        {SIGNAL_IN_RANGE(tts_rl, tts_center_right), 4095, true},
        {SIGNAL_IN_RANGE(tts_rr, tts_center), 4095, true},
        {SIGNAL_IN_RANGE(tts_rr, tts_outet_right), 3547, true},
        {SIGNAL_IN_RANGE(tts_rr, tts_outet_right), 4095, false},
        {SIGNAL_IN_RANGE(tts_rr, tts_center_right), 3548, false},
        {SIGNAL_IN_RANGE(tts_rr, tts_outer_left), 3548, false},
        {SIGNAL_IN_RANGE(ssu_message, ssu_air_temp), -200, true},
        {SIGNAL_IN_RANGE(ssu_message, ssu_air_temp), 800, true},
        {SIGNAL_IN_RANGE(ssu_message, ssu_air_temp), -201, false},
        {SIGNAL_IN_RANGE(ssu_message, ssu_air_temp), 801, false},
        {SIGNAL_IN_RANGE(x_sens_rateofturn, x_sens_gy_z), -32768, true},

        // Power distribution.
        {SIGNAL_IN_RANGE(pdu_heartbeat, pdu_heartbeat), -1, true},
        {SIGNAL_IN_RANGE(pdu_heartbeat, pdu_heartbeat), 0, true},
        {SIGNAL_IN_RANGE(pdu_heartbeat, pdu_heartbeat), 1, false},
        {SIGNAL_IN_RANGE(pdu_heartbeat, pdu_heartbeat), -2, false},
        {SIGNAL_IN_RANGE(pdu_current_4, pdu_ebs_b_current), 65535, true},
        {SIGNAL_IN_RANGE(pwm_config, freq_pwm2_sbx), 0, true},
        {SIGNAL_IN_RANGE(pdu_response, pdu_heartbeat_ok_tx), 255, true},
        {SIGNAL_IN_RANGE(pdu_response, pdu_misc_tx), 2, false},

        // Telemetry, laptop overrides and SDO.
        {SIGNAL_IN_RANGE(override_powermap, laptop_tc_mumax), 0, true},
        {SIGNAL_IN_RANGE(override_powermap, laptop_tc_mumax), 255, true},
        {SIGNAL_IN_RANGE(override_epsc_cooling, epsc_manual_angle), -512, true},
        {SIGNAL_IN_RANGE(override_epsc_cooling, epsc_manual_angle), 511, true},
        {SIGNAL_IN_RANGE(override_epsc_cooling, epsc_manual_angle), 512, false},
        {SIGNAL_IN_RANGE(override_epsc_cooling, epsc_manual_angle), -513, false},
        {SIGNAL_IN_RANGE(override_laptop_2, laptop_powerlimit), 80, true},
        {SIGNAL_IN_RANGE(override_laptop_2, laptop_powerlimit), 81, false},
        {SIGNAL_IN_RANGE(override_laptop_2, laptop_torque_lim), 150, true},
        {SIGNAL_IN_RANGE(override_laptop_2, laptop_torque_lim), 151, false},
        {SIGNAL_IN_RANGE(laptop_sdo_node, node_id_sdo), 3, true},
        {SIGNAL_IN_RANGE(laptop_sdo_node, node_id_sdo), 5, false},
        {SIGNAL_IN_RANGE(sdo_telemetrie_tx, sdo_data), 4294967295LL, true},
    };

    // max_temp accepts 0 to 16 in every slave's status message.
    const std::vector<std::pair<std::string, std::function<bool(std::int64_t)>>> max_temp_checks = {
        {SLAVE_STATUS_RANGE(0, max_temp)}, {SLAVE_STATUS_RANGE(1, max_temp)}, {SLAVE_STATUS_RANGE(2, max_temp)},
        {SLAVE_STATUS_RANGE(3, max_temp)}, {SLAVE_STATUS_RANGE(4, max_temp)}, {SLAVE_STATUS_RANGE(5, max_temp)},
    };
    // Six slaves times four probes append 24 rows. They come after the literal rows, so the
    // indices of those rows do not depend on this loop. The bindings refer to the const table, and
    // each push_back copies the label and the callable into its own row.
    for (const auto& [signal, in_range] : max_temp_checks) {
        // The lower bound itself must pass; -1 below is the nearest value that must not.
        rows.push_back({signal, in_range, 0, true});
        // The upper bound is a raw count. At this signal's scale of 0.0625 it decodes to 1.0, and
        // raw 400, which decodes to 25.0, is out of range in the slave 1 row above.
        rows.push_back({signal, in_range, 16, true});
        // The raw type is signed, so a negative value can really occur and the lower bound needs
        // its own check.
        rows.push_back({signal, in_range, -1, false});
        // One step above the inclusive upper bound.
        rows.push_back({signal, in_range, 17, false});
    }
    return rows;
}

#undef SLAVE_STATUS_RANGE

// Needs no set-up: the checks depend only on the raw value handed to them.
class RangeCases : public ::testing::TestWithParam<RangeCase> {};

// No scale or offset takes part, so the outcome is free of rounding and every row can state a
// definite true or false.
TEST_P(RangeCases, ComparesTheRawValueWithTheBounds)
{
    const RangeCase& row = GetParam();
    // The expected flag is compared directly, so a row that should be rejected fails just as
    // clearly as one that should be accepted.
    EXPECT_EQ(row.in_range(row.raw), row.expected);
}

// Rows added by the loop in range_cases() are registered here like the literal ones, each as a
// separate test, so one wrong slave does not hide the others.
INSTANTIATE_TEST_SUITE_P(Catalogue, RangeCases, ::testing::ValuesIn(range_cases()),
                         [](const ::testing::TestParamInfo<RangeCase>& param) {
                             // The index counts through the finished vector, so the appended
                             // max_temp rows carry the highest numbers.
                             return test_name(param.param.signal, param.index);
                         });

}  // namespace
}  // namespace codec_cases
