/* Internals of the generated codec: the bit helpers that place signal bits in payload bytes and the
 * encode arithmetic. Included once, at the top of each generated codec source; nothing here is exported. */
#ifndef CODEC_INTERNAL_H
#define CODEC_INTERNAL_H

#include <stdint.h>

/* The bit helpers. Every pack and unpack function moves payload bits only through these.
 * Pack helpers shift the whole field value and keep the byte's bits that the mask lets through;
 * unpack helpers mask the payload byte first and shift afterwards. All shifts are logical. */

static inline uint8_t pack_left_shift_u8(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value << shift) & mask);
}

static inline uint8_t pack_left_shift_u16(uint16_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value << shift) & mask);
}

static inline uint8_t pack_left_shift_u32(uint32_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value << shift) & mask);
}

static inline uint8_t pack_left_shift_u64(uint64_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value << shift) & mask);
}

static inline uint8_t pack_right_shift_u16(uint16_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value >> shift) & mask);
}

static inline uint8_t pack_right_shift_u32(uint32_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value >> shift) & mask);
}

static inline uint8_t pack_right_shift_u64(uint64_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value >> shift) & mask);
}

static inline uint16_t unpack_left_shift_u16(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint16_t)((uint16_t)(value & mask) << shift);
}

static inline uint32_t unpack_left_shift_u32(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint32_t)((uint32_t)(value & mask) << shift);
}

static inline uint64_t unpack_left_shift_u64(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint64_t)((uint64_t)(value & mask) << shift);
}

static inline uint8_t unpack_right_shift_u8(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint8_t)((uint8_t)(value & mask) >> shift);
}

static inline uint16_t unpack_right_shift_u16(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint16_t)((uint8_t)(value & mask) >> shift);
}

static inline uint32_t unpack_right_shift_u32(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint32_t)((uint8_t)(value & mask) >> shift);
}

static inline uint64_t unpack_right_shift_u64(uint8_t value, uint8_t shift, uint8_t mask)
{
    return (uint64_t)((uint8_t)(value & mask) >> shift);
}

/* Two's-complement reinterpretation of a field's bits. A plain cast of an unsigned value above the
 * signed maximum is implementation-defined in C, so the negative values are computed instead;
 * compilers reduce each of these to nothing. */

static inline int8_t codec_int8_from_bits(uint8_t bits)
{
    return (bits <= (uint8_t)INT8_MAX) ? (int8_t)bits : (int8_t)((int)bits - 256);
}

static inline int16_t codec_int16_from_bits(uint16_t bits)
{
    return (bits <= (uint16_t)INT16_MAX) ? (int16_t)bits : (int16_t)((int32_t)bits - 65536);
}

static inline int32_t codec_int32_from_bits(uint32_t bits)
{
    return (bits <= (uint32_t)INT32_MAX) ? (int32_t)bits : (int32_t)((int64_t)bits - 4294967296LL);
}

static inline int64_t codec_int64_from_bits(uint64_t bits)
{
    return (bits <= (uint64_t)INT64_MAX) ? (int64_t)bits : (int64_t)(-(int64_t)(~bits) - 1);
}

/* Truncation of an encode quotient toward zero. A NaN, an infinity or a quotient whose truncation
 * lies outside the integer's range gives the most negative integer of that width, which is what the
 * common hardware conversion yields; a plain cast would be undefined behaviour. The bounds are exact
 * doubles: -2^31 - 1, 2^31, -2^63 and 2^63. */

static inline int32_t codec_truncate_to_int32(double quotient)
{
    if (quotient > -2147483649.0 && quotient < 2147483648.0) {
        return (int32_t)quotient;
    }
    return INT32_MIN;
}

static inline int64_t codec_truncate_to_int64(double quotient)
{
    if (quotient >= -9223372036854775808.0 && quotient < 9223372036854775808.0) {
        return (int64_t)quotient;
    }
    return INT64_MIN;
}

/* Raw value of an encode quotient for each raw field type: the low bits of the truncated integer,
 * read in the raw type. Unsigned 32-bit fields truncate through 64 bits so that their whole range is
 * reachable; every other type truncates through 32 bits. */

static inline uint8_t codec_encode_uint8(double quotient)
{
    return (uint8_t)(uint32_t)codec_truncate_to_int32(quotient);
}

static inline int8_t codec_encode_int8(double quotient)
{
    return codec_int8_from_bits((uint8_t)(uint32_t)codec_truncate_to_int32(quotient));
}

static inline uint16_t codec_encode_uint16(double quotient)
{
    return (uint16_t)(uint32_t)codec_truncate_to_int32(quotient);
}

static inline int16_t codec_encode_int16(double quotient)
{
    return codec_int16_from_bits((uint16_t)(uint32_t)codec_truncate_to_int32(quotient));
}

static inline uint32_t codec_encode_uint32(double quotient)
{
    return (uint32_t)(uint64_t)codec_truncate_to_int64(quotient);
}

static inline int32_t codec_encode_int32(double quotient)
{
    return codec_truncate_to_int32(quotient);
}

/* 64-bit fields: a quotient in the unsigned range converts directly, so that the whole range is
 * reachable; any other quotient gives the low bits of its truncation through int64_t. */

static inline uint64_t codec_encode_uint64(double quotient)
{
    if (quotient >= 0.0 && quotient < 18446744073709551616.0) {
        return (uint64_t)quotient;
    }
    return (uint64_t)codec_truncate_to_int64(quotient);
}

static inline int64_t codec_encode_int64(double quotient)
{
    return codec_truncate_to_int64(quotient);
}

/* Float and double signals carry the quotient itself; conversion to float rounds as IEEE 754 does
 * (beyond its range to an infinity). */

static inline float codec_encode_float(double quotient)
{
    return (float)quotient;
}

static inline double codec_encode_double(double quotient)
{
    return quotient;
}

#endif /* CODEC_INTERNAL_H */
