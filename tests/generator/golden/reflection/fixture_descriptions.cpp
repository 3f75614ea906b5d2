// Descriptions of the fixture bus database.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "fixture_descriptions.hpp"

namespace canlib::reflection::fixture {

namespace {

const ValueName value_names[] = {
    {0,  "idle"},
    {1,  "running"},
    {9,  "fault"},
    {-1, "alive"},
    {0,  "silent"},
};

// unit, comment, value names
const SignalDescription signal_descriptions[] = {
    {"",     "",                                                                   nullptr, 0},         // le_mix.le_flag
    {"",     "",                                                                   nullptr, 0},         // le_mix.le_signed_12
    {"",     "",                                                                   nullptr, 0},         // le_mix.le_cross_byte
    {"mm",   "",                                                                   nullptr, 0},         // le_mix.le_doubled
    {"s",    "",                                                                   nullptr, 0},         // le_mix.le_uint32
    {"",     "Big-endian; the comment holds a \"quoted\" word and a ; semicolon.", value_names + 0, 3}, // be_mix.be_state
    {"degC", "",                                                                   nullptr, 0},         // be_mix.be_signed_12
    {"",     "",                                                                   nullptr, 0},         // be_mix.be_zero_only
    {"",     "",                                                                   nullptr, 0},         // be_mix.be_cross_byte_signed
    {"Nm",   "",                                                                   nullptr, 0},         // be_mix.be_int32
    {"",     "",                                                                   nullptr, 0},         // status_byte.counter
    {"",     "",                                                                   value_names + 3, 2}, // status_byte.heartbeat
    {"degC", "",                                                                   nullptr, 0},         // temperatures.coolant_temp
    {"degC", "",                                                                   nullptr, 0},         // temperatures.ambient_temp
    {"bar",  "",                                                                   nullptr, 0},         // temperatures.oil_pressure
    {"V",    "",                                                                   nullptr, 0},         // temperatures.supply_voltage
    {"",     "",                                                                   nullptr, 0},         // param_set.param_id
    {"",     "",                                                                   nullptr, 0},         // param_set.param_gain
    {"",     "",                                                                   nullptr, 0},         // param_set.param_limit
    {"",     "",                                                                   nullptr, 0},         // param_set.param_mode
    {"",     "",                                                                   nullptr, 0},         // param_set.param_ack
    {"",     "",                                                                   nullptr, 0},         // tilt_sensor.tilt_valid
    {"deg",  "",                                                                   nullptr, 0},         // tilt_sensor.tilt
};
}  // namespace

// comment, cycle time in milliseconds, signals
const std::array<MessageDescription, 6> descriptions = {{
    {"Little-endian signals; one of them crosses a byte boundary with 8 bits.", 10,  signal_descriptions + 0, 5},  // le_mix
    {"",                                                                        100, signal_descriptions + 5, 5},  // be_mix
    {"",                                                                        100, signal_descriptions + 10, 2}, // status_byte
    {"",                                                                        100, signal_descriptions + 12, 4}, // temperatures
    {"",                                                                        100, signal_descriptions + 16, 5}, // param_set
    {"",                                                                        100, signal_descriptions + 21, 2}, // tilt_sensor
}};

}  // namespace canlib::reflection::fixture
