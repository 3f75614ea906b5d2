// Every message and signal of the database against the reference model: pack, unpack, init,
// encode, decode and is_in_range on random and boundary inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "can1_reflection.hpp"
#include "reference_model.hpp"

using canlib::reflection::MessageInfo;
using canlib::reflection::MuxRole;
using canlib::reflection::SignalInfo;

namespace {

constexpr int rounds_per_message = 400;

const SignalInfo* multiplexer_of(const MessageInfo& message)
{
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        if (message.signals[i].mux_role == MuxRole::multiplexer) {
            return &message.signals[i];
        }
    }
    return nullptr;
}

std::vector<unsigned char> blank_record(const MessageInfo& message, unsigned char fill)
{
    return std::vector<unsigned char>(message.record_size, fill);
}

// A random field value: often a boundary of the field type or of the raw range, else anything the
// field type holds (so over-wide values occur too).
std::int64_t random_field_value(const SignalInfo& signal, std::mt19937_64& random)
{
    const std::int64_t field_min = signal.is_signed ? -(std::int64_t{1} << (signal.field_bits - 1)) : 0;
    const std::int64_t field_max = signal.is_signed ? (std::int64_t{1} << (signal.field_bits - 1)) - 1
                                                    : (std::int64_t{1} << signal.field_bits) - 1;
    const std::int64_t signal_max = signal.is_signed ? (std::int64_t{1} << (signal.length - 1)) - 1
                                                     : (std::int64_t{1} << signal.length) - 1;
    const std::int64_t boundaries[] = {0,           1,           -1,          field_min,       field_max,
                                       signal_max,  signal_max + 1, -signal_max - 1, signal.raw_min, signal.raw_max,
                                       signal.raw_min - 1, signal.raw_max + 1};
    if (random() % 3 == 0) {
        return boundaries[random() % std::size(boundaries)];
    }
    return std::uniform_int_distribution<std::int64_t>(field_min, field_max)(random);
}

std::string describe(const MessageInfo& message, const SignalInfo& signal)
{
    return std::string(message.name) + "." + signal.name;
}

class EveryMessage : public ::testing::TestWithParam<const MessageInfo*> {};

}  // namespace

TEST_P(EveryMessage, PackPlacesEveryBitAsTheModelSays)
{
    const MessageInfo& message = *GetParam();
    const SignalInfo* multiplexer = multiplexer_of(message);
    std::mt19937_64 random(message.frame_id);
    for (int round = 0; round < rounds_per_message; ++round) {
        std::vector<unsigned char> record = blank_record(message, 0);
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            message.signals[i].set(record.data(), random_field_value(message.signals[i], random));
        }
        if (multiplexer != nullptr && round % 2 == 0) {
            // Usually select a multiplexed signal, sometimes a value that selects none.
            const SignalInfo& pick = message.signals[random() % message.signal_count];
            multiplexer->set(record.data(), pick.mux_role == MuxRole::multiplexed ? pick.mux_value : 11);
        }

        std::uint8_t expected[8] = {};
        const std::uint64_t selector = multiplexer != nullptr ? static_cast<std::uint64_t>(multiplexer->get(record.data())) : 0;
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            if (!model::is_present(signal, selector)) {
                continue;
            }
            const std::uint64_t bits = model::field_bits(signal, signal.get(record.data()));
            const std::vector<unsigned> positions = model::bit_positions(signal);
            for (unsigned bit = 0; bit < signal.length; ++bit) {
                if ((bits >> bit) & 1u) {
                    expected[positions[bit] / 8] = static_cast<std::uint8_t>(expected[positions[bit] / 8] | (1u << (positions[bit] % 8)));
                }
            }
        }

        std::uint8_t payload[12];
        std::memset(payload, 0xA5, sizeof payload);
        const std::size_t size = message.length + static_cast<std::size_t>(random() % (sizeof payload - message.length + 1));
        ASSERT_EQ(message.pack(payload, record.data(), size), static_cast<int>(message.length)) << message.name;
        ASSERT_EQ(std::memcmp(payload, expected, message.length), 0) << message.name << " round " << round;
        for (std::size_t byte = message.length; byte < sizeof payload; ++byte) {
            ASSERT_EQ(payload[byte], 0xA5) << message.name << ": byte " << byte << " is past the length";
        }
    }
}

