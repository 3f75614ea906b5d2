// Builds reflection entries from a database's generated codec functions; used by the generated table.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "reflection.hpp"

namespace canlib::reflection {

// The low bits of value read as Field (two's complement), without implementation-defined casts.
template <typename Field>
constexpr Field wrap_to(std::int64_t value)
{
    using Bits = std::make_unsigned_t<Field>;
    const Bits bits = static_cast<Bits>(static_cast<std::uint64_t>(value));
    if constexpr (std::is_signed_v<Field>) {
        if (bits > static_cast<Bits>(std::numeric_limits<Field>::max())) {
            return static_cast<Field>(static_cast<std::int64_t>(bits) -
                                      (std::int64_t{1} << std::numeric_limits<Bits>::digits));
        }
    }
    return static_cast<Field>(bits);
}

template <typename Member>
struct member_pointer;

template <typename Record, typename Field>
struct member_pointer<Field Record::*> {
    using record = Record;
    using field = Field;
};

template <auto FieldPointer, auto Encode, auto Decode, auto InRange>
struct SignalThunks {
    using Record = typename member_pointer<decltype(FieldPointer)>::record;
    using Field = typename member_pointer<decltype(FieldPointer)>::field;
    static std::int64_t get(const void* record) { return static_cast<const Record*>(record)->*FieldPointer; }
    static void set(void* record, std::int64_t raw) { static_cast<Record*>(record)->*FieldPointer = wrap_to<Field>(raw); }
    static std::int64_t encode(double physical) { return Encode(physical); }
    static double decode(std::int64_t raw) { return Decode(wrap_to<Field>(raw)); }
    static bool is_in_range(std::int64_t raw) { return InRange(wrap_to<Field>(raw)); }
};

// The words of a signal row in the generated table.
enum class ByteOrder { little_endian, big_endian };
inline constexpr ByteOrder little_endian = ByteOrder::little_endian;
inline constexpr ByteOrder big_endian = ByteOrder::big_endian;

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
constexpr Multiplexing selected_by(unsigned multiplexer_value)
{
    return Multiplexing{MuxRole::multiplexed, multiplexer_value};
}

// A signal's entry; its signedness and field width are its raw record field's.
template <auto FieldPointer, auto Encode, auto Decode, auto InRange>
constexpr SignalInfo make_signal(const char* name, unsigned start_bit, unsigned length, ByteOrder byte_order,
                                 double scale, double offset, RawBounds raw_bounds,
                                 Multiplexing multiplexing = not_multiplexed)
{
    using Thunks = SignalThunks<FieldPointer, Encode, Decode, InRange>;
    using Field = typename Thunks::Field;
    const std::int64_t raw_min = raw_bounds.whole_field ? std::numeric_limits<Field>::min() : raw_bounds.min;
    const std::int64_t raw_max = raw_bounds.whole_field ? std::numeric_limits<Field>::max() : raw_bounds.max;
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
                      Thunks::is_in_range};
}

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

template <typename Record, auto Pack, auto Unpack, auto Init, std::size_t SignalCount>
constexpr MessageInfo make_message(const char* name, std::uint32_t frame_id, unsigned length,
                                   const SignalInfo (&signals)[SignalCount])
{
    using Thunks = MessageThunks<Record, Pack, Unpack, Init>;
    return MessageInfo{name,    frame_id,    length,       sizeof(Record), signals,
                       SignalCount, Thunks::pack, Thunks::unpack, Thunks::init};
}

}  // namespace canlib::reflection
