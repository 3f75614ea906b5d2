// The header-only dispatch against the exported codec and canlib::Transceiver::receive: for every
// message, payloads of random bytes (multiplexer values among them) at every length, the same
// result, the same raw fields and bit for bit the same decoded values; decode_all gives what decode
// gives frame by frame, and deliver_all_to_callbacks what receive gives for each frame in turn; identifier
// words of no message (unknown, extended, remote, error) reach no one.
#include <gtest/gtest.h>
#include <linux/can.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "can1_channel_messages.hpp"
#include "can1_inline_dispatch.hpp"
#include "can1_reflection.hpp"
#include "can1_typed.hpp"
#include "transceiver.hpp"

namespace {

namespace dispatch = canlib::dispatch_inline::can1;
using canlib::reflection::MessageInfo;

const MessageInfo& message_info(std::uint32_t frame_id)
{
    for (const MessageInfo& message : canlib::reflection::can1::messages) {
        if (message.frame_id == frame_id) {
            return message;
        }
    }
    throw std::logic_error("no message " + std::to_string(frame_id));
}

// What one path handed on of a frame: the message, every raw field (through the reflection table,
// as copies of raw records need not keep their padding) and the decoded record's bytes.
struct Seen {
    std::uint32_t frame_id = 0;
    std::vector<std::int64_t> fields;
    std::vector<unsigned char> decoded;

