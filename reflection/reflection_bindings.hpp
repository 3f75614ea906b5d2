// Builds reflection entries from a database's generated codec functions; used by the generated table.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "reflection.hpp"

namespace canlib::reflection {

// The low bits of value read as Field (two's complement), without implementation-defined casts.
template <typename Field>
constexpr Field wrap_to(std::int64_t value)
{
    using Bits = std::make_unsigned_t<Field>;
    // Conversion to an unsigned type is modulo 2^n, so just the low bits stay: for an 8-bit field
    // 300 becomes 44 and -1 becomes 255.
    const Bits bits = static_cast<Bits>(static_cast<std::uint64_t>(value));
    // Handled apart because the branch below would shift by 64 for this type, which is not a valid
    // shift.
    if constexpr (std::is_same_v<Field, std::int64_t>) {
        return value;
    } else if constexpr (std::is_signed_v<Field>) {
        // Bit patterns above the signed maximum stand for negative values: for int8_t, 200 exceeds
        // 127 and becomes 200 - 256 = -56.
        if (bits > static_cast<Bits>(std::numeric_limits<Field>::max())) {
            return static_cast<Field>(static_cast<std::int64_t>(bits) -
                                      (std::int64_t{1} << std::numeric_limits<Bits>::digits));
        }
    }
    return static_cast<Field>(bits);
}

// A field's value as the table's 64-bit raw value and back: integers by their two's-complement
// bits (a 64-bit unsigned value above INT64_MAX reads negative), floats by their IEEE 754 bits.
template <typename Field>
std::int64_t raw_of(Field value)
{
    // The bits are copied, not the value converted: 1.0f gives 0x3F800000, that is 1065353216. The
    // unsigned result then goes through raw_of again, so a negative double, whose top bit is set,
    // ends up as a negative raw value.
    if constexpr (std::is_floating_point_v<Field>) {
        using Bits = std::conditional_t<sizeof(Field) == 4, std::uint32_t, std::uint64_t>;
        Bits bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return raw_of<Bits>(bits);
    } else if constexpr (std::is_same_v<Field, std::uint64_t>) {
        // Above INT64_MAX the complement is small enough to convert, so no step overflows: 2^64 -
        // 1 gives -0 - 1 = -1, and 2^63 gives INT64_MIN.
        return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? static_cast<std::int64_t>(value)
                   : -static_cast<std::int64_t>(~value) - 1;
    } else {
        return value;
    }
}

// The inverse of raw_of for the same Field. A raw value too wide for the field is cut to its low
// bits, not refused: 256 stored in a uint8_t field reads back as 0.
template <typename Field>
Field field_of(std::int64_t raw)
{
    if constexpr (std::is_floating_point_v<Field>) {
        using Bits = std::conditional_t<sizeof(Field) == 4, std::uint32_t, std::uint64_t>;
        // For a 4-byte float the upper 32 bits of raw are dropped here, so a sign-extended and a
        // zero-extended pattern give the same float.
        const Bits bits = static_cast<Bits>(static_cast<std::uint64_t>(raw));
        Field value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    } else {
        return wrap_to<Field>(raw);
    }
}

// Left undefined, so a template argument that is not a pointer to member fails to compile; the
// specialisation below takes such a pointer apart.
template <typename Member>
struct member_pointer;

template <typename Record, typename Field>
struct member_pointer<Field Record::*> {
    using record = Record;
    using field = Field;
};

// The field and the codec functions are template arguments, so each instantiation has static
// functions with the plain pointer types SignalInfo stores, and no state is needed. The void
// pointers are cast unchecked: a record passed in must really be a Record.
template <auto FieldPointer, auto Encode, auto Decode, auto InRange>
struct SignalThunks {
    using Record = typename member_pointer<decltype(FieldPointer)>::record;
    using Field = typename member_pointer<decltype(FieldPointer)>::field;
    static std::int64_t get(const void* record) { return raw_of<Field>(static_cast<const Record*>(record)->*FieldPointer); }
    static void set(void* record, std::int64_t raw) { static_cast<Record*>(record)->*FieldPointer = field_of<Field>(raw); }
    static std::int64_t encode(double physical) { return raw_of<Field>(Encode(physical)); }
    static double decode(std::int64_t raw) { return Decode(field_of<Field>(raw)); }
    static bool is_in_range(std::int64_t raw) { return InRange(field_of<Field>(raw)); }
};

// The words of a signal row in the generated table.
enum class ByteOrder { little_endian, big_endian };
inline constexpr ByteOrder little_endian = ByteOrder::little_endian;
inline constexpr ByteOrder big_endian = ByteOrder::big_endian;

// min and max count only when whole_field is false; make_signal otherwise takes the limits from
// the field type.
struct RawBounds {
    bool whole_field;  // is_in_range accepts every value of the field type
    std::int64_t min;
    std::int64_t max;
};
inline constexpr RawBounds whole_field{true, 0, 0};
constexpr RawBounds bounds(std::int64_t min, std::int64_t max)
{
    return RawBounds{false, min, max};
}

struct Multiplexing {
    MuxRole role;
    unsigned value;
};
inline constexpr Multiplexing not_multiplexed{MuxRole::none, 0};
inline constexpr Multiplexing multiplexer{MuxRole::multiplexer, 0};
// For a signal present only when its message's multiplexer has this value; the other two constants
// carry 0, which has no meaning there.
constexpr Multiplexing selected_by(unsigned multiplexer_value)
{
    return Multiplexing{MuxRole::multiplexed, multiplexer_value};
}

// The whole range of a field as raw bounds, clamped to the 64-bit signed raw value; floats have no
// integer range and get the whole of it.
template <typename Field>
constexpr std::int64_t whole_field_min()
{
    if constexpr (std::is_floating_point_v<Field>) {
        return std::numeric_limits<std::int64_t>::min();
    } else {
        return std::numeric_limits<Field>::min();
    }
}

// uint64_t is clamped because its maximum does not fit the signed raw value; narrower fields keep
// their own, such as 255 for uint8_t.
template <typename Field>
constexpr std::int64_t whole_field_max()
{
    if constexpr (std::is_floating_point_v<Field> || std::is_same_v<Field, std::uint64_t>) {
        return std::numeric_limits<std::int64_t>::max();
    } else {
        return std::numeric_limits<Field>::max();
    }
}

// A signal's entry; its signedness and field width are its raw record field's.
template <auto FieldPointer, auto Encode, auto Decode, auto InRange>
constexpr SignalInfo make_signal(const char* name, unsigned start_bit, unsigned length, ByteOrder byte_order,
                                 double scale, double offset, RawBounds raw_bounds,
                                 Multiplexing multiplexing = not_multiplexed)
{
    using Thunks = SignalThunks<FieldPointer, Encode, Decode, InRange>;
    using Field = typename Thunks::Field;
    // For an int16_t field, whole_field gives -32768 to 32767, while bounds(0, 100) is taken over
    // unchanged.
    const std::int64_t raw_min = raw_bounds.whole_field ? whole_field_min<Field>() : raw_bounds.min;
    const std::int64_t raw_max = raw_bounds.whole_field ? whole_field_max<Field>() : raw_bounds.max;
    // The values are matched to SignalInfo's members by position, so both orders must change
    // together. Swapped neighbours of one type, such as scale and offset, would still compile.
    return SignalInfo{name,
                      start_bit,
                      length,
                      byte_order == ByteOrder::little_endian,
                      std::is_signed_v<Field>,
                      sizeof(Field) * 8,
                      scale,
                      offset,
                      raw_bounds.whole_field,
                      raw_min,
                      raw_max,
                      multiplexing.role,
                      multiplexing.value,
                      Thunks::get,
                      Thunks::set,
                      Thunks::encode,
                      Thunks::decode,
                      Thunks::is_in_range,
                      std::is_floating_point_v<Field>};
}

// Gives a message's typed codec functions the void-pointer signatures of MessageInfo. As with the
// signals, the caller must pair a record with its own message.
template <typename Record, auto Pack, auto Unpack, auto Init>
struct MessageThunks {
    static int pack(std::uint8_t* destination, const void* record, std::size_t size)
    {
        return Pack(destination, static_cast<const Record*>(record), size);
    }
    static int unpack(void* record, const std::uint8_t* source, std::size_t size)
    {
        return Unpack(static_cast<Record*>(record), source, size);
    }
    static int init(void* record) { return Init(static_cast<Record*>(record)); }
};

// The signal table of a message without signals.
struct no_signals {};

// A separate overload, since an array of zero length could not be passed to the one below. The
// null table comes with a count of 0, so loops over the signals never touch it.
template <typename Record, auto Pack, auto Unpack, auto Init>
constexpr MessageInfo make_message(const char* name, std::uint32_t frame_id, unsigned length, no_signals)
{
    using Thunks = MessageThunks<Record, Pack, Unpack, Init>;
    return MessageInfo{name, frame_id, length, sizeof(Record), nullptr, 0, Thunks::pack, Thunks::unpack, Thunks::init};
}

// The count is deduced from the array, so it cannot drift from the table. Only the array's address
// is stored, which means the table must outlive the entry.
template <typename Record, auto Pack, auto Unpack, auto Init, std::size_t SignalCount>
constexpr MessageInfo make_message(const char* name, std::uint32_t frame_id, unsigned length,
                                   const SignalInfo (&signals)[SignalCount])
{
    using Thunks = MessageThunks<Record, Pack, Unpack, Init>;
    return MessageInfo{name,    frame_id,    length,       sizeof(Record), signals,
                       SignalCount, Thunks::pack, Thunks::unpack, Thunks::init};
}

}  // namespace canlib::reflection
