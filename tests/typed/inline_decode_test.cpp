// The header-only unpack and decode against the exported ones: for every message, payloads of
// random bytes (every multiplexer value among them) and every length up to the message's, the
// same return value, the same raw record and bit for bit the same decoded values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "can1_channel_messages.hpp"
#include "can1_inline_decode.hpp"
#include "can1_typed.hpp"

namespace {

template <typename Raw, typename Decoded>
void expect_same(const char* name, int (*unpack)(Raw*, const std::uint8_t*, std::size_t),
                 int (*unpack_inline)(Raw*, const std::uint8_t*, std::size_t), Decoded (*decode)(Raw),
                 Decoded (*decode_inline)(const Raw&), std::size_t length)
{
    SCOPED_TRACE(name);
    std::mt19937 random(20261222);
    for (int round = 0; round < 200; ++round) {
        std::uint8_t payload[8];
        for (std::uint8_t& byte : payload) {
            byte = static_cast<std::uint8_t>(random());
        }
        payload[0] = round % 3 == 0 ? static_cast<std::uint8_t>(round % 16) : payload[0];  // multiplexer values
        for (std::size_t size = 0; size <= length; ++size) {
            Raw exported;
            Raw in_line;
            std::memset(&exported, 0xA5, sizeof exported);
            std::memset(&in_line, 0xA5, sizeof in_line);
            ASSERT_EQ(unpack(&exported, payload, size), unpack_inline(&in_line, payload, size)) << size;
            ASSERT_EQ(std::memcmp(&exported, &in_line, sizeof exported), 0) << size;
            if (size == length) {
                const Decoded a = decode(exported);
                const Decoded b = decode_inline(in_line);
                ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "decoded values differ";
            }
        }
    }
}

TEST(InlineDecode, GivesTheExportedFunctionsResultsForEveryMessage)
{
#define CANLIB_INLINE_CASE(msg, identifier, length)                                                               \
    expect_same<can1_##msg##_t, canlib::frame::decoded::can1::msg##_t>(                                          \
        #msg, can1_##msg##_unpack, can1_##msg##_unpack_inline, canlib::decode::can1::msg,                        \
        canlib::decode_inline::can1::msg, length);
    CAN1_CHANNEL_MESSAGES(CANLIB_INLINE_CASE)
#undef CANLIB_INLINE_CASE
}

}  // namespace
