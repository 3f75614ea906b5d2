// Scaffolding of the codec case tables: payload bytes, field access by position, uniform adapters.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "can1.h"

namespace codec_cases {

using Bytes = std::vector<std::uint8_t>;
// Raw field values of one record, in record (signal) order.
using Fields = std::vector<std::int64_t>;

// Fill for payload bytes that pack must either overwrite or leave alone.
constexpr std::uint8_t kPayloadCanary = 0xCC;
// Fill for raw records before unpack: every field starts far from any expected value.
constexpr std::uint8_t kRecordCanary = 0xA5;

inline std::string hex(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(data[i]));
        if (i != 0) {
            text += ' ';
        }
        text += byte;
    }
    return text;
}

inline std::string hex(const Bytes& bytes) { return hex(bytes.data(), bytes.size()); }

// Turns a case label into a GoogleTest name: letters, digits and underscores only.
inline std::string test_name(const std::string& label, std::size_t index)
{
    std::string name;
    for (const char c : label) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += keep ? c : '_';
    }
    return name + "_" + std::to_string(index);
}

template <typename Target>
bool fits(std::int64_t value)
{
    if constexpr (std::is_signed_v<Target>) {
        return value >= std::numeric_limits<Target>::min() && value <= std::numeric_limits<Target>::max();
    } else {
        return value >= 0 && static_cast<std::uint64_t>(value) <= std::numeric_limits<Target>::max();
    }
}

// Field names from a stringified member-pointer list such as "&R::soc, &R::min_cell_volt".
inline std::vector<std::string> member_names(const char* list)
{
    std::vector<std::string> names;
    std::string current;
    for (const char* p = list;; ++p) {
        if (*p == ',' || *p == '\0') {
            const std::size_t scope = current.rfind("::");
            names.push_back(scope == std::string::npos ? current : current.substr(scope + 2));
            current.clear();
            if (*p == '\0') {
                break;
            }
        } else if (*p != ' ' && *p != '&') {
            current += *p;
        }
    }
    return names;
}

// One field of a raw record: where it lies, and how a table's 64-bit value goes into and out of its
// type. Plain functions per field type, so that a catalogue of records stays cheap to compile.
struct FieldAccess {
    std::size_t offset = 0;
    std::int64_t (*get)(const unsigned char* field) = nullptr;
    // Stores the value converted to the field's type; false when it does not fit.
    bool (*set)(unsigned char* field, std::int64_t value) = nullptr;
};

template <typename Field>
std::int64_t get_field(const unsigned char* field)
{
    Field value;
    std::memcpy(&value, field, sizeof value);
    return static_cast<std::int64_t>(value);
}

template <typename Field>
bool set_field(unsigned char* field, std::int64_t value)
{
    const Field converted = static_cast<Field>(value);
    std::memcpy(field, &converted, sizeof converted);
    return fits<Field>(value);
}

// Pack and unpack of one message in terms of table fields, whatever its record type.
struct RecordCodec {
    virtual ~RecordCodec() = default;
    // Packs a record holding the fields into dst with the given size.
    virtual int pack_fields(const Fields& values, std::uint8_t* dst, std::size_t size) const = 0;
    // Unpacks the source into a record whose bytes start at `prefill` and gives back its fields.
    virtual int unpack_fields(const std::uint8_t* src, std::size_t size, std::uint8_t prefill, Fields& out) const = 0;
};

// One message's pack and unpack functions together with positional access to its record's fields.
template <typename Record>
struct MessageCodec : RecordCodec {
    using Pack = int (*)(std::uint8_t*, const Record*, std::size_t);
    using Unpack = int (*)(Record*, const std::uint8_t*, std::size_t);

    std::string name;
    Pack pack = nullptr;
    Unpack unpack = nullptr;
    std::vector<std::string> field_names;
    std::vector<FieldAccess> fields;

    static Record filled_with(std::uint8_t pattern)
    {
        Record record;
        std::memset(&record, pattern, sizeof record);
        return record;
    }

