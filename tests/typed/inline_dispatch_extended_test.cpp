// The header-only dispatch of a database with 29-bit identifiers (wide_bus, a fixture of the log
// tests; can1 has none) against that database's exported codec: frames of its extended and
// standard messages, the extended message's identifier without the extended flag, extended words of
// no message and frames shorter than their message, through decode, decode_all and the callbacks.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "wide_bus.h"
#include "wide_bus_inline_dispatch.hpp"
#include "wide_bus_typed.hpp"

namespace {

namespace wide_dispatch = canlib::dispatch_inline::wide_bus;

// What a path handed on of a frame: the message and its raw and decoded fields.
struct WideRecord {
    canid_t message = 0;
    std::vector<std::int64_t> raw;
    std::vector<double> decoded;

    bool operator==(const WideRecord& other) const
    {
        return message == other.message && raw == other.raw && decoded == other.decoded;
    }
};

WideRecord wide_record(const wide_bus_engine_extended_t& raw,
                       const canlib::frame::decoded::wide_bus::engine_extended_t& decoded)
{
    return {WIDE_BUS_ENGINE_EXTENDED_FRAME_ID, {raw.engine_speed, raw.coolant}, {decoded.engine_speed, decoded.coolant}};
}

WideRecord wide_record(const wide_bus_extended_fd_t& raw, const canlib::frame::decoded::wide_bus::extended_fd_t& decoded)
{
    return {WIDE_BUS_EXTENDED_FD_FRAME_ID, {raw.level, raw.word}, {decoded.level, decoded.word}};
}

WideRecord wide_record(const wide_bus_classic_status_t& raw,
                       const canlib::frame::decoded::wide_bus::classic_status_t& decoded)
{
    return {WIDE_BUS_CLASSIC_STATUS_FRAME_ID, {raw.mode}, {decoded.mode}};
}

// A 64-byte message no classic frame holds: its identifier is enough to tell it was reached.
WideRecord wide_record(const wide_bus_fd_telemetry_t& /*raw*/, const canlib::frame::decoded::wide_bus::fd_telemetry_t&)
{
    return {WIDE_BUS_FD_TELEMETRY_FRAME_ID, {}, {}};
}

// The exported path of one message: unpack into a cleared record and decode. The record is what
// decode hands on when the codec accepts the frame, and what the callback gets either way (a frame
// shorter than its message as the cleared record).
template <typename Raw, typename Decoded>
wide_dispatch::Result exported_path(int (*unpack)(Raw*, const std::uint8_t*, std::size_t), Decoded (*decode)(Raw),
                                    const can_frame& frame, WideRecord& record)
{
    Raw raw{};
    const bool accepted = unpack(&raw, frame.data, frame.can_dlc) == 0;
    if (!accepted) {
        raw = Raw{};
    }
    record = wide_record(raw, decode(raw));
    return accepted ? wide_dispatch::Result::decoded : wide_dispatch::Result::too_short;
}

using WideExported = wide_dispatch::Result (*)(const can_frame& frame, WideRecord& record);

const WideExported engine_extended_path = [](const can_frame& frame, WideRecord& record) {
    return exported_path(wide_bus_engine_extended_unpack, canlib::decode::wide_bus::engine_extended, frame, record);
};
const WideExported extended_fd_path = [](const can_frame& frame, WideRecord& record) {
    return exported_path(wide_bus_extended_fd_unpack, canlib::decode::wide_bus::extended_fd, frame, record);
};
const WideExported classic_status_path = [](const can_frame& frame, WideRecord& record) {
    return exported_path(wide_bus_classic_status_unpack, canlib::decode::wide_bus::classic_status, frame, record);
};

struct WideCase {
    const char* what;
    canid_t word;
    std::uint8_t length;
    wide_dispatch::Result expected;
    WideExported message;  // the exported path of the word's message; none for a word of no message
};

constexpr canid_t engine_extended_word = WIDE_BUS_ENGINE_EXTENDED_FRAME_ID;  // flag bit included
constexpr canid_t engine_extended_bare = engine_extended_word & CAN_EFF_MASK;

// Standard and extended words are mixed, so that decode_all and deliver_all_to_callbacks look up an
// extended word ahead of a standard one and the other way round.
const std::vector<WideCase>& wide_cases()
{
    using wide_dispatch::Result;
    static const std::vector<WideCase> cases = {
        {"29-bit message", engine_extended_word, 8, Result::decoded, engine_extended_path},
        {"standard message", WIDE_BUS_CLASSIC_STATUS_FRAME_ID, 2, Result::decoded, classic_status_path},
        {"29-bit identifier without the extended flag", engine_extended_bare, 8, Result::unknown_identifier, nullptr},
        {"29-bit message a byte short", engine_extended_word, 7, Result::too_short, engine_extended_path},
        {"extended word of no message", engine_extended_word + 1, 8, Result::unknown_identifier, nullptr},
        {"12-byte extended message on a classic frame", WIDE_BUS_EXTENDED_FD_FRAME_ID, 8, Result::too_short,
         extended_fd_path},
        {"standard message's identifier as extended", WIDE_BUS_CLASSIC_STATUS_FRAME_ID | CAN_EFF_FLAG, 2,
         Result::unknown_identifier, nullptr},
        {"29-bit message as a remote request", engine_extended_word | CAN_RTR_FLAG, 8, Result::unknown_identifier,
         nullptr},
        {"29-bit message, other payload", engine_extended_word, 8, Result::decoded, engine_extended_path},
        {"29-bit message without payload", engine_extended_word, 0, Result::too_short, engine_extended_path},
    };
    return cases;
}

std::vector<can_frame> wide_frames()
{
    std::vector<can_frame> frames;
    std::uint8_t byte = 0x39;
    for (const WideCase& one : wide_cases()) {
        can_frame frame{};
        frame.can_id = one.word;
        frame.can_dlc = one.length;
        for (std::uint8_t& data : frame.data) {
            byte = static_cast<std::uint8_t>(byte * 37u + 11u);
            data = byte;
        }
        frames.push_back(frame);
    }
    return frames;
}

TEST(InlineDispatchExtended, DecodeGivesTheExportedCodecsRecordsAndResults)
{
    const std::vector<can_frame> frames = wide_frames();
    std::vector<WideRecord> expected;
    std::vector<WideRecord> got;
    const auto visitor = [&got](const auto& raw, const auto& decoded) { got.push_back(wide_record(raw, decoded)); };
    wide_dispatch::Counts counts;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const WideCase& one = wide_cases()[i];
        SCOPED_TRACE(one.what);
        if (one.message != nullptr) {
            WideRecord record;
            ASSERT_EQ(one.message(frames[i], record), one.expected);
            if (one.expected == wide_dispatch::Result::decoded) {
                expected.push_back(record);
            }
        }
        EXPECT_EQ(wide_dispatch::decode(frames[i], visitor), one.expected);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got.empty() || got.back() == expected.back());
        counts.decoded += one.expected == wide_dispatch::Result::decoded ? 1 : 0;
        counts.unknown_identifier += one.expected == wide_dispatch::Result::unknown_identifier ? 1 : 0;
        counts.too_short += one.expected == wide_dispatch::Result::too_short ? 1 : 0;
    }

    got.clear();
    const wide_dispatch::Counts totals = wide_dispatch::decode_all(frames.data(), frames.size(), visitor);
    EXPECT_EQ(totals.decoded, counts.decoded);
    EXPECT_EQ(totals.unknown_identifier, counts.unknown_identifier);
    EXPECT_EQ(totals.too_short, counts.too_short);
    EXPECT_TRUE(got == expected);

    // An application's frame whose can_dlc claims the message's 12 bytes still holds only 8: too
    // short, read no further than the frame (AddressSanitizer sees an overread).
    can_frame claims_more{};
    claims_more.can_id = WIDE_BUS_EXTENDED_FD_FRAME_ID;
    claims_more.can_dlc = WIDE_BUS_EXTENDED_FD_LENGTH;
    EXPECT_EQ(wide_dispatch::decode(claims_more, visitor), wide_dispatch::Result::too_short);
    canlib::callback::wide_bus::extended_fd = [](const auto& /*raw*/, const auto& /*decoded*/) {};
    EXPECT_TRUE(wide_dispatch::deliver_to_callbacks(claims_more));
    canlib::callback::wide_bus::extended_fd = nullptr;
}

