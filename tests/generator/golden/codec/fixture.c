/* Flat C codec of the fixture bus database.
 * Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild. */

#include "fixture.h"

#include <errno.h>
#include <string.h>

#include "codec_internal.h"

/* ---- le_mix ---- */

int fixture_le_mix_pack(uint8_t *dst_p, const fixture_le_mix_t *src_p, size_t size)
{
    if (size < 8u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 8u);
    /* le_flag */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->le_flag, 0u, 0x01u);
    /* le_signed_12 */
    dst_p[0] |= pack_left_shift_u16((uint16_t)src_p->le_signed_12, 4u, 0xf0u);
    dst_p[1] |= pack_right_shift_u16((uint16_t)src_p->le_signed_12, 4u, 0xffu);
    /* le_cross_byte */
    dst_p[2] |= pack_left_shift_u16((uint16_t)src_p->le_cross_byte, 4u, 0xf0u);
    dst_p[3] |= pack_right_shift_u16((uint16_t)src_p->le_cross_byte, 4u, 0x0fu);
    /* le_doubled */
    dst_p[3] |= pack_left_shift_u8((uint8_t)src_p->le_doubled, 4u, 0xf0u);
    /* le_uint32 */
    dst_p[4] |= pack_left_shift_u32((uint32_t)src_p->le_uint32, 0u, 0xffu);
    dst_p[5] |= pack_right_shift_u32((uint32_t)src_p->le_uint32, 8u, 0xffu);
    dst_p[6] |= pack_right_shift_u32((uint32_t)src_p->le_uint32, 16u, 0xffu);
    dst_p[7] |= pack_right_shift_u32((uint32_t)src_p->le_uint32, 24u, 0xffu);
    return 8;
}

int fixture_le_mix_unpack(fixture_le_mix_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 8u) {
        return -EINVAL;
    }
    /* le_flag */
    dst_p->le_flag = unpack_right_shift_u8(src_p[0], 0u, 0x01u);
    /* le_signed_12 */
    {
        uint16_t bits = unpack_right_shift_u16(src_p[0], 4u, 0xf0u);
        bits |= unpack_left_shift_u16(src_p[1], 4u, 0xffu);
        if ((bits & 0x0800u) != 0u) {
            bits = (uint16_t)(bits | 0xf000u); /* sign-extend from bit 11 */
        }
        dst_p->le_signed_12 = codec_int16_from_bits(bits);
    }
    /* le_cross_byte */
    {
        uint16_t bits = unpack_right_shift_u16(src_p[2], 4u, 0xf0u);
        bits |= unpack_left_shift_u16(src_p[3], 4u, 0x0fu);
        dst_p->le_cross_byte = (uint8_t)bits;
    }
    /* le_doubled */
    dst_p->le_doubled = unpack_right_shift_u8(src_p[3], 4u, 0xf0u);
    /* le_uint32 */
    dst_p->le_uint32 = unpack_right_shift_u32(src_p[4], 0u, 0xffu);
    dst_p->le_uint32 |= unpack_left_shift_u32(src_p[5], 8u, 0xffu);
    dst_p->le_uint32 |= unpack_left_shift_u32(src_p[6], 16u, 0xffu);
    dst_p->le_uint32 |= unpack_left_shift_u32(src_p[7], 24u, 0xffu);
    return 0;
}

int fixture_le_mix_init(fixture_le_mix_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_le_mix_t));
    return 0;
}

/* le_flag */
uint8_t fixture_le_mix_le_flag_encode(double value) { return codec_encode_uint8(value); }
double fixture_le_mix_le_flag_decode(uint8_t value) { return (double)value; }
bool fixture_le_mix_le_flag_is_in_range(uint8_t value) { return value <= 1u; }

/* le_signed_12 */
int16_t fixture_le_mix_le_signed_12_encode(double value) { return codec_encode_int16(value); }
double fixture_le_mix_le_signed_12_decode(int16_t value) { return (double)value; }
bool fixture_le_mix_le_signed_12_is_in_range(int16_t value) { return (value >= -2048) && (value <= 2047); }

/* le_cross_byte */
uint8_t fixture_le_mix_le_cross_byte_encode(double value) { return codec_encode_uint8(value); }
double fixture_le_mix_le_cross_byte_decode(uint8_t value) { return (double)value; }
bool fixture_le_mix_le_cross_byte_is_in_range(uint8_t value) { (void)value; return true; }

