/* Header-only unpack and decode of the fixture bus database, for programs that want the
 * codec's bit work in line with their own code: the bodies of the exported functions, static
 * inline, named with _inline after them. The results are the exported functions' when
 * this code is compiled like the library, without fused multiply-add (-ffp-contract=off;
 * the CMake target canlib::codec_inline sets it).
 * Generated from fixture.dbc by can_codegen; do not edit: change the database and rebuild. */
#ifndef FIXTURE_INLINE_H
#define FIXTURE_INLINE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include "fixture.h"
#include "codec_internal.h"

/* ---- le_mix ---- */
static inline int fixture_le_mix_unpack_inline(fixture_le_mix_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_le_mix_le_flag_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_le_mix_le_signed_12_decode_inline(int16_t value)
{ return (double)value; }
static inline double fixture_le_mix_le_cross_byte_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_le_mix_le_doubled_decode_inline(uint8_t value)
{ return (double)value * 2.0; }
static inline double fixture_le_mix_le_uint32_decode_inline(uint32_t value)
{ return (double)value * 0.1; }

/* ---- be_mix ---- */
static inline int fixture_be_mix_unpack_inline(fixture_be_mix_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_be_mix_be_state_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_be_mix_be_signed_12_decode_inline(int16_t value)
{ return ((double)value * 0.5) + -40.0; }
static inline double fixture_be_mix_be_zero_only_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_be_mix_be_cross_byte_signed_decode_inline(int8_t value)
{ return (double)value; }
static inline double fixture_be_mix_be_int32_decode_inline(int32_t value)
{ return (double)value * 0.001; }

/* ---- status_byte ---- */
static inline int fixture_status_byte_unpack_inline(fixture_status_byte_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_status_byte_counter_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_status_byte_heartbeat_decode_inline(int8_t value)
{ return (double)value; }

/* ---- temperatures ---- */
static inline int fixture_temperatures_unpack_inline(fixture_temperatures_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_temperatures_coolant_temp_decode_inline(uint16_t value)
{ return ((double)value * 0.1) + -40.0; }
static inline double fixture_temperatures_ambient_temp_decode_inline(int8_t value)
{ return (double)value; }
static inline double fixture_temperatures_oil_pressure_decode_inline(uint16_t value)
{ return (double)value * 0.01; }
static inline double fixture_temperatures_supply_voltage_decode_inline(uint8_t value)
{ return ((double)value) + 100.0; }

/* ---- param_set ---- */
static inline int fixture_param_set_unpack_inline(fixture_param_set_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_param_set_param_id_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_param_set_param_gain_decode_inline(uint16_t value)
{ return (double)value * 0.01; }
static inline double fixture_param_set_param_limit_decode_inline(int32_t value)
{ return (double)value; }
static inline double fixture_param_set_param_mode_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_param_set_param_ack_decode_inline(uint8_t value)
{ return (double)value; }

/* ---- tilt_sensor ---- */
static inline int fixture_tilt_sensor_unpack_inline(fixture_tilt_sensor_t *dst_p, const uint8_t *src_p, size_t size)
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

static inline double fixture_tilt_sensor_tilt_valid_decode_inline(uint8_t value)
{ return (double)value; }
static inline double fixture_tilt_sensor_tilt_decode_inline(int8_t value)
{ return (double)value * 0.5; }

#endif /* FIXTURE_INLINE_H */
