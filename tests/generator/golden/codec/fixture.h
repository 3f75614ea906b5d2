/* Flat C codec of the fixture bus database: raw records, pack, unpack and init per message; encode, decode and
 * is_in_range per signal. C99; also compiles as C++.
 * Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild. */
#ifndef FIXTURE_H
#define FIXTURE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Functions of the shared library are exported; the library is built with hidden visibility. */
#ifndef FIXTURE_EXPORT
#if defined(__GNUC__)
#define FIXTURE_EXPORT __attribute__((visibility("default")))
#else
#define FIXTURE_EXPORT
#endif
#endif

/* Frame identifiers (standard 11-bit) and payload lengths in bytes. */
#define FIXTURE_LE_MIX_FRAME_ID       (0x101u)
#define FIXTURE_LE_MIX_LENGTH         (8u)
#define FIXTURE_BE_MIX_FRAME_ID       (0x202u)
#define FIXTURE_BE_MIX_LENGTH         (8u)
#define FIXTURE_STATUS_BYTE_FRAME_ID  (0x009u)
#define FIXTURE_STATUS_BYTE_LENGTH    (1u)
#define FIXTURE_TEMPERATURES_FRAME_ID (0x3e8u)
#define FIXTURE_TEMPERATURES_LENGTH   (6u)
#define FIXTURE_PARAM_SET_FRAME_ID    (0x500u)
#define FIXTURE_PARAM_SET_LENGTH      (6u)
#define FIXTURE_TILT_SENSOR_FRAME_ID  (0x7ffu)
#define FIXTURE_TILT_SENSOR_LENGTH    (2u)

/* le_mix: identifier 0x101, 8 bytes. */
typedef struct fixture_le_mix_t {
    uint8_t  le_flag;       /* start bit 0, 1 bit, little-endian, scale 1, range 0 .. 1 */
    int16_t  le_signed_12;  /* start bit 4, 12 bits, little-endian, scale 1, range -2048 .. 2047 */
    uint8_t  le_cross_byte; /* start bit 20, 8 bits, little-endian, scale 1, range any */
    uint8_t  le_doubled;    /* start bit 28, 4 bits, little-endian, scale 2, range 0 .. 15 */
    uint32_t le_uint32;     /* start bit 32, 32 bits, little-endian, scale 0.1, range any */
} fixture_le_mix_t;