/* le_doubled */
uint8_t fixture_le_mix_le_doubled_encode(double value) { return codec_encode_uint8(value / 2.0); }
double fixture_le_mix_le_doubled_decode(uint8_t value) { return (double)value * 2.0; }
bool fixture_le_mix_le_doubled_is_in_range(uint8_t value) { return value <= 15u; }

/* le_uint32 */
uint32_t fixture_le_mix_le_uint32_encode(double value) { return codec_encode_uint32(value / 0.1); }
double fixture_le_mix_le_uint32_decode(uint32_t value) { return (double)value * 0.1; }
bool fixture_le_mix_le_uint32_is_in_range(uint32_t value) { (void)value; return true; }

/* ---- be_mix ---- */

int fixture_be_mix_pack(uint8_t *dst_p, const fixture_be_mix_t *src_p, size_t size)
{
    if (size < 8u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 8u);
    /* be_state */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->be_state, 4u, 0xf0u);
    /* be_signed_12 */
    dst_p[0] |= pack_right_shift_u16((uint16_t)src_p->be_signed_12, 8u, 0x0fu);
    dst_p[1] |= pack_left_shift_u16((uint16_t)src_p->be_signed_12, 0u, 0xffu);
    /* be_zero_only */
    dst_p[2] |= pack_left_shift_u8((uint8_t)src_p->be_zero_only, 4u, 0xf0u);
    /* be_cross_byte_signed */
    dst_p[2] |= pack_right_shift_u16((uint16_t)src_p->be_cross_byte_signed, 4u, 0x0fu);
    dst_p[3] |= pack_left_shift_u16((uint16_t)src_p->be_cross_byte_signed, 4u, 0xf0u);
    /* be_int32 */
    dst_p[4] |= pack_right_shift_u32((uint32_t)src_p->be_int32, 24u, 0xffu);
    dst_p[5] |= pack_right_shift_u32((uint32_t)src_p->be_int32, 16u, 0xffu);
    dst_p[6] |= pack_right_shift_u32((uint32_t)src_p->be_int32, 8u, 0xffu);
    dst_p[7] |= pack_left_shift_u32((uint32_t)src_p->be_int32, 0u, 0xffu);
    return 8;
}

int fixture_be_mix_unpack(fixture_be_mix_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 8u) {
        return -EINVAL;
    }
    /* be_state */
    dst_p->be_state = unpack_right_shift_u8(src_p[0], 4u, 0xf0u);
    /* be_signed_12 */
    {
        uint16_t bits = unpack_left_shift_u16(src_p[0], 8u, 0x0fu);
        bits |= unpack_right_shift_u16(src_p[1], 0u, 0xffu);
        if ((bits & 0x0800u) != 0u) {
            bits = (uint16_t)(bits | 0xf000u); /* sign-extend from bit 11 */
        }
        dst_p->be_signed_12 = codec_int16_from_bits(bits);
    }
    /* be_zero_only */
    dst_p->be_zero_only = unpack_right_shift_u8(src_p[2], 4u, 0xf0u);
    /* be_cross_byte_signed */
    {
        uint16_t bits = unpack_left_shift_u16(src_p[2], 4u, 0x0fu);
        bits |= unpack_right_shift_u16(src_p[3], 4u, 0xf0u);
        dst_p->be_cross_byte_signed = codec_int8_from_bits((uint8_t)bits);
    }
    /* be_int32 */
    {
        uint32_t bits = unpack_left_shift_u32(src_p[4], 24u, 0xffu);
        bits |= unpack_left_shift_u32(src_p[5], 16u, 0xffu);
        bits |= unpack_left_shift_u32(src_p[6], 8u, 0xffu);
        bits |= unpack_right_shift_u32(src_p[7], 0u, 0xffu);
        dst_p->be_int32 = codec_int32_from_bits(bits);
    }
    return 0;
}

int fixture_be_mix_init(fixture_be_mix_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_be_mix_t));
    return 0;
}

/* be_state */
uint8_t fixture_be_mix_be_state_encode(double value) { return codec_encode_uint8(value); }
double fixture_be_mix_be_state_decode(uint8_t value) { return (double)value; }
bool fixture_be_mix_be_state_is_in_range(uint8_t value) { return value <= 9u; }

/* be_signed_12 */
int16_t fixture_be_mix_be_signed_12_encode(double value) { return codec_encode_int16((value - -40.0) / 0.5); }
double fixture_be_mix_be_signed_12_decode(int16_t value) { return ((double)value * 0.5) + -40.0; }
bool fixture_be_mix_be_signed_12_is_in_range(int16_t value) { return (value >= -2048) && (value <= 2047); }

