// Typed layer of the fixture bus database: decoded records of physical values, conversions between raw and
// decoded records, and one process-wide receive callback per message.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#pragma once

#include <functional>

#include "fixture.h"
#include "canlib_export.hpp"

// Decoded records: one double per signal, in signal order, +0.0 by default.
namespace canlib::frame::decoded::fixture {

struct CANLIB_EXPORT le_mix_t {
    double le_flag = 0.0;
    double le_signed_12 = 0.0;
    double le_cross_byte = 0.0;
    double le_doubled = 0.0;
    double le_uint32 = 0.0;
};

struct CANLIB_EXPORT be_mix_t {
    double be_state = 0.0;
    double be_signed_12 = 0.0;
    double be_zero_only = 0.0;
    double be_cross_byte_signed = 0.0;
    double be_int32 = 0.0;
};

struct CANLIB_EXPORT status_byte_t {
    double counter = 0.0;
    double heartbeat = 0.0;
};

struct CANLIB_EXPORT temperatures_t {
    double coolant_temp = 0.0;
    double ambient_temp = 0.0;
    double oil_pressure = 0.0;
    double supply_voltage = 0.0;
};

struct CANLIB_EXPORT param_set_t {
    double param_id = 0.0;
    double param_gain = 0.0;
    double param_limit = 0.0;
    double param_mode = 0.0;
    double param_ack = 0.0;
};

struct CANLIB_EXPORT tilt_sensor_t {
    double tilt_valid = 0.0;
    double tilt = 0.0;
};

}  // namespace canlib::frame::decoded::fixture

// Raw to physical and back, signal by signal; no range checks, all signals of a multiplexed message.
namespace canlib::encode::fixture {

CANLIB_EXPORT fixture_le_mix_t le_mix(frame::decoded::fixture::le_mix_t message);
CANLIB_EXPORT fixture_be_mix_t be_mix(frame::decoded::fixture::be_mix_t message);
CANLIB_EXPORT fixture_status_byte_t status_byte(frame::decoded::fixture::status_byte_t message);
CANLIB_EXPORT fixture_temperatures_t temperatures(frame::decoded::fixture::temperatures_t message);
CANLIB_EXPORT fixture_param_set_t param_set(frame::decoded::fixture::param_set_t message);
CANLIB_EXPORT fixture_tilt_sensor_t tilt_sensor(frame::decoded::fixture::tilt_sensor_t message);

}  // namespace canlib::encode::fixture

namespace canlib::decode::fixture {

CANLIB_EXPORT frame::decoded::fixture::le_mix_t le_mix(fixture_le_mix_t raw);
CANLIB_EXPORT frame::decoded::fixture::be_mix_t be_mix(fixture_be_mix_t raw);
CANLIB_EXPORT frame::decoded::fixture::status_byte_t status_byte(fixture_status_byte_t raw);
CANLIB_EXPORT frame::decoded::fixture::temperatures_t temperatures(fixture_temperatures_t raw);
CANLIB_EXPORT frame::decoded::fixture::param_set_t param_set(fixture_param_set_t raw);
CANLIB_EXPORT frame::decoded::fixture::tilt_sensor_t tilt_sensor(fixture_tilt_sensor_t raw);

}  // namespace canlib::decode::fixture

// Receive callbacks, empty at start. Each is one object per process: every module that includes
// this header refers to the same exported inline variable, and whichever module's initialiser
// runs first makes it and registers its destruction. A module that assigns a callable of its own
// code must clear it again before the module is unloaded.
namespace canlib::callback::fixture {

CANLIB_EXPORT inline std::function<void(fixture_le_mix_t, frame::decoded::fixture::le_mix_t)> le_mix;
CANLIB_EXPORT inline std::function<void(fixture_be_mix_t, frame::decoded::fixture::be_mix_t)> be_mix;
CANLIB_EXPORT inline std::function<void(fixture_status_byte_t, frame::decoded::fixture::status_byte_t)> status_byte;
CANLIB_EXPORT inline std::function<void(fixture_temperatures_t, frame::decoded::fixture::temperatures_t)> temperatures;
CANLIB_EXPORT inline std::function<void(fixture_param_set_t, frame::decoded::fixture::param_set_t)> param_set;
CANLIB_EXPORT inline std::function<void(fixture_tilt_sensor_t, frame::decoded::fixture::tilt_sensor_t)> tilt_sensor;

}  // namespace canlib::callback::fixture