FIXTURE_EXPORT int fixture_le_mix_pack(uint8_t *dst_p, const fixture_le_mix_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_le_mix_unpack(fixture_le_mix_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_le_mix_init(fixture_le_mix_t *msg_p);
FIXTURE_EXPORT uint8_t fixture_le_mix_le_flag_encode(double value);
FIXTURE_EXPORT double fixture_le_mix_le_flag_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_le_mix_le_flag_is_in_range(uint8_t value);
FIXTURE_EXPORT int16_t fixture_le_mix_le_signed_12_encode(double value);
FIXTURE_EXPORT double fixture_le_mix_le_signed_12_decode(int16_t value);
FIXTURE_EXPORT bool fixture_le_mix_le_signed_12_is_in_range(int16_t value);
FIXTURE_EXPORT uint8_t fixture_le_mix_le_cross_byte_encode(double value);
FIXTURE_EXPORT double fixture_le_mix_le_cross_byte_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_le_mix_le_cross_byte_is_in_range(uint8_t value);
FIXTURE_EXPORT uint8_t fixture_le_mix_le_doubled_encode(double value);
FIXTURE_EXPORT double fixture_le_mix_le_doubled_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_le_mix_le_doubled_is_in_range(uint8_t value);
FIXTURE_EXPORT uint32_t fixture_le_mix_le_uint32_encode(double value);
FIXTURE_EXPORT double fixture_le_mix_le_uint32_decode(uint32_t value);
FIXTURE_EXPORT bool fixture_le_mix_le_uint32_is_in_range(uint32_t value);

/* be_mix: identifier 0x202, 8 bytes. */
typedef struct fixture_be_mix_t {
    uint8_t be_state;             /* start bit 7, 4 bits, big-endian, scale 1, range 0 .. 9 */
    int16_t be_signed_12;         /* start bit 3, 12 bits, big-endian, scale 0.5, offset -40, range -2048 .. 2047 */
    uint8_t be_zero_only;         /* start bit 23, 4 bits, big-endian, scale 1, range 0 .. 0 */
    int8_t  be_cross_byte_signed; /* start bit 19, 8 bits, big-endian, scale 1, range any */
    int32_t be_int32;             /* start bit 39, 32 bits, big-endian, scale 0.001, range -2000000000 .. 2000000000 */
} fixture_be_mix_t;

FIXTURE_EXPORT int fixture_be_mix_pack(uint8_t *dst_p, const fixture_be_mix_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_be_mix_unpack(fixture_be_mix_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_be_mix_init(fixture_be_mix_t *msg_p);
FIXTURE_EXPORT uint8_t fixture_be_mix_be_state_encode(double value);
FIXTURE_EXPORT double fixture_be_mix_be_state_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_be_mix_be_state_is_in_range(uint8_t value);
FIXTURE_EXPORT int16_t fixture_be_mix_be_signed_12_encode(double value);
FIXTURE_EXPORT double fixture_be_mix_be_signed_12_decode(int16_t value);
FIXTURE_EXPORT bool fixture_be_mix_be_signed_12_is_in_range(int16_t value);
FIXTURE_EXPORT uint8_t fixture_be_mix_be_zero_only_encode(double value);
FIXTURE_EXPORT double fixture_be_mix_be_zero_only_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_be_mix_be_zero_only_is_in_range(uint8_t value);
FIXTURE_EXPORT int8_t fixture_be_mix_be_cross_byte_signed_encode(double value);
FIXTURE_EXPORT double fixture_be_mix_be_cross_byte_signed_decode(int8_t value);
FIXTURE_EXPORT bool fixture_be_mix_be_cross_byte_signed_is_in_range(int8_t value);
FIXTURE_EXPORT int32_t fixture_be_mix_be_int32_encode(double value);
FIXTURE_EXPORT double fixture_be_mix_be_int32_decode(int32_t value);
FIXTURE_EXPORT bool fixture_be_mix_be_int32_is_in_range(int32_t value);

/* status_byte: identifier 0x009, 1 byte. */
typedef struct fixture_status_byte_t {
    uint8_t counter;   /* start bit 0, 6 bits, little-endian, scale 1, range 0 .. 64 */
    int8_t  heartbeat; /* start bit 7, 1 bit, little-endian, scale 1, range -1 .. 0 */
} fixture_status_byte_t;

FIXTURE_EXPORT int fixture_status_byte_pack(uint8_t *dst_p, const fixture_status_byte_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_status_byte_unpack(fixture_status_byte_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_status_byte_init(fixture_status_byte_t *msg_p);
FIXTURE_EXPORT uint8_t fixture_status_byte_counter_encode(double value);
FIXTURE_EXPORT double fixture_status_byte_counter_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_status_byte_counter_is_in_range(uint8_t value);
FIXTURE_EXPORT int8_t fixture_status_byte_heartbeat_encode(double value);
FIXTURE_EXPORT double fixture_status_byte_heartbeat_decode(int8_t value);
FIXTURE_EXPORT bool fixture_status_byte_heartbeat_is_in_range(int8_t value);

/* temperatures: identifier 0x3e8, 6 bytes. */
typedef struct fixture_temperatures_t {
    uint16_t coolant_temp;   /* start bit 0, 16 bits, little-endian, scale 0.1, offset -40, range any */
    int8_t   ambient_temp;   /* start bit 16, 8 bits, little-endian, scale 1, range -50 .. 150 */
    uint16_t oil_pressure;   /* start bit 24, 16 bits, little-endian, scale 0.01, range 0 .. 60000 */
    uint8_t  supply_voltage; /* start bit 40, 8 bits, little-endian, scale 1, offset 100, range 10 .. 100 */
} fixture_temperatures_t;

FIXTURE_EXPORT int fixture_temperatures_pack(uint8_t *dst_p, const fixture_temperatures_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_temperatures_unpack(fixture_temperatures_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_temperatures_init(fixture_temperatures_t *msg_p);
FIXTURE_EXPORT uint16_t fixture_temperatures_coolant_temp_encode(double value);
FIXTURE_EXPORT double fixture_temperatures_coolant_temp_decode(uint16_t value);
FIXTURE_EXPORT bool fixture_temperatures_coolant_temp_is_in_range(uint16_t value);
FIXTURE_EXPORT int8_t fixture_temperatures_ambient_temp_encode(double value);
FIXTURE_EXPORT double fixture_temperatures_ambient_temp_decode(int8_t value);
FIXTURE_EXPORT bool fixture_temperatures_ambient_temp_is_in_range(int8_t value);
FIXTURE_EXPORT uint16_t fixture_temperatures_oil_pressure_encode(double value);
FIXTURE_EXPORT double fixture_temperatures_oil_pressure_decode(uint16_t value);
FIXTURE_EXPORT bool fixture_temperatures_oil_pressure_is_in_range(uint16_t value);
FIXTURE_EXPORT uint8_t fixture_temperatures_supply_voltage_encode(double value);
FIXTURE_EXPORT double fixture_temperatures_supply_voltage_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_temperatures_supply_voltage_is_in_range(uint8_t value);

/* param_set: identifier 0x500, 6 bytes, multiplexed. */
typedef struct fixture_param_set_t {
    uint8_t  param_id;    /* start bit 0, 8 bits, little-endian, scale 1, range any, multiplexer */
    uint16_t param_gain;  /* start bit 16, 16 bits, little-endian, scale 0.01, range any, when multiplexer = 1 */
    int32_t  param_limit; /* start bit 16, 32 bits, little-endian, scale 1, range -100000 .. 100000, when multiplexer = 2 */
    uint8_t  param_mode;  /* start bit 16, 8 bits, little-endian, scale 1, range 0 .. 3, when multiplexer = 7 */
    uint8_t  param_ack;   /* start bit 8, 1 bit, little-endian, scale 1, range 0 .. 1 */
} fixture_param_set_t;

FIXTURE_EXPORT int fixture_param_set_pack(uint8_t *dst_p, const fixture_param_set_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_param_set_unpack(fixture_param_set_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_param_set_init(fixture_param_set_t *msg_p);
FIXTURE_EXPORT uint8_t fixture_param_set_param_id_encode(double value);
FIXTURE_EXPORT double fixture_param_set_param_id_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_param_set_param_id_is_in_range(uint8_t value);
FIXTURE_EXPORT uint16_t fixture_param_set_param_gain_encode(double value);
FIXTURE_EXPORT double fixture_param_set_param_gain_decode(uint16_t value);
FIXTURE_EXPORT bool fixture_param_set_param_gain_is_in_range(uint16_t value);
FIXTURE_EXPORT int32_t fixture_param_set_param_limit_encode(double value);
FIXTURE_EXPORT double fixture_param_set_param_limit_decode(int32_t value);
FIXTURE_EXPORT bool fixture_param_set_param_limit_is_in_range(int32_t value);
FIXTURE_EXPORT uint8_t fixture_param_set_param_mode_encode(double value);
FIXTURE_EXPORT double fixture_param_set_param_mode_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_param_set_param_mode_is_in_range(uint8_t value);
FIXTURE_EXPORT uint8_t fixture_param_set_param_ack_encode(double value);
FIXTURE_EXPORT double fixture_param_set_param_ack_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_param_set_param_ack_is_in_range(uint8_t value);

/* tilt_sensor: identifier 0x7ff, 2 bytes. */
typedef struct fixture_tilt_sensor_t {
    uint8_t tilt_valid; /* start bit 0, 1 bit, big-endian, scale 1, range 0 .. 1 */
    int8_t  tilt;       /* start bit 4, 7 bits, little-endian, scale 0.5, range -64 .. 63 */
} fixture_tilt_sensor_t;

FIXTURE_EXPORT int fixture_tilt_sensor_pack(uint8_t *dst_p, const fixture_tilt_sensor_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_tilt_sensor_unpack(fixture_tilt_sensor_t *dst_p, const uint8_t *src_p, size_t size);
FIXTURE_EXPORT int fixture_tilt_sensor_init(fixture_tilt_sensor_t *msg_p);
FIXTURE_EXPORT uint8_t fixture_tilt_sensor_tilt_valid_encode(double value);
FIXTURE_EXPORT double fixture_tilt_sensor_tilt_valid_decode(uint8_t value);
FIXTURE_EXPORT bool fixture_tilt_sensor_tilt_valid_is_in_range(uint8_t value);
FIXTURE_EXPORT int8_t fixture_tilt_sensor_tilt_encode(double value);
FIXTURE_EXPORT double fixture_tilt_sensor_tilt_decode(int8_t value);
FIXTURE_EXPORT bool fixture_tilt_sensor_tilt_is_in_range(int8_t value);

#ifdef __cplusplus
}
#endif

#endif /* FIXTURE_H */