/* be_zero_only */
uint8_t fixture_be_mix_be_zero_only_encode(double value) { return codec_encode_uint8(value); }
double fixture_be_mix_be_zero_only_decode(uint8_t value) { return (double)value; }
bool fixture_be_mix_be_zero_only_is_in_range(uint8_t value) { return value <= 0u; }

/* be_cross_byte_signed */
int8_t fixture_be_mix_be_cross_byte_signed_encode(double value) { return codec_encode_int8(value); }
double fixture_be_mix_be_cross_byte_signed_decode(int8_t value) { return (double)value; }
bool fixture_be_mix_be_cross_byte_signed_is_in_range(int8_t value) { (void)value; return true; }

/* be_int32 */
int32_t fixture_be_mix_be_int32_encode(double value) { return codec_encode_int32(value / 0.001); }
double fixture_be_mix_be_int32_decode(int32_t value) { return (double)value * 0.001; }
bool fixture_be_mix_be_int32_is_in_range(int32_t value) { return (value >= -2000000000) && (value <= 2000000000); }

/* ---- status_byte ---- */

int fixture_status_byte_pack(uint8_t *dst_p, const fixture_status_byte_t *src_p, size_t size)
{
    if (size < 1u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 1u);
    /* counter */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->counter, 0u, 0x3fu);
    /* heartbeat */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->heartbeat, 7u, 0x80u);
    return 1;
}

int fixture_status_byte_unpack(fixture_status_byte_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 1u) {
        return -EINVAL;
    }
    /* counter */
    dst_p->counter = unpack_right_shift_u8(src_p[0], 0u, 0x3fu);
    /* heartbeat */
    {
        uint8_t bits = unpack_right_shift_u8(src_p[0], 7u, 0x80u);
        if ((bits & 0x01u) != 0u) {
            bits = (uint8_t)(bits | 0xfeu); /* sign-extend from bit 0 */
        }
        dst_p->heartbeat = codec_int8_from_bits(bits);
    }
    return 0;
}

int fixture_status_byte_init(fixture_status_byte_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_status_byte_t));
    return 0;
}

/* counter */
uint8_t fixture_status_byte_counter_encode(double value) { return codec_encode_uint8(value); }
double fixture_status_byte_counter_decode(uint8_t value) { return (double)value; }
bool fixture_status_byte_counter_is_in_range(uint8_t value) { return value <= 64u; }

/* heartbeat */
int8_t fixture_status_byte_heartbeat_encode(double value) { return codec_encode_int8(value); }
double fixture_status_byte_heartbeat_decode(int8_t value) { return (double)value; }
bool fixture_status_byte_heartbeat_is_in_range(int8_t value) { return (value >= -1) && (value <= 0); }

/* ---- temperatures ---- */

int fixture_temperatures_pack(uint8_t *dst_p, const fixture_temperatures_t *src_p, size_t size)
{
    if (size < 6u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 6u);
    /* coolant_temp */
    dst_p[0] |= pack_left_shift_u16((uint16_t)src_p->coolant_temp, 0u, 0xffu);
    dst_p[1] |= pack_right_shift_u16((uint16_t)src_p->coolant_temp, 8u, 0xffu);
    /* ambient_temp */
    dst_p[2] |= pack_left_shift_u8((uint8_t)src_p->ambient_temp, 0u, 0xffu);
    /* oil_pressure */
    dst_p[3] |= pack_left_shift_u16((uint16_t)src_p->oil_pressure, 0u, 0xffu);
    dst_p[4] |= pack_right_shift_u16((uint16_t)src_p->oil_pressure, 8u, 0xffu);
    /* supply_voltage */
    dst_p[5] |= pack_left_shift_u8((uint8_t)src_p->supply_voltage, 0u, 0xffu);
    return 6;
}

int fixture_temperatures_unpack(fixture_temperatures_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 6u) {
        return -EINVAL;
    }
    /* coolant_temp */
    dst_p->coolant_temp = unpack_right_shift_u16(src_p[0], 0u, 0xffu);
    dst_p->coolant_temp |= unpack_left_shift_u16(src_p[1], 8u, 0xffu);
    /* ambient_temp */
    {
        uint8_t bits = unpack_right_shift_u8(src_p[2], 0u, 0xffu);
        dst_p->ambient_temp = codec_int8_from_bits(bits);
    }
    /* oil_pressure */
    dst_p->oil_pressure = unpack_right_shift_u16(src_p[3], 0u, 0xffu);
    dst_p->oil_pressure |= unpack_left_shift_u16(src_p[4], 8u, 0xffu);
    /* supply_voltage */
    dst_p->supply_voltage = unpack_right_shift_u8(src_p[5], 0u, 0xffu);
    return 0;
}

