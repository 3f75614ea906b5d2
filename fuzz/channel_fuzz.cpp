// Fuzz target for the channel's batched receive: arbitrary datagrams (whole classic and CAN FD frame
// records with any identifier word, length byte, flags and payload, and records of the wrong size)
// through a socket pair that the channel adopts, then dispatched to per-channel handlers, the bus
// status and on_other; controller overflow error frames are counted.
#include <linux/can.h>
#include <linux/can/error.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "can1_reflection.hpp"
#include "channel.hpp"
#include "fuzz_check.hpp"
#include "can1_message_of.hpp"

namespace reflection = canlib::reflection;
namespace decoded = canlib::frame::decoded::can1;

namespace {

// The raw record a handler must see: cleared, then unpacked from the bytes the frame carries.
template <typename Raw>
void check_raw(const can_frame& frame, const Raw& raw)
{
    const reflection::MessageInfo* message = message_of(frame.can_id);
    FUZZ_CHECK(message != nullptr);
    Raw expected;
    message->init(&expected);
    message->unpack(&expected, frame.data, frame.can_dlc < 8 ? frame.can_dlc : 8);
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        FUZZ_CHECK(message->signals[i].get(&raw) == message->signals[i].get(&expected));
    }
}

struct Harness {
    int sender = -1;
    canlib::Channel channel;
    std::size_t handled = 0;  // calls of the message handlers
    std::size_t others = 0;   // calls of on_other

    Harness()
    {
        int pair[2];
        FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) == 0);
        sender = pair[1];
        canlib::Channel::Options options;
        options.timestamps = canlib::channel::Timestamps::none;
        FUZZ_CHECK(channel.adopt(pair[0], "fuzz0", options).ok());
        channel.on<decoded::inverter_velocity_t>(
            [this](const canlib::Channel::ReceivedFrame& frame, const can1_inverter_velocity_t& raw,
                   const decoded::inverter_velocity_t&) {
                ++handled;
                FUZZ_CHECK(!frame.is_fd);
                check_raw(frame.frame, raw);
            });
        channel.on<decoded::stw_param_set_t>(
            [this](const canlib::Channel::ReceivedFrame& frame, const can1_stw_param_set_t& raw,
                   const decoded::stw_param_set_t&) {
                ++handled;
                FUZZ_CHECK(!frame.is_fd);
                check_raw(frame.frame, raw);
            });
        channel.on_other([this](const canlib::Channel::ReceivedFrame& frame) {
            ++others;
            // FD frames come here whatever their identifier: the catalogue is classic.
            FUZZ_CHECK((frame.frame.can_id & CAN_ERR_FLAG) == 0 && (frame.is_fd || message_of(frame.frame.can_id) == nullptr));
        });
        channel.on_bus_status([](const canlib::channel::BusStatus&) {});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Harness harness;
    std::size_t offset = 0;
    // In rounds of at most 16 datagrams, so that the socket never fills: each datagram is led by a
    // byte that chooses a whole classic record (below 0xC0), a whole FD record (0xC0 to 0xDF), a
    // record of 0 to 31 bytes (0xE0 to 0xFF) or, for 0xFF, one byte longer than an FD record.
    while (offset < size) {
        std::vector<canfd_frame> sent;
        std::vector<bool> sent_fd;
        std::uint32_t wrong_sizes = 0;
        std::uint32_t overflows = 0;
        for (int datagram = 0; datagram < 16 && offset < size; ++datagram) {
            const std::uint8_t lead = data[offset++];
            const std::size_t length = lead < 0xC0   ? sizeof(can_frame)
                                       : lead < 0xE0 ? sizeof(canfd_frame)
                                       : lead == 0xFF ? sizeof(canfd_frame) + 1
                                                      : static_cast<std::size_t>(lead & 0x1F);
            std::uint8_t bytes[sizeof(canfd_frame) + 1] = {};
            const std::size_t available = size - offset < length ? size - offset : length;
            std::memcpy(bytes, data + offset, available);
            offset += available;
            FUZZ_CHECK(::send(harness.sender, bytes, length, MSG_DONTWAIT) == static_cast<ssize_t>(length));
            if (length != sizeof(can_frame) && length != sizeof(canfd_frame)) {
                ++wrong_sizes;
                continue;
            }
            canfd_frame frame{};
            std::memcpy(&frame, bytes, length);
            sent.push_back(frame);
            sent_fd.push_back(length == sizeof(canfd_frame));
            const canid_t word = frame.can_id;
            overflows += (word & CAN_ERR_FLAG) != 0 && (word & CAN_ERR_CRTL) != 0 &&
                         (frame.data[1] & (CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW)) != 0;
        }

        std::vector<canlib::Channel::ReceivedFrame> received;
        std::uint32_t malformed = 0;
        std::uint32_t overflows_counted = 0;
        for (;;) {
            const canlib::Channel::ReceiveResult result = harness.channel.receive_batch(0);
            FUZZ_CHECK(result.status.ok());
            malformed += result.malformed;
            overflows_counted += result.controller_overflows;
            received.insert(received.end(), result.frames, result.frames + result.count);
            if (result.count == 0 && result.malformed == 0) {
                break;
            }
        }
        // Every whole record comes back as it was sent, in order; every other datagram is counted.
        if (malformed != wrong_sizes) {
            std::fprintf(stderr, "%u datagrams of the wrong size, %u counted as malformed\n",
                         static_cast<unsigned>(wrong_sizes), static_cast<unsigned>(malformed));
        }
        FUZZ_CHECK(malformed == wrong_sizes);
        FUZZ_CHECK(received.size() == sent.size());
        FUZZ_CHECK(overflows_counted == overflows);
        std::size_t catalogue = 0;
        std::size_t listened = 0;
        std::size_t other = 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            FUZZ_CHECK(received[i].is_fd == sent_fd[i]);
            const std::size_t record = sent_fd[i] ? sizeof(canfd_frame) : sizeof(can_frame);
            FUZZ_CHECK(std::memcmp(&received[i].fd_frame, &sent[i], record) == 0);
            const canid_t word = sent[i].can_id;
            if ((word & CAN_ERR_FLAG) != 0) {
                continue;
            }
            if (sent_fd[i]) {
                ++other;
                continue;
            }
            const reflection::MessageInfo* message = message_of(word);
            if (message == nullptr) {
                ++other;
                continue;
            }
            ++catalogue;
            listened += std::strcmp(message->name, "inverter_velocity") == 0 || std::strcmp(message->name, "stw_param_set") == 0;
        }
        harness.handled = 0;
        harness.others = 0;
        FUZZ_CHECK(harness.channel.dispatch(received.data(), received.size()) == catalogue);
        FUZZ_CHECK(harness.handled == listened);
        FUZZ_CHECK(harness.others == other);
    }
    return 0;
}
