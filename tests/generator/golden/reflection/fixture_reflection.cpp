// Run-time description of the fixture bus database.
// Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild.
#include "fixture_reflection.hpp"

#include "fixture.h"
#include "reflection_bindings.hpp"

namespace canlib::reflection::fixture {

namespace {

// A signal's row: its message and name, then its start bit, length in bits, byte order, scale,
// offset, raw bounds of is_in_range and, in a multiplexed message, its multiplexing; the row finds
// the signal's codec functions by the two names.
#define FIXTURE_SIGNAL(msg, sig, ...)                                                                    \
    make_signal<&fixture_##msg##_t::sig, fixture_##msg##_##sig##_encode, fixture_##msg##_##sig##_decode, \
                fixture_##msg##_##sig##_is_in_range>(#sig, __VA_ARGS__)

// A message's row: its name, identifier and length; its codec functions and signal table are
// found by its name.
#define FIXTURE_MESSAGE(msg, ...)                                                                        \
    make_message<fixture_##msg##_t, fixture_##msg##_pack, fixture_##msg##_unpack, fixture_##msg##_init>( \
        #msg, __VA_ARGS__, msg##_signals)

const SignalInfo le_mix_signals[] = {
    //                     signal         start bits byte order     scale offset raw bounds
    FIXTURE_SIGNAL(le_mix, le_flag,          0,   1, little_endian, 1.0,  0.0,   bounds(0, 1)),
    FIXTURE_SIGNAL(le_mix, le_signed_12,     4,  12, little_endian, 1.0,  0.0,   bounds(-2048, 2047)),
    FIXTURE_SIGNAL(le_mix, le_cross_byte,   20,   8, little_endian, 1.0,  0.0,   whole_field),
    FIXTURE_SIGNAL(le_mix, le_doubled,      28,   4, little_endian, 2.0,  0.0,   bounds(0, 15)),
    FIXTURE_SIGNAL(le_mix, le_uint32,       32,  32, little_endian, 0.1,  0.0,   whole_field),
};

const SignalInfo be_mix_signals[] = {
    //                     signal                start bits byte order  scale  offset raw bounds
    FIXTURE_SIGNAL(be_mix, be_state,                7,   4, big_endian, 1.0,   0.0,   bounds(0, 9)),
    FIXTURE_SIGNAL(be_mix, be_signed_12,            3,  12, big_endian, 0.5,   -40.0, bounds(-2048, 2047)),
    FIXTURE_SIGNAL(be_mix, be_zero_only,           23,   4, big_endian, 1.0,   0.0,   bounds(0, 0)),
    FIXTURE_SIGNAL(be_mix, be_cross_byte_signed,   19,   8, big_endian, 1.0,   0.0,   whole_field),
    FIXTURE_SIGNAL(be_mix, be_int32,               39,  32, big_endian, 0.001, 0.0,   bounds(-2000000000, 2000000000)),
};

const SignalInfo status_byte_signals[] = {
    //                          signal     start bits byte order     scale offset raw bounds
    FIXTURE_SIGNAL(status_byte, counter,      0,   6, little_endian, 1.0,  0.0,   bounds(0, 64)),
    FIXTURE_SIGNAL(status_byte, heartbeat,    7,   1, little_endian, 1.0,  0.0,   bounds(-1, 0)),
};

const SignalInfo temperatures_signals[] = {
    //                           signal          start bits byte order     scale offset raw bounds
    FIXTURE_SIGNAL(temperatures, coolant_temp,      0,  16, little_endian, 0.1,  -40.0, whole_field),
    FIXTURE_SIGNAL(temperatures, ambient_temp,     16,   8, little_endian, 1.0,  0.0,   bounds(-50, 150)),
    FIXTURE_SIGNAL(temperatures, oil_pressure,     24,  16, little_endian, 0.01, 0.0,   bounds(0, 60000)),
    FIXTURE_SIGNAL(temperatures, supply_voltage,   40,   8, little_endian, 1.0,  100.0, bounds(10, 100)),
};

const SignalInfo param_set_signals[] = {
    //                        signal       start bits byte order     scale offset raw bounds               multiplexing
    FIXTURE_SIGNAL(param_set, param_id,       0,   8, little_endian, 1.0,  0.0,   whole_field,             multiplexer),
    FIXTURE_SIGNAL(param_set, param_gain,    16,  16, little_endian, 0.01, 0.0,   whole_field,             selected_by(1)),
    FIXTURE_SIGNAL(param_set, param_limit,   16,  32, little_endian, 1.0,  0.0,   bounds(-100000, 100000), selected_by(2)),
    FIXTURE_SIGNAL(param_set, param_mode,    16,   8, little_endian, 1.0,  0.0,   bounds(0, 3),            selected_by(7)),
    FIXTURE_SIGNAL(param_set, param_ack,      8,   1, little_endian, 1.0,  0.0,   bounds(0, 1),            not_multiplexed),
};

const SignalInfo tilt_sensor_signals[] = {
    //                          signal      start bits byte order     scale offset raw bounds
    FIXTURE_SIGNAL(tilt_sensor, tilt_valid,    0,   1, big_endian,    1.0,  0.0,   bounds(0, 1)),
    FIXTURE_SIGNAL(tilt_sensor, tilt,          4,   7, little_endian, 0.5,  0.0,   bounds(-64, 63)),
};

#undef FIXTURE_SIGNAL

}  // namespace

const std::array<MessageInfo, 6> messages = {{
    // message                    identifier length
    FIXTURE_MESSAGE(le_mix,       0x101u,    8),
    FIXTURE_MESSAGE(be_mix,       0x202u,    8),
    FIXTURE_MESSAGE(status_byte,  0x009u,    1),
    FIXTURE_MESSAGE(temperatures, 0x3e8u,    6),
    FIXTURE_MESSAGE(param_set,    0x500u,    6),
    FIXTURE_MESSAGE(tilt_sensor,  0x7ffu,    2),
}};

#undef FIXTURE_MESSAGE

}  // namespace canlib::reflection::fixture