int fixture_temperatures_init(fixture_temperatures_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_temperatures_t));
    return 0;
}

/* coolant_temp */
uint16_t fixture_temperatures_coolant_temp_encode(double value) { return codec_encode_uint16((value - -40.0) / 0.1); }
double fixture_temperatures_coolant_temp_decode(uint16_t value) { return ((double)value * 0.1) + -40.0; }
bool fixture_temperatures_coolant_temp_is_in_range(uint16_t value) { (void)value; return true; }

/* ambient_temp */
int8_t fixture_temperatures_ambient_temp_encode(double value) { return codec_encode_int8(value); }
double fixture_temperatures_ambient_temp_decode(int8_t value) { return (double)value; }
bool fixture_temperatures_ambient_temp_is_in_range(int8_t value) { return value >= -50; }

/* oil_pressure */
uint16_t fixture_temperatures_oil_pressure_encode(double value) { return codec_encode_uint16(value / 0.01); }
double fixture_temperatures_oil_pressure_decode(uint16_t value) { return (double)value * 0.01; }
bool fixture_temperatures_oil_pressure_is_in_range(uint16_t value) { return value <= 60000u; }

/* supply_voltage */
uint8_t fixture_temperatures_supply_voltage_encode(double value) { return codec_encode_uint8((value - 100.0) / 1.0); }
double fixture_temperatures_supply_voltage_decode(uint8_t value) { return ((double)value) + 100.0; }
bool fixture_temperatures_supply_voltage_is_in_range(uint8_t value) { return (value >= 10u) && (value <= 100u); }

/* ---- param_set ---- */

int fixture_param_set_pack(uint8_t *dst_p, const fixture_param_set_t *src_p, size_t size)
{
    if (size < 6u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 6u);
    /* param_id */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->param_id, 0u, 0xffu);
    /* param_ack */
    dst_p[1] |= pack_left_shift_u8((uint8_t)src_p->param_ack, 0u, 0x01u);
    /* only the signal that the multiplexer selects */
    switch (src_p->param_id) {
    case 1u: /* param_gain */
        dst_p[2] |= pack_left_shift_u16((uint16_t)src_p->param_gain, 0u, 0xffu);
        dst_p[3] |= pack_right_shift_u16((uint16_t)src_p->param_gain, 8u, 0xffu);
        break;
    case 2u: /* param_limit */
        dst_p[2] |= pack_left_shift_u32((uint32_t)src_p->param_limit, 0u, 0xffu);
        dst_p[3] |= pack_right_shift_u32((uint32_t)src_p->param_limit, 8u, 0xffu);
        dst_p[4] |= pack_right_shift_u32((uint32_t)src_p->param_limit, 16u, 0xffu);
        dst_p[5] |= pack_right_shift_u32((uint32_t)src_p->param_limit, 24u, 0xffu);
        break;
    case 7u: /* param_mode */
        dst_p[2] |= pack_left_shift_u8((uint8_t)src_p->param_mode, 0u, 0xffu);
        break;
    default:
        break;
    }
    return 6;
}

int fixture_param_set_unpack(fixture_param_set_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 6u) {
        return -EINVAL;
    }
    /* param_id */
    dst_p->param_id = unpack_right_shift_u8(src_p[0], 0u, 0xffu);
    /* param_ack */
    dst_p->param_ack = unpack_right_shift_u8(src_p[1], 0u, 0x01u);
    /* only the signal that the multiplexer selects; the other fields keep their values */
    switch (dst_p->param_id) {
    case 1u: /* param_gain */
        dst_p->param_gain = unpack_right_shift_u16(src_p[2], 0u, 0xffu);
        dst_p->param_gain |= unpack_left_shift_u16(src_p[3], 8u, 0xffu);
        break;
    case 2u: /* param_limit */
        {
            uint32_t bits = unpack_right_shift_u32(src_p[2], 0u, 0xffu);
            bits |= unpack_left_shift_u32(src_p[3], 8u, 0xffu);
            bits |= unpack_left_shift_u32(src_p[4], 16u, 0xffu);
            bits |= unpack_left_shift_u32(src_p[5], 24u, 0xffu);
            dst_p->param_limit = codec_int32_from_bits(bits);
        }
        break;
    case 7u: /* param_mode */
        dst_p->param_mode = unpack_right_shift_u8(src_p[2], 0u, 0xffu);
        break;
    default:
        break;
    }
    return 0;
}

