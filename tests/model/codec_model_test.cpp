// Every message and signal of the database against the reference model: pack, unpack, init,
// encode, decode and is_in_range on random and boundary inputs, short and exact buffers; and the
// catalogue against the database file and the header's constants.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "can1_reflection.hpp"
#include "reference_model.hpp"

using canlib::reflection::MessageInfo;
using canlib::reflection::MuxRole;
using canlib::reflection::SignalInfo;

namespace {

// Runs the generated functions of each can1 message, reached through the reflection table, against
// the bit-by-bit model. A record is handled as plain bytes that a signal's set and get write and
// read, so the same tests serve messages with different structs. Generators are seeded from the
// frame identifier, so a failing round comes back on the next run. Two plain tests then hold the
// table against fixed figures, and against the database and header texts, which are parsed here by
// hand.
constexpr int rounds_per_message = 400;

// Null for a message without a multiplexer. The callers then use selector 0, which has no effect
// there, since model::is_present looks at the selector for multiplexed signals alone.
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
    // The range of the signal itself, which can be narrower than its field: an unsigned 10-bit
    // signal in a 16-bit field has 1023 here, and the 1024 among the boundaries below is the first
    // value too wide for it.
    const std::int64_t signal_max = signal.is_signed ? (std::int64_t{1} << (signal.length - 1)) - 1
                                                     : (std::int64_t{1} << signal.length) - 1;
    // These are not cut to the field: -1 can come back for an unsigned signal, so a caller that
    // needs a true field value passes the result through model::as_field.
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

// A buffer of exactly `size` bytes on the heap, so that AddressSanitizer catches any access past it.
std::unique_ptr<std::uint8_t[]> exact_buffer(const std::uint8_t* bytes, std::size_t size)
{
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    if (size > 0) {
        std::memcpy(buffer.get(), bytes, size);
    }
    return buffer;
}

class EveryMessage : public ::testing::TestWithParam<const MessageInfo*> {};

}  // namespace