    // A record whose every byte starts at 0 and whose fields then take the given values.
    Record record_of(const Fields& values) const
    {
        Record record = filled_with(0);
        EXPECT_EQ(values.size(), fields.size()) << "table row of " << name << " lists the wrong number of fields";
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
        for (std::size_t i = 0; i < values.size() && i < fields.size(); ++i) {
            // Table values must be representable in the field; the codec's own masking is what is tested.
            EXPECT_TRUE(fields[i].set(bytes + fields[i].offset, values[i]))
                << "table value " << values[i] << " does not fit field " << field_names[i];
        }
        return record;
    }

    Fields fields_of(const Record& record) const
    {
        Fields values;
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
        for (const FieldAccess& field : fields) {
            values.push_back(field.get(bytes + field.offset));
        }
        return values;
    }

    int pack_fields(const Fields& values, std::uint8_t* dst, std::size_t size) const override
    {
        const Record record = record_of(values);
        return pack(dst, &record, size);
    }

    int unpack_fields(const std::uint8_t* src, std::size_t size, std::uint8_t prefill, Fields& out) const override
    {
        Record record = filled_with(prefill);
        const int result = unpack(&record, src, size);
        out = fields_of(record);
        return result;
    }
};

template <typename Record, typename... Types>
MessageCodec<Record> make_codec(const char* name, typename MessageCodec<Record>::Pack pack,
                                typename MessageCodec<Record>::Unpack unpack, const char* member_list,
                                Types Record::*... members)
{
    static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>);
    MessageCodec<Record> codec;
    codec.name = name;
    codec.pack = pack;
    codec.unpack = unpack;
    codec.field_names = member_names(member_list);
    const Record probe{};
    const auto* base = reinterpret_cast<const unsigned char*>(&probe);
    (codec.fields.push_back({static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&(probe.*members)) - base),
                             &get_field<Types>, &set_field<Types>}),
     ...);
    return codec;
}

// CODEC_MESSAGE(ams_in, &R::ts_activate, ...): the message's codec with its fields in record order;
// R names the raw record type inside the field list.
#define CODEC_MESSAGE(msg, ...)                                                                         \
    [] {                                                                                                \
        using R = can1_##msg##_t;                                                                       \
        return ::codec_cases::make_codec<R>(#msg, &can1_##msg##_pack, &can1_##msg##_unpack, #__VA_ARGS__, \
                                            __VA_ARGS__);                                               \
    }()

// Per-signal conversions widened to 64-bit raw values, so one table can hold every raw type.
template <typename Raw>
std::function<std::int64_t(double)> widen_encode(Raw (*encode)(double))
{
    return [encode](double value) { return static_cast<std::int64_t>(encode(value)); };
}

template <typename Raw>
std::function<double(std::int64_t)> widen_decode(double (*decode)(Raw))
{
    return [decode](std::int64_t raw) {
        EXPECT_TRUE(fits<Raw>(raw)) << "table raw value " << raw << " does not fit the signal's raw type";
        return decode(static_cast<Raw>(raw));
    };
}

template <typename Raw>
std::function<bool(std::int64_t)> widen_in_range(bool (*in_range)(Raw))
{
    return [in_range](std::int64_t raw) {
        EXPECT_TRUE(fits<Raw>(raw)) << "table raw value " << raw << " does not fit the signal's raw type";
        return in_range(static_cast<Raw>(raw));
    };
}

// Label and adapter of one signal's function, for the first two members of a conversion row.
#define SIGNAL_ENCODE(msg, sig) #msg "." #sig, ::codec_cases::widen_encode(&can1_##msg##_##sig##_encode)
#define SIGNAL_DECODE(msg, sig) #msg "." #sig, ::codec_cases::widen_decode(&can1_##msg##_##sig##_decode)
#define SIGNAL_IN_RANGE(msg, sig) #msg "." #sig, ::codec_cases::widen_in_range(&can1_##msg##_##sig##_is_in_range)

}  // namespace codec_cases