int fixture_param_set_init(fixture_param_set_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_param_set_t));
    return 0;
}

/* param_id */
uint8_t fixture_param_set_param_id_encode(double value) { return codec_encode_uint8(value); }
double fixture_param_set_param_id_decode(uint8_t value) { return (double)value; }
bool fixture_param_set_param_id_is_in_range(uint8_t value) { (void)value; return true; }

/* param_gain */
uint16_t fixture_param_set_param_gain_encode(double value) { return codec_encode_uint16(value / 0.01); }
double fixture_param_set_param_gain_decode(uint16_t value) { return (double)value * 0.01; }
bool fixture_param_set_param_gain_is_in_range(uint16_t value) { (void)value; return true; }

/* param_limit */
int32_t fixture_param_set_param_limit_encode(double value) { return codec_encode_int32(value); }
double fixture_param_set_param_limit_decode(int32_t value) { return (double)value; }
bool fixture_param_set_param_limit_is_in_range(int32_t value) { return (value >= -100000) && (value <= 100000); }

/* param_mode */
uint8_t fixture_param_set_param_mode_encode(double value) { return codec_encode_uint8(value); }
double fixture_param_set_param_mode_decode(uint8_t value) { return (double)value; }
bool fixture_param_set_param_mode_is_in_range(uint8_t value) { return value <= 3u; }

/* param_ack */
uint8_t fixture_param_set_param_ack_encode(double value) { return codec_encode_uint8(value); }
double fixture_param_set_param_ack_decode(uint8_t value) { return (double)value; }
bool fixture_param_set_param_ack_is_in_range(uint8_t value) { return value <= 1u; }

/* ---- tilt_sensor ---- */

int fixture_tilt_sensor_pack(uint8_t *dst_p, const fixture_tilt_sensor_t *src_p, size_t size)
{
    if (size < 2u) {
        return -EINVAL;
    }
    memset(dst_p, 0, 2u);
    /* tilt_valid */
    dst_p[0] |= pack_left_shift_u8((uint8_t)src_p->tilt_valid, 0u, 0x01u);
    /* tilt */
    dst_p[0] |= pack_left_shift_u16((uint16_t)src_p->tilt, 4u, 0xf0u);
    dst_p[1] |= pack_right_shift_u16((uint16_t)src_p->tilt, 4u, 0x07u);
    return 2;
}

int fixture_tilt_sensor_unpack(fixture_tilt_sensor_t *dst_p, const uint8_t *src_p, size_t size)
{
    if (size < 2u) {
        return -EINVAL;
    }
    /* tilt_valid */
    dst_p->tilt_valid = unpack_right_shift_u8(src_p[0], 0u, 0x01u);
    /* tilt */
    {
        uint16_t bits = unpack_right_shift_u16(src_p[0], 4u, 0xf0u);
        bits |= unpack_left_shift_u16(src_p[1], 4u, 0x07u);
        if ((bits & 0x40u) != 0u) {
            bits = (uint16_t)(bits | 0x80u); /* sign-extend from bit 6 */
        }
        dst_p->tilt = codec_int8_from_bits((uint8_t)bits);
    }
    return 0;
}

int fixture_tilt_sensor_init(fixture_tilt_sensor_t *msg_p)
{
    if (msg_p == NULL) {
        return -1;
    }
    memset(msg_p, 0, sizeof(fixture_tilt_sensor_t));
    return 0;
}

/* tilt_valid */
uint8_t fixture_tilt_sensor_tilt_valid_encode(double value) { return codec_encode_uint8(value); }
double fixture_tilt_sensor_tilt_valid_decode(uint8_t value) { return (double)value; }
bool fixture_tilt_sensor_tilt_valid_is_in_range(uint8_t value) { return value <= 1u; }

/* tilt */
int8_t fixture_tilt_sensor_tilt_encode(double value) { return codec_encode_int8(value / 0.5); }
double fixture_tilt_sensor_tilt_decode(int8_t value) { return (double)value * 0.5; }
bool fixture_tilt_sensor_tilt_is_in_range(int8_t value) { return (value >= -64) && (value <= 63); }

