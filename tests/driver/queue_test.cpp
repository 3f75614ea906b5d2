// The queues of a real driver: a short transmit queue (txqueuelen) in front of the SJA1000's one
// transmit buffer gives real ENOBUFS, which the channel reports as the send's result and never
// turns into a silent drop; a fast sender overruns the SJA1000's receive FIFO, and the driver says
// so with RX-overflow error frames, which the channel counts. What a real controller adds: the bit time of each frame (the
// emulation sends at once) and retransmission while no other node acknowledges.
#include <gtest/gtest.h>
#include <linux/can/error.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver_support.hpp"

namespace {

using namespace driver_test;

constexpr canid_t kNumberedId = 0x321;

// Frame `number` of a run: its number in the first two bytes, so that a witness tells which came.
can_frame numbered_frame(unsigned number)
{
    can_frame frame{};
    frame.can_id = kNumberedId;
    frame.len = 8;
    frame.data[0] = static_cast<std::uint8_t>(number >> 8);
    frame.data[1] = static_cast<std::uint8_t>(number);
    return frame;
}

// cangen -D i's payload: a little-endian counter.
std::uint64_t counter_of(const can_frame& frame)
{
    std::uint64_t counter = 0;
    for (std::size_t i = frame.len; i-- > 0;) {
        counter = counter << 8 | frame.data[i];
    }
    return counter;
}

TEST(DriverQueues, AShortTransmitQueueEndsInReportedNoBufferSpaceNeverInSilentDrops)
{
    const TransmitQueueLength short_queue(kSja1000, 1);
    Candump witness(kCtuCanFd);
    canlib::Channel sender = open_channel(kSja1000);
    // On the CPU that handles the controller's interrupt, each transmit-complete interrupt would
    // come inside the next send, and the queue would never fill.
    const PinnedThread pinned(cpu_away_from_interrupt(kSja1000));

    // Without waiting: every send either goes out or says ENOBUFS. How soon the queue fills depends
    // on when the emulator lets the controller finish a frame, which a busy host delays or hurries:
    // many sends give it every chance, and the first refusals end the loop.
    std::vector<std::string> accepted;
    unsigned refused = 0;
    for (unsigned number = 0; number < 5000 && refused < 10; ++number) {
        const can_frame frame = numbered_frame(number);
        const canlib::channel::Status status = sender.send(frame, 0);
        if (status) {
            accepted.push_back(format_frame(frame));
        } else {
            ASSERT_EQ(status.code(), std::errc::no_buffer_space) << status.message();
            EXPECT_EQ(status.message(), "send on can0: No buffer space available");
            ++refused;
        }
    }
    EXPECT_GT(refused, 0U) << "a transmit queue of one frame never filled";
    EXPECT_EQ(witness.frames(accepted.size()), accepted) << refused << " sends refused";

    // Waiting for room: every frame goes out, in order.
    std::vector<std::string> sent;
    for (unsigned number = 0; number < 100; ++number) {
        const can_frame frame = numbered_frame(number);
        const canlib::channel::Status status = sender.send(frame, kArrivalLimitUs);
        ASSERT_TRUE(status) << status.message();
        sent.push_back(format_frame(frame));
    }
    EXPECT_EQ(witness.frames(sent.size()), sent);
}

TEST(DriverQueues, AnOverrunSja1000ReportsItsLossesAsRxOverflowErrorFrames)
{
    // The default input backlog of 1000 frames per CPU overflows in such a burst, losing received
    // frames and echoes with no report but a counter in /proc/net/softnet_stat: a large one here
    // leaves the controller as the only place where frames are lost.
    const KernelSetting backlog("/proc/sys/net/core/netdev_max_backlog", "100000");
    const std::uint64_t backlog_drops_before = backlog_drops();
    // The receiver's socket buffer holds the whole burst, so that every loss is the controller's.
    canlib::Channel::Options receiver_options;
    receiver_options.receive_buffer_bytes = 4 << 20;
    const canid_t exactly = CAN_SFF_MASK | CAN_EFF_FLAG | CAN_RTR_FLAG;
    receiver_options.filters = {can_filter{kNumberedId, exactly}, can_filter{Candump::kEndId, exactly},
                                can_filter{Candump::kSyncId, exactly}};
    canlib::Channel receiver = open_channel(kSja1000, receiver_options);
    // The driver hands each frame back to the other sockets of its interface once it is on the bus:
    // these echoes count what was sent.
    canlib::Channel echoes = open_channel(kCtuCanFd, receiver_options);
    canlib::Channel sender = open_channel(kCtuCanFd);
    const std::uint64_t overruns_before = statistic(kSja1000, "rx_over_errors");

    // cangen as fast as it goes, on the CPU that does not handle the interrupts, skipping the frames
    // its own queue refuses (-i). Its payload is a counter (-D i), little-endian.
    bus::run_to_success({"taskset", "-c", std::to_string(cpu_away_from_interrupt(kSja1000)), "cangen", kCtuCanFd,
                         "-g", "0", "-i", "-n", "2000", "-I", "321", "-L", "8", "-D", "i"});
    // The end frame may itself meet a full FIFO: it goes again until one arrives. Then a closing
    // frame, behind which the driver has queued whatever the interrupt that brought the end frame
    // also reported.
    std::vector<can_frame> received;
    std::vector<can_frame> error_frames;
    std::uint64_t socket_drops = 0;
    std::size_t end_frames_sent = 0;
    std::size_t end_frames_received = 0;
    std::uint64_t counted_by_channel = 0;
    bool closed = false;
    const auto take = [&](const canlib::channel::ReceiveResult& result) {
        socket_drops += result.dropped;
        counted_by_channel += result.controller_overflows;
        for (std::size_t i = 0; i < result.count; ++i) {
            const can_frame& frame = result.frames[i].frame;
            if (frame.can_id & CAN_ERR_FLAG) {
                error_frames.push_back(frame);
            } else if (frame.can_id == Candump::kEndId) {
                ++end_frames_received;
            } else if (frame.can_id == Candump::kSyncId) {
                closed = true;
            } else {
                received.push_back(frame);
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + kArrivalLimit;
    while (end_frames_received == 0 && std::chrono::steady_clock::now() < deadline) {
        can_frame end{};
        end.can_id = Candump::kEndId;
        ASSERT_TRUE(sender.send(end, kArrivalLimitUs));
        ++end_frames_sent;
        const auto limit = std::chrono::steady_clock::now() + 500ms;
        while (end_frames_received == 0 && std::chrono::steady_clock::now() < limit) {
            const auto result = receiver.receive_batch(100'000);
            ASSERT_TRUE(result.status) << result.status.message();
            take(result);
        }
    }
    ASSERT_GT(end_frames_received, 0U) << "no end frame reached " << kSja1000;
    can_frame closing{};
    closing.can_id = Candump::kSyncId;
    ASSERT_TRUE(sender.send(closing, kArrivalLimitUs));
    while (!closed) {
        const auto result = receiver.receive_batch(kArrivalLimitUs);
        ASSERT_TRUE(result.status) << result.status.message();
        ASSERT_GT(result.count, 0U) << "the closing frame never reached " << kSja1000;
        take(result);
    }
    EXPECT_EQ(socket_drops, 0U) << "the socket dropped frames: the loss is not only the controller's";
    EXPECT_EQ(backlog_drops() - backlog_drops_before, 0U) << "the input backlog dropped frames";
    // The end and closing frames went after the burst, the closing one alone: once its echo is in,
    // so are the burst's. (The first end frame's echo may come before the last few of the burst.)
    std::uint64_t sent = 0;
    for (bool echoed_closing = false; !echoed_closing;) {
        const auto result = echoes.receive_batch(kArrivalLimitUs);
        ASSERT_TRUE(result.status) << result.status.message();
        ASSERT_GT(result.count, 0U) << "the echo of an end frame never came";
        ASSERT_EQ(result.dropped, 0U) << "echoes dropped";
        for (std::size_t i = 0; i < result.count; ++i) {
            const canid_t id = result.frames[i].frame.can_id;
            echoed_closing = echoed_closing || id == Candump::kSyncId;
            sent += id == kNumberedId ? 1 : 0;
        }
    }

    // Whatever came, came once and in order.
    for (std::size_t i = 1; i < received.size(); ++i) {
        ASSERT_LT(counter_of(received[i - 1]), counter_of(received[i])) << "at frame " << i;
    }
    std::size_t overflow_reports = 0;
    for (const can_frame& frame : error_frames) {
        if ((frame.can_id & CAN_ERR_CRTL) && (frame.data[1] & CAN_ERR_CRTL_RX_OVERFLOW)) {
            ++overflow_reports;
        }
    }
    ASSERT_LE(received.size(), sent);
    ASSERT_LE(end_frames_received, end_frames_sent);
    // The end frames count too: one that met a full FIFO is lost like a burst frame.
    const std::uint64_t lost = sent - received.size() + end_frames_sent - end_frames_received;
    std::printf("SJA1000 burst: %llu sent, %zu received, %llu lost, %zu RX-overflow reports\n",
                static_cast<unsigned long long>(sent), received.size(), static_cast<unsigned long long>(lost),
                overflow_reports);
    // One report stands for one or more frames lost while the FIFO was full: every loss is
    // reported at least once, and no report comes without a loss.
    if (lost > 0) {
        EXPECT_GE(overflow_reports, 1U) << lost << " frames lost without a report";
    }
    EXPECT_LE(overflow_reports, lost);
    EXPECT_EQ(statistic(kSja1000, "rx_over_errors") - overruns_before, overflow_reports)
        << "the driver's count and its error frames disagree";
    EXPECT_EQ(counted_by_channel, overflow_reports);
    EXPECT_EQ(receiver.controller_overflows_total(), overflow_reports);
}

}  // namespace