TEST_P(EveryMessage, UnpackReadsEveryBitAsTheModelSays)
{
    const MessageInfo& message = *GetParam();
    const SignalInfo* multiplexer = multiplexer_of(message);
    std::mt19937_64 random(message.frame_id * 7u + 1u);
    for (int round = 0; round < rounds_per_message; ++round) {
        std::uint8_t payload[8];
        for (std::uint8_t& byte : payload) {
            byte = static_cast<std::uint8_t>(random());
        }
        if (multiplexer != nullptr && round % 2 == 0) {
            const SignalInfo& pick = message.signals[random() % message.signal_count];
            payload[0] = static_cast<std::uint8_t>(pick.mux_value);
            payload[1] = 0;
        }
        // Start from a record full of 0x55 bytes: every field not unpacked must keep it.
        std::vector<unsigned char> record = blank_record(message, 0x55);
        const std::vector<unsigned char> before = record;
        ASSERT_EQ(message.unpack(record.data(), payload, message.length), 0);

        auto model_field = [&](const SignalInfo& signal) {
            const std::vector<unsigned> positions = model::bit_positions(signal);
            std::uint64_t bits = 0;
            for (unsigned bit = 0; bit < signal.length; ++bit) {
                bits |= static_cast<std::uint64_t>((payload[positions[bit] / 8] >> (positions[bit] % 8)) & 1) << bit;
            }
            return model::field_value(signal, bits);
        };
        const std::uint64_t selector = multiplexer != nullptr ? static_cast<std::uint64_t>(model_field(*multiplexer)) : 0;
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            if (model::is_present(signal, selector)) {
                ASSERT_EQ(signal.get(record.data()), model_field(signal)) << describe(message, signal) << " round " << round;
            } else {
                ASSERT_EQ(signal.get(record.data()), signal.get(before.data())) << describe(message, signal) << " was changed";
            }
        }
    }
}

TEST_P(EveryMessage, ShortBuffersAreRefusedUntouchedAndInitClears)
{
    const MessageInfo& message = *GetParam();
    std::uint8_t payload[8];
    std::memset(payload, 0x3C, sizeof payload);
    std::vector<unsigned char> record = blank_record(message, 0x77);
    const std::vector<unsigned char> before = record;
    for (std::size_t size = 0; size < message.length; ++size) {
        EXPECT_EQ(message.pack(payload, record.data(), size), -EINVAL) << message.name << " size " << size;
        EXPECT_EQ(message.unpack(record.data(), payload, size), -EINVAL) << message.name << " size " << size;
    }
    for (const std::uint8_t byte : payload) {
        EXPECT_EQ(byte, 0x3C) << message.name;
    }
    EXPECT_EQ(record, before) << message.name;

    EXPECT_EQ(message.init(record.data()), 0);
    EXPECT_EQ(record, blank_record(message, 0)) << message.name;
    EXPECT_EQ(message.init(nullptr), -1);
}

TEST_P(EveryMessage, SignalConversionsAgreeWithTheModel)
{
    const MessageInfo& message = *GetParam();
    std::mt19937_64 random(message.frame_id * 13u + 5u);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        const SignalInfo& signal = message.signals[i];
        std::vector<double> values = {0.0, -0.0, nan, inf, -inf, 1e300, -1e300, 1e10, -1e10, 5e9, -5e9,
                                      4294967296.0, 4294967295.0, 2147483648.0, -2147483649.0, 9.3e18, -9.3e18};
        for (const std::int64_t raw : {signal.raw_min, signal.raw_max, signal.raw_min - 1, signal.raw_max + 1}) {
            const double physical = static_cast<double>(raw) * signal.scale + signal.offset;
            values.insert(values.end(), {physical, std::nextafter(physical, inf), std::nextafter(physical, -inf)});
        }
        for (int k = 0; k < 200; ++k) {
            const std::int64_t raw = random_field_value(signal, random);
            values.push_back(static_cast<double>(raw) * signal.scale + signal.offset);
            values.push_back(std::uniform_real_distribution<double>(-3e9, 3e9)(random) * signal.scale);
        }
        for (const double value : values) {
            ASSERT_EQ(signal.encode(value), model::encode(signal, value)) << describe(message, signal) << " encode " << value;
        }

        for (int k = 0; k < 300; ++k) {
            const std::int64_t raw = model::as_field(signal, random_field_value(signal, random));
            const double expected = model::decode(signal, raw);
            const double decoded = signal.decode(raw);
            ASSERT_TRUE(decoded == expected) << describe(message, signal) << " decode " << raw;
            const bool in_range = raw >= signal.raw_min && raw <= signal.raw_max;
            ASSERT_EQ(signal.is_in_range(raw), in_range) << describe(message, signal) << " is_in_range " << raw;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Can1, EveryMessage,
                         ::testing::ValuesIn([] {
                             std::vector<const MessageInfo*> all;
                             for (const MessageInfo& message : canlib::reflection::can1::messages) {
                                 all.push_back(&message);
                             }
                             return all;
                         }()),
                         [](const ::testing::TestParamInfo<const MessageInfo*>& param) { return std::string(param.param->name); });

TEST(Catalogue, HoldsTheWholeDatabaseInOrder)
{
    const auto& messages = canlib::reflection::can1::messages;
    std::size_t signals = 0;
    for (const MessageInfo& message : messages) {
        signals += message.signal_count;
    }
    EXPECT_EQ(messages.size(), 117u);
    EXPECT_EQ(signals, 538u);
    EXPECT_STREQ(messages.front().name, "inverter_velocity");
    EXPECT_STREQ(messages[93].name, "stw_param_set");
    EXPECT_STREQ(messages.back().name, "epsc_config_in");
}