TEST_P(EveryMessage, PackPlacesEveryBitAsTheModelSays)
{
    const MessageInfo& message = *GetParam();
    const SignalInfo* multiplexer = multiplexer_of(message);
    std::mt19937_64 random(message.frame_id);
    for (int round = 0; round < rounds_per_message; ++round) {
        // Round 0 packs the all-zero record: a payload of zeros up to the length, nothing after it.
        std::vector<unsigned char> record = blank_record(message, 0);
        for (std::size_t i = 0; round > 0 && i < message.signal_count; ++i) {
            message.signals[i].set(record.data(), random_field_value(message.signals[i], random));
        }
        // Runs after the loop above, which has already given the multiplexer a random value that
        // may match no mux_value. Odd rounds keep that random selector.
        if (multiplexer != nullptr && round % 2 == 0 && round > 0) {
            // Usually select a multiplexed signal, sometimes a value that selects none.
            const SignalInfo& pick = message.signals[random() % message.signal_count];
            multiplexer->set(record.data(), pick.mux_role == MuxRole::multiplexed ? pick.mux_value : 11);
        }

        std::uint8_t expected[8] = {};
        // Read from the record as the whole field, not cut to the signal's length: a 4-bit
        // selector holding 0x13 counts as 19 and does not select the signals of 3.
        const std::uint64_t selector = multiplexer != nullptr ? static_cast<std::uint64_t>(multiplexer->get(record.data())) : 0;
        for (std::size_t i = 0; i < message.signal_count; ++i) {
            const SignalInfo& signal = message.signals[i];
            if (!model::is_present(signal, selector)) {
                continue;
            }
            const std::uint64_t bits = model::field_bits(signal, signal.get(record.data()));
            const std::vector<unsigned> positions = model::bit_positions(signal);
            // Taking just the low signal.length bits cuts a value that is too wide: 1024 in a
            // 10-bit signal sets no bit at all.
            for (unsigned bit = 0; bit < signal.length; ++bit) {
                if ((bits >> bit) & 1u) {
                    // Position 13 is byte 1, bit 5, mask 0x20. The OR keeps the bits that other
                    // signals put in the same byte.
                    expected[positions[bit] / 8] = static_cast<std::uint8_t>(expected[positions[bit] / 8] | (1u << (positions[bit] % 8)));
                }
            }
        }

        std::uint8_t payload[12];
        std::memset(payload, 0xA5, sizeof payload);
        // From the exact length up to 12 bytes: a length of 8 gives 8 + (0 .. 4). pack must return
        // the message's length whatever the room.
        const std::size_t size = message.length + static_cast<std::size_t>(random() % (sizeof payload - message.length + 1));
        ASSERT_EQ(message.pack(payload, record.data(), size), static_cast<int>(message.length)) << message.name;
        // Bits that no present signal covers are 0 in expected, so pack has to clear the 0xA5 fill
        // and not just set bits.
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
            // Sets the selector to the picked signal's value when the multiplexer lies in the
            // first two bytes, low byte first. Random bytes alone could seldom select a given
            // signal.
            payload[0] = static_cast<std::uint8_t>(pick.mux_value);
            payload[1] = 0;
        }
        // Start from a record full of 0x55 bytes: every field not unpacked must keep it.
        std::vector<unsigned char> record = blank_record(message, 0x55);
        const std::vector<unsigned char> before = record;
        // Exactly the message's length: unpack must read nothing past it.
        const auto source = exact_buffer(payload, message.length);
        ASSERT_EQ(message.unpack(record.data(), source.get(), message.length), 0);

        // Collects the signal's bits from the payload and sign-extends from its top bit: a signed
        // 10-bit signal with its bits all set gives 1023 - 1024 = -1.
        auto model_field = [&](const SignalInfo& signal) {
            const std::vector<unsigned> positions = model::bit_positions(signal);
            std::uint64_t bits = 0;
            for (unsigned bit = 0; bit < signal.length; ++bit) {
                bits |= static_cast<std::uint64_t>((payload[positions[bit] / 8] >> (positions[bit] % 8)) & 1) << bit;
            }
            return model::field_value(signal, bits);
        };
        // Taken from the payload and not from the record, so a mistake in unpacking the
        // multiplexer cannot hide itself.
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
        // Buffers of exactly the short size: neither call may touch a byte of them or past them.
        const auto destination = exact_buffer(payload, size);
        EXPECT_EQ(message.pack(destination.get(), record.data(), size), -EINVAL) << message.name << " size " << size;
        EXPECT_EQ(std::memcmp(destination.get(), payload, size), 0) << message.name << " size " << size;
        const auto source = exact_buffer(payload, size);
        EXPECT_EQ(message.unpack(record.data(), source.get(), size), -EINVAL) << message.name << " size " << size;
        EXPECT_EQ(record, before) << message.name << " size " << size;
    }

    EXPECT_EQ(message.init(record.data()), 0);
    // Compares the whole record, padding included, so init has to clear record_size bytes and not
    // just set the fields to 0.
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
        // These sit around the integer limits that encode can meet: 2^31 and 2^32, and 9.3e18 just
        // beyond 2^63 (about 9.22e18). The model turns NaN and values that do not fit into the
        // most negative integer, then keeps the field's low bits.
        std::vector<double> values = {0.0, -0.0, nan, inf, -inf, 1e300, -1e300, 1e10, -1e10, 5e9, -5e9,
                                      4294967296.0, 4294967295.0, 2147483648.0, -2147483649.0, 9.3e18, -9.3e18};
        for (const std::int64_t raw : {signal.raw_min, signal.raw_max, signal.raw_min - 1, signal.raw_max + 1}) {
            const double physical = static_cast<double>(raw) * signal.scale + signal.offset;
            // encode truncates toward zero, so the doubles next to a whole step matter: a quotient
            // of 5 gives 5, one just below it gives 4.
            values.insert(values.end(), {physical, std::nextafter(physical, inf), std::nextafter(physical, -inf)});
        }
        for (int k = 0; k < 200; ++k) {
            const std::int64_t raw = random_field_value(signal, random);
            values.push_back(static_cast<double>(raw) * signal.scale + signal.offset);
            // With no offset, dividing by the scale brings these back to between -3e9 and 3e9, so
            // some lie beyond the signed 32-bit limits and some within.
            values.push_back(std::uniform_real_distribution<double>(-3e9, 3e9)(random) * signal.scale);
        }
        for (const double value : values) {
            ASSERT_EQ(signal.encode(value), model::encode(signal, value)) << describe(message, signal) << " encode " << value;
        }

        for (int k = 0; k < 300; ++k) {
            // decode is given a true field value, so one outside the field is wrapped first: 300
            // for an unsigned 8-bit field becomes 300 - 256 = 44.
            const std::int64_t raw = model::as_field(signal, random_field_value(signal, random));
            const double expected = model::decode(signal, raw);
            const double decoded = signal.decode(raw);
            // There is no tolerance. The model rounds the product before adding the offset, so a
            // fused multiply-add in the codec could differ in the last bit and fail here.
            ASSERT_TRUE(decoded == expected) << describe(message, signal) << " decode " << raw;
            const bool in_range = raw >= signal.raw_min && raw <= signal.raw_max;
            ASSERT_EQ(signal.is_in_range(raw), in_range) << describe(message, signal) << " is_in_range " << raw;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Can1, EveryMessage,
                         ::testing::ValuesIn([] {
                             std::vector<const MessageInfo*> all;
                             // By reference, because the address is kept: the address of a loop
                             // copy would dangle after its step.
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
    // Fixed figures, to be updated by hand when the database changes. They catch a table and a
    // database file that lose the same message together, which the comparison between the two
    // would accept.
    EXPECT_EQ(messages.size(), 117u);
    EXPECT_EQ(signals, 538u);
    EXPECT_STREQ(messages.front().name, "inverter_velocity");
    EXPECT_STREQ(messages[93].name, "stw_param_set");
    EXPECT_STREQ(messages.back().name, "epsc_config_in");
}

namespace {

struct DatabaseMessage {
    std::string name;
    unsigned long frame_id;
    unsigned long length;
    std::size_t signal_count;
};

// A file that cannot be opened gives an empty text and no error here; the test that uses it then
// stops at its size check or at the first missing constant.
std::string read_file(const char* path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The messages of the database file, read with nothing of the generator: "BO_ <id> <name>: <length>"
// and the "SG_" lines under it.
std::vector<DatabaseMessage> database_messages()
{
    std::vector<DatabaseMessage> messages;
    std::istringstream lines(read_file(CAN1_DATABASE_PATH));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        // The first check compares a whole word and so leaves out longer keywords such as
        // BO_TX_BU_. The second leaves out an indented BO_, which the first would accept because
        // >> skips leading blanks.
        if (keyword == "BO_" && line.rfind("BO_", 0) == 0) {
            DatabaseMessage message{};
            std::string colon;
            words >> message.frame_id >> message.name;
            // Accepts both "name: 8" and "name : 8". In the second form the colon is a word of its
            // own and has to be read away, or reading the length would fail on it.
            if (!message.name.empty() && message.name.back() == ':') {
                message.name.pop_back();
            } else {
                words >> colon;
            }
            words >> message.length;
            messages.push_back(message);
        } else if (keyword == "SG_" && !messages.empty()) {
            ++messages.back().signal_count;
        }
    }
    return messages;
}

// "#define CAN1_<MSG>_FRAME_ID (0x776u)" and "#define CAN1_<MSG>_LENGTH (8u)" of the generated header.
std::map<std::string, unsigned long> header_constants()
{
    std::map<std::string, unsigned long> constants;
    std::istringstream lines(read_file(CAN1_HEADER_PATH));
    const auto ends_with = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string directive, name, value;
        words >> directive >> name >> value;
        if (directive != "#define" || (!ends_with(name, "_FRAME_ID") && !ends_with(name, "_LENGTH"))) {
            continue;
        }
        std::string digits;
        // (0x776u) becomes 0x776, and base 0 below lets the prefix choose hexadecimal, giving
        // 1910; (8u) becomes 8 and is read as decimal. A value without digits would make
        // std::stoul throw.
        for (const char c : value) {
            if (c != '(' && c != ')' && c != 'u' && c != 'U') {
                digits += c;
            }
        }
        constants[name] = std::stoul(digits, nullptr, 0);
    }
    return constants;
}

std::string upper_case(std::string text)
{
    for (char& c : text) {
        // toupper is undefined for most negative char values, so the character goes through
        // unsigned char first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// The table, the generated header's constants and the database file agree on every message: its
// place in the catalogue, identifier, length and number of signals.
TEST(Catalogue, AgreesWithTheDatabaseFileAndTheHeaderConstants)
{
    const std::vector<DatabaseMessage> database = database_messages();
    const auto& messages = canlib::reflection::can1::messages;
    ASSERT_EQ(database.size(), messages.size());

    std::map<std::string, unsigned long> constants = header_constants();

    for (std::size_t i = 0; i < messages.size(); ++i) {
        const DatabaseMessage& expected = database[i];
        const MessageInfo& message = messages[i];
        EXPECT_EQ(message.name, expected.name) << "catalogue position " << i;
        EXPECT_EQ(message.frame_id, expected.frame_id) << expected.name;
        EXPECT_EQ(message.length, expected.length) << expected.name;
        EXPECT_EQ(message.signal_count, expected.signal_count) << expected.name;
        const std::string prefix = "CAN1_" + upper_case(expected.name);
        // Checked before the [] lookups below, which would insert 0 for a name that is missing.
        ASSERT_EQ(constants.count(prefix + "_FRAME_ID"), 1u) << prefix << "_FRAME_ID is not in the header";
        ASSERT_EQ(constants.count(prefix + "_LENGTH"), 1u) << prefix << "_LENGTH is not in the header";
        EXPECT_EQ(constants[prefix + "_FRAME_ID"], expected.frame_id) << prefix;
        EXPECT_EQ(constants[prefix + "_LENGTH"], expected.length) << prefix;
    }
}