std::vector<WideRecord> wide_delivered;

void set_wide_callbacks()
{
    namespace callback = canlib::callback::wide_bus;
    const auto keep = [](const auto& raw, const auto& decoded) { wide_delivered.push_back(wide_record(raw, decoded)); };
    callback::engine_extended = keep;
    callback::fd_telemetry = keep;
    callback::extended_fd = keep;
    callback::classic_status = keep;
}

void clear_wide_callbacks()
{
    namespace callback = canlib::callback::wide_bus;
    callback::engine_extended = nullptr;
    callback::fd_telemetry = nullptr;
    callback::extended_fd = nullptr;
    callback::classic_status = nullptr;
}

// wide_bus has no transceiver of its own (see cmake/canlib_add_database.cmake): what receive does
// with a frame is stated here, as for can1's: the callback of the word's message gets the exported
// records, the cleared record's for a frame shorter than its message; a word of no message reaches none.
TEST(InlineDispatchExtended, DeliveryReachesTheCallbackOfTheWordsMessage)
{
    const std::vector<can_frame> frames = wide_frames();
    for (const bool with_callbacks : {true, false}) {
        SCOPED_TRACE(with_callbacks ? "callbacks set" : "no callbacks");
        if (with_callbacks) {
            set_wide_callbacks();
        }
        std::vector<WideRecord> expected;
        std::size_t belonging = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const WideCase& one = wide_cases()[i];
            SCOPED_TRACE(one.what);
            std::vector<WideRecord> expected_here;
            if (one.message != nullptr) {
                WideRecord record;
                one.message(frames[i], record);
                if (with_callbacks) {
                    expected_here.push_back(record);
                }
                ++belonging;
            }
            wide_delivered.clear();
            EXPECT_EQ(wide_dispatch::deliver_to_callbacks(frames[i]), one.message != nullptr);
            EXPECT_TRUE(wide_delivered == expected_here);
            expected.insert(expected.end(), expected_here.begin(), expected_here.end());
        }
        wide_delivered.clear();
        EXPECT_EQ(wide_dispatch::deliver_all_to_callbacks(frames.data(), frames.size()), belonging);
        EXPECT_TRUE(wide_delivered == expected);
        clear_wide_callbacks();
    }
    wide_delivered.clear();
}

}  // namespace