    bool operator==(const Seen& other) const
    {
        return frame_id == other.frame_id && fields == other.fields && decoded == other.decoded;
    }
};

template <typename Raw, typename Decoded>
Seen seen(std::uint32_t frame_id, const Raw& raw, const Decoded& decoded)
{
    static_assert(std::is_trivially_copyable_v<Decoded>);
    Seen record;
    record.frame_id = frame_id;
    const MessageInfo& message = message_info(frame_id);
    for (std::size_t i = 0; i < message.signal_count; ++i) {
        record.fields.push_back(message.signals[i].get(&raw));
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(&decoded);
    record.decoded.assign(bytes, bytes + sizeof decoded);
    return record;
}

// The visitor: which message's records it got is told by their types.
struct Recorder {
    std::vector<Seen>* into;

#define CANLIB_RECORD(msg, identifier, length)                                                       \
    void operator()(const can1_##msg##_t& raw, const canlib::frame::decoded::can1::msg##_t& decoded) \
    {                                                                                                \
        into->push_back(seen(identifier, raw, decoded));                                             \
    }
    CAN1_CHANNEL_MESSAGES(CANLIB_RECORD)
#undef CANLIB_RECORD
};

// The exported path for one message: unpack into a cleared record, decode.
template <typename Raw, typename Decoded>
dispatch::Result exported(std::uint32_t frame_id, int (*unpack)(Raw*, const std::uint8_t*, std::size_t),
                          Decoded (*decode)(Raw), const can_frame& frame, std::vector<Seen>& into)
{
    Raw raw{};
    if (unpack(&raw, frame.data, frame.can_dlc) != 0) {
        return dispatch::Result::too_short;
    }
    into.push_back(seen(frame_id, raw, decode(raw)));
    return dispatch::Result::decoded;
}

// Frames of every message: random payloads, every length up to 8, every fourth with a small first
// byte (the multiplexers sit there).
struct Case {
    can_frame frame;
    dispatch::Result (*expected)(const can_frame& frame, std::vector<Seen>& into);
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    std::mt19937 random(20261222);
    const auto add = [&](std::uint32_t identifier, dispatch::Result (*expected)(const can_frame&, std::vector<Seen>&)) {
        for (int round = 0; round < 24; ++round) {
            can_frame frame{};
            frame.can_id = identifier;
            for (std::uint8_t& byte : frame.data) {
                byte = static_cast<std::uint8_t>(random());
            }
            if (round % 4 == 0) {
                frame.data[0] = static_cast<std::uint8_t>(round % 16);
            }
            frame.can_dlc = static_cast<std::uint8_t>(round < 9 ? round : 8 - round % 2);
            all.push_back({frame, expected});
        }
    };
#define CANLIB_CASE(msg, identifier, length)                                                                 \
    add(identifier, [](const can_frame& frame, std::vector<Seen>& into) {                                   \
        return exported(identifier, can1_##msg##_unpack, canlib::decode::can1::msg, frame, into);           \
    });
    CAN1_CHANNEL_MESSAGES(CANLIB_CASE)
#undef CANLIB_CASE
    std::shuffle(all.begin(), all.end(), random);
    return all;
}

TEST(InlineDispatch, DecodeGivesTheExportedCodecsRecordsForEveryMessageAndLength)
{
    const std::vector<Case> all = cases();
    std::vector<Seen> expected;
    std::vector<Seen> got;
    dispatch::Counts counts;
    for (const Case& one : all) {
        const dispatch::Result result = one.expected(one.frame, expected);
        ASSERT_EQ(dispatch::decode(one.frame, Recorder{&got}), result) << std::hex << one.frame.can_id;
        ASSERT_EQ(got.size(), expected.size());
        ASSERT_TRUE(got.empty() || got.back() == expected.back()) << std::hex << one.frame.can_id;
        (result == dispatch::Result::decoded ? counts.decoded : counts.too_short) += 1;
    }

    std::vector<can_frame> frames;
    for (const Case& one : all) {
        frames.push_back(one.frame);
    }
    std::vector<Seen> all_at_once;
    const dispatch::Counts totals = dispatch::decode_all(frames.data(), frames.size(), Recorder{&all_at_once});
    EXPECT_EQ(totals.decoded, counts.decoded);
    EXPECT_EQ(totals.too_short, counts.too_short);
    EXPECT_EQ(totals.unknown_identifier, 0u);
    EXPECT_TRUE(all_at_once == expected);
    EXPECT_GT(counts.decoded, 0u);
    EXPECT_GT(counts.too_short, 0u);
    EXPECT_EQ(dispatch::decode_all(frames.data(), 0, Recorder{&all_at_once}).decoded, 0u);
}

// Hands out one frame to Transceiver::receive.
class OneFrame : public canlib::Transceiver {
public:
    bool read(can_frame& frame, int /*timeout_us*/) override
    {
        frame = next;
        return true;
    }
    can_frame next{};
};

std::vector<Seen> delivered;

void set_callbacks()
{
#define CANLIB_SET(msg, identifier, length)                                                                 \
    canlib::callback::can1::msg = [](can1_##msg##_t raw, canlib::frame::decoded::can1::msg##_t decoded) { \
        delivered.push_back(seen(identifier, raw, decoded));                                             \
    };
    CAN1_CHANNEL_MESSAGES(CANLIB_SET)
#undef CANLIB_SET
}

void clear_callbacks()
{
#define CANLIB_CLEAR(msg, identifier, length) canlib::callback::can1::msg = nullptr;
    CAN1_CHANNEL_MESSAGES(CANLIB_CLEAR)
#undef CANLIB_CLEAR
}

TEST(InlineDispatch, DeliveryToTheCallbacksIsTheTransceiversReceive)
{
    OneFrame transceiver;
    std::vector<can_frame> frames;
    for (const Case& one : cases()) {
        frames.push_back(one.frame);
    }
    // Identifier words of no message, and catalogue identifiers with a flag bit set, among the others
    // (a batch then looks a known message up ahead of an unknown word and the other way round).
    const canid_t inverter_velocity = CAN1_INVERTER_VELOCITY_FRAME_ID;
    std::size_t position = 1;
    for (const canid_t word : {canid_t{0x000}, canid_t{0x7ff}, canid_t{0x1fffffff}, inverter_velocity | CAN_EFF_FLAG,
                               inverter_velocity | CAN_RTR_FLAG, inverter_velocity | CAN_ERR_FLAG}) {
        can_frame frame{};
        frame.can_id = word;
        frame.can_dlc = 8;
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(position), frame);
        position += frames.size() / 6;
    }
    for (const bool with_callbacks : {true, false}) {
        SCOPED_TRACE(with_callbacks ? "callbacks set" : "no callbacks");
        if (with_callbacks) {
            set_callbacks();
        }
        std::vector<Seen> by_receive;
        std::size_t received_count = 0;
        for (const can_frame& frame : frames) {
            transceiver.next = frame;
            delivered.clear();
            const bool received = transceiver.receive(0);
            const std::vector<Seen> by_transceiver = delivered;
            delivered.clear();
            ASSERT_EQ(dispatch::deliver_to_callbacks(frame), received) << std::hex << frame.can_id;
            ASSERT_TRUE(delivered == by_transceiver) << std::hex << frame.can_id;
            ASSERT_EQ(delivered.size(), with_callbacks && received ? 1u : 0u);
            by_receive.insert(by_receive.end(), by_transceiver.begin(), by_transceiver.end());
            received_count += received ? 1 : 0;
        }
        // The same frames in batches of these sizes (the last one of each run shorter), and none.
        for (const std::size_t batch : {std::size_t{1}, std::size_t{2}, std::size_t{7}, frames.size()}) {
            SCOPED_TRACE("batches of " + std::to_string(batch));
            delivered.clear();
            std::size_t delivered_count = 0;
            for (std::size_t first = 0; first < frames.size(); first += batch) {
                delivered_count +=
                    dispatch::deliver_all_to_callbacks(frames.data() + first, std::min(batch, frames.size() - first));
            }
            EXPECT_EQ(delivered_count, received_count);
            EXPECT_TRUE(delivered == by_receive);
        }
        delivered.clear();
        EXPECT_EQ(dispatch::deliver_all_to_callbacks(frames.data(), 0), 0u);
        EXPECT_TRUE(delivered.empty());
        clear_callbacks();
    }
}

// A callback may set or clear others: the frames after it in a batch meet the callbacks as it left
// them, as each would in receive (a delivery looked up ahead must not take the callback ahead too).
TEST(InlineDispatch, ABatchMeetsTheCallbacksAsTheFrameBeforeLeftThem)
{
    namespace callback = canlib::callback::can1;
    const canid_t identifiers[] = {CAN1_INVERTER_VELOCITY_FRAME_ID, CAN1_AMS_STATUS_FRAME_ID, CAN1_STW_STATUS_FRAME_ID};
    can_frame frames[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        frames[i].can_id = identifiers[i];
        frames[i].can_dlc = 8;
    }
    std::vector<canid_t> order;
    callback::ams_status = [&order](auto, auto) { order.push_back(CAN1_AMS_STATUS_FRAME_ID); };
    callback::inverter_velocity = [&order](auto, auto) {
        order.push_back(CAN1_INVERTER_VELOCITY_FRAME_ID);
        callback::ams_status = nullptr;
        callback::stw_status = [&order](auto, auto) { order.push_back(CAN1_STW_STATUS_FRAME_ID); };
    };
    EXPECT_EQ(dispatch::deliver_all_to_callbacks(frames, 3), 3u);
    EXPECT_EQ(order, (std::vector<canid_t>{CAN1_INVERTER_VELOCITY_FRAME_ID, CAN1_STW_STATUS_FRAME_ID}));
    clear_callbacks();
}

TEST(InlineDispatch, IdentifierWordsOfNoMessageReachNoVisitor)
{
    const canid_t ams_status = CAN1_AMS_STATUS_FRAME_ID;
    for (const canid_t word : {canid_t{0x000}, canid_t{0x7ff}, canid_t{0x800}, ams_status | CAN_EFF_FLAG,
                               ams_status | CAN_RTR_FLAG, ams_status | CAN_ERR_FLAG, ~canid_t{0}}) {
        can_frame frame{};
        frame.can_id = word;
        frame.can_dlc = 8;
        std::vector<Seen> got;
        EXPECT_EQ(dispatch::decode(frame, Recorder{&got}), dispatch::Result::unknown_identifier) << std::hex << word;
        EXPECT_EQ(dispatch::decode_all(&frame, 1, Recorder{&got}).unknown_identifier, 1u);
        EXPECT_TRUE(got.empty());
    }
}

}  // namespace
