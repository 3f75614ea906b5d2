// The interface going away and coming back under a channel on a real SocketCAN stack: deleted and
// re-created during a receive loop and during sends, taken down and up; each change reported
// promptly, without spinning, and traffic flowing again on the new interface.
#include <sys/resource.h>

#include <mutex>
#include <thread>

#include "channel_bus_support.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::Channel;
using canlib::channel::InterfaceEvent;
using canlib::channel::InterfaceState;
using canlib::channel::Operation;
using canlib::channel::ReceivedFrame;
using canlib::channel::Status;
using channel_test::kSpareBus;
using Steady = std::chrono::steady_clock;

// Removes the device itself instead of only taking it down. One created later under the same name
// is a different device to the kernel, so an open channel has to be bound afresh to reach it.
void delete_interface()
{
    channel_test::run({"ip", "link", "del", "dev", kSpareBus});
}

// The two commands leave a short gap in which the device exists but is still down, so a channel
// watching for the name may meet it in either state.
void create_interface()
{
    channel_test::run({"ip", "link", "add", "dev", kSpareBus, "type", "vcan"});
    channel_test::run({"ip", "link", "set", "dev", kSpareBus, "up"});
}

// Adds the user and system time of the calling thread alone, because of RUSAGE_THREAD. It
// therefore has to be called on the thread being measured; the difference of two readings gives
// the cost of the stretch between them.
std::chrono::microseconds thread_cpu_time()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    // The microsecond parts need no carry: 0 s 700000 us of user time and 0 s 600000 us of system
    // time simply add up to 1300000 us.
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// What a channel's handlers saw on the thread that runs its loop.
struct Seen {
    // Guards both vectors while the loop thread runs: the handlers append under it and wait_for()
    // evaluates its condition under it.
    std::mutex mutex;
    std::vector<InterfaceEvent> events;
    std::vector<canid_t> frames;

    // Polls every 10 ms until the condition holds or the limit passes. The condition runs with the
    // mutex held, so it may read events and frames directly but must not lock the mutex again. The
    // lock is released before each sleep, so the handlers can append in between.
    bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
    {
        const auto deadline = Steady::now() + limit;
        while (Steady::now() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (condition()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    // Takes no lock itself. During the loop it belongs inside a wait_for() condition, where the
    // mutex is already held.
    bool has_event(InterfaceEvent event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

TEST(ChannelInterface, DeletedAndRecreatedDuringAReceiveLoopIsReportedAndReboundWithoutSpinning)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    Seen seen;
    channel.on_interface([&](InterfaceEvent event, const Status&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.events.push_back(event);
    });
    channel.on_other([&](const ReceivedFrame& frame) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.frames.push_back(frame.frame.can_id);
    });
    std::atomic<bool> running{true};
    std::chrono::microseconds cpu_while_lost{0};
    // Opens and closes the measuring window from the main thread. The loop thread has to take the
    // readings itself, since the CPU clock used is per thread.
    std::atomic<bool> measuring{false};
    Status loop_status;
    std::thread loop([&] {
        // run() with an eye on the thread's CPU time while the interface is gone.
        std::chrono::microseconds started_at{0};
        while (running.load()) {
            // Read before the receive, so that the starting value is taken ahead of the wait to be
            // measured. A zero in started_at means that no start has been taken yet.
            const bool measure = measuring.load();
            if (measure && started_at.count() == 0) {
                started_at = thread_cpu_time();
            }
            // The one-second bound in microseconds brings the loop back to look at its flags even
            // when nothing arrives.
            const auto result = channel.receive(1'000'000);
            // An interface status is expected while the device is gone and keeps the loop going.
            // Another kind of failure ends it, and the main thread reads the stored status after
            // the join.
            if (!result.status && result.status.operation() != Operation::interface) {
                loop_status = result.status;
                return;
            }
            // Closes the measurement on the first pass that finds the flag cleared; once a nonzero
            // value is stored, later passes leave it alone.
            if (!measuring.load() && started_at.count() != 0 && cpu_while_lost.count() == 0) {
                cpu_while_lost = thread_cpu_time() - started_at;
            }
        }
    });

    // Shows that the loop is receiving before the interface goes, so a later silence can be put
    // down to the loss.
    bus::cansend(kSpareBus, "7F0#01");
    ASSERT_TRUE(seen.wait_for([&] { return seen.frames.size() == 1; })) << "no frame before the loss";
    delete_interface();
    ASSERT_TRUE(seen.wait_for([&] { return seen.has_event(InterfaceEvent::lost); })) << "loss not reported";
    EXPECT_EQ(channel.interface_state(), InterfaceState::lost);
    // A second of absence: the loop waits in its slices, it does not spin.
    const auto wall_started = Steady::now();
    measuring.store(true);
    std::this_thread::sleep_for(1s);
    measuring.store(false);
    create_interface();
    ASSERT_TRUE(seen.wait_for([&] { return seen.has_event(InterfaceEvent::rebound); })) << "return not reported";
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - wall_started);

    bus::cansend(kSpareBus, "7F0#02");
    // The count is cumulative: one frame from before the loss and one from after the return.
    EXPECT_TRUE(seen.wait_for([&] { return seen.frames.size() == 2; })) << "no traffic after the return";
    running.store(false);
    // After the join no handler can run any more, so the checks below read the events without the
    // mutex.
    loop.join();
    // Each change once: nothing left over from the old interface is taken for a new loss. (The new
    // interface may be bound while still down, between "ip link add" and "up": then up follows.)
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), InterfaceEvent::lost), 1);
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), InterfaceEvent::rebound), 1);
    const auto rebound = std::find(seen.events.begin(), seen.events.end(), InterfaceEvent::rebound);
    // Searching from the rebound onwards catches a late loss report that would follow the new
    // binding.
    EXPECT_EQ(std::find(rebound, seen.events.end(), InterfaceEvent::lost), seen.events.end());
    EXPECT_TRUE(loop_status) << loop_status.message();
    // The thread may use less than a quarter of the wall time: for 1200000 us of absence, less
    // than 300000 us of CPU.
    EXPECT_LT(cpu_while_lost * 4, wall) << "the receiving thread used " << cpu_while_lost.count() << " us of CPU in "
                                        << wall.count() << " us while the interface was gone";
}

TEST(ChannelInterface, DeletedAndRecreatedDuringSendsIsReportedThenSendsReachTheNewInterface)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    ASSERT_TRUE(channel.send(can_frame{0x7F1, 1, 0, 0, 0, {1}}));
    delete_interface();
    // No receive runs between deletion and this call, so the send has to discover the loss by
    // itself and name the interface in its status.
    const Status lost = channel.send(can_frame{0x7F1, 1, 0, 0, 0, {2}});
    EXPECT_FALSE(lost);
    EXPECT_EQ(lost.operation(), Operation::send);
    EXPECT_EQ(lost.error_number(), ENODEV) << lost.message();
    EXPECT_STREQ(lost.interface_name(), kSpareBus.c_str());

    create_interface();
    // Started after the new interface exists and before the send, so that it sees the frame with
    // content 3 and nothing from the earlier sends.
    bus::Candump candump(kSpareBus);
    // Neither rebind() nor a receive is called first: with the default options the send itself
    // finds the new interface.
    const Status back = channel.send(can_frame{0x7F1, 1, 0, 0, 0, {3}});
    EXPECT_TRUE(back) << back.message();
    const auto dumped = candump.frames_until_marker();
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].id, 0x7F1u);
    EXPECT_EQ(dumped[0].data, std::vector<std::uint8_t>{3});
    // The receiving side hears both: the loss, then the new binding.
    const auto result = channel.receive(0);
    // The events are bits, so one result can carry both. The sends met the changes, yet a receive
    // with no waiting time still hands them over.
    EXPECT_EQ(result.interface_events,
              static_cast<unsigned>(InterfaceEvent::lost) | static_cast<unsigned>(InterfaceEvent::rebound));
}

TEST(ChannelInterface, DownIsReportedPromptlyToAWaitingReceiveAndUpAgainLetsFramesThrough)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    std::thread downer([] {
        // The delay lets the receive below settle into its wait, so the change arrives in the
        // middle of it.
        std::this_thread::sleep_for(200ms);
        channel_test::run({"ip", "link", "set", "dev", kSpareBus, "down"});
    });
    const auto started = Steady::now();
    const auto result = channel.receive(20'000'000);
    const auto waited = Steady::now() - started;
    downer.join();
    EXPECT_EQ(result.status.operation(), Operation::interface);
    // Down gives ENETDOWN because the device still exists; a deleted one gives ENODEV.
    EXPECT_EQ(result.status.error_number(), ENETDOWN) << result.status.message();
    EXPECT_EQ(result.interface_events, static_cast<unsigned>(InterfaceEvent::went_down));
    EXPECT_LT(waited, 10s) << "the 20 s wait did not end with the interface";
    EXPECT_EQ(channel.send(can_frame{0x7F2, 0, 0, 0, 0, {}}).error_number(), ENETDOWN);

    channel_test::run({"ip", "link", "set", "dev", kSpareBus, "up"});
    bus::cansend(kSpareBus, "7F2#05");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.data[0], 5);
    EXPECT_EQ(channel.interface_state(), InterfaceState::up);
}

TEST(ChannelInterface, AReceiveWaitingOnALostInterfaceTakesFramesSoonAfterItReturns)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    delete_interface();
    // Takes the loss report out of the way. Otherwise the long receive below could return at once
    // with it instead of waiting for the return.
    EXPECT_EQ(channel.receive(0).status.error_number(), ENODEV) << "the loss is told first";
    std::atomic<bool> received{false};
    std::thread station([&] {
        std::this_thread::sleep_for(300ms);
        create_interface();
        // Frames sent before the channel has bound again are not its: send until one arrives.
        for (int i = 0; i < 200 && !received.load(); ++i) {
            // With 50 ms a round, 200 rounds last at least 10 s, so the thread ends even if no
            // frame is ever received.
            bus::cansend(kSpareBus, "7F6#07");
            std::this_thread::sleep_for(50ms);
        }
    });
    const auto started = Steady::now();
    const auto result = channel.receive(20'000'000);
    const auto waited = Steady::now() - started;
    // Has to be set before the join, which would otherwise wait for the remaining rounds.
    received.store(true);
    station.join();
    EXPECT_GE(result.count, 1u) << result.status.message();
    EXPECT_LT(waited, 10s) << "the 20 s wait slept through the interface's return";
}

TEST(ChannelInterface, CyclicSendsResumeOnTheRecreatedInterface)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    ASSERT_TRUE(channel.start_periodic(can_frame{0x7F4, 1, 0, 0, 0, {9}}, 50ms));
    // Changes the content from 9 to 10 while the period stays at 50 ms, so the byte seen later
    // tells which version was restored.
    ASSERT_TRUE(channel.update_periodic(can_frame{0x7F4, 1, 0, 0, 0, {10}}));
    delete_interface();
    create_interface();
    // Opened after the re-creation so that it listens on the new device.
    bus::Station witness(kSpareBus);
    // The receiving side notices the loss and binds again, the cyclic message with it.
    const auto result = channel.receive(100'000);
    EXPECT_EQ(result.interface_events,
              static_cast<unsigned>(InterfaceEvent::lost) | static_cast<unsigned>(InterfaceEvent::rebound));
    ASSERT_EQ(channel.interface_state(), InterfaceState::up);
    // Two seconds leave room for 40 periods of 50 ms.
    const auto frame = witness.next(2s);
    ASSERT_TRUE(frame) << "the cyclic message did not come back with the interface";
    EXPECT_EQ(frame->can_id, 0x7F4u);
    EXPECT_EQ(frame->data[0], 10) << "the content of before the update came back";
    EXPECT_TRUE(channel.stop_periodic(0x7F4));
}

TEST(ChannelInterface, WithoutAutomaticRebindTheLossStaysUntilRebindIsCalled)
{
    Channel::Options options;
    options.rebind = false;
    Channel channel = channel_test::open_channel(kSpareBus, options);
    delete_interface();
    create_interface();
    // The wait ends within its bound and keeps saying the interface is gone.
    const auto started = Steady::now();
    const auto result = channel.receive(300'000);
    // The bound comes to 3 * 300 ms + 1 s = 1.9 s, leaving slack for a slow machine while still
    // catching an endless wait.
    EXPECT_LT(Steady::now() - started, 3 * 300ms + 1s);
    EXPECT_EQ(result.status.error_number(), ENODEV) << result.status.message();
    // The loss is repeated on a second receive, so a caller that missed the first status still
    // learns of it.
    EXPECT_EQ(channel.receive(300'000).status.error_number(), ENODEV);
    EXPECT_EQ(channel.send(can_frame{0x7F3, 1, 0, 0, 0, {5}}).error_number(), ENODEV);
    EXPECT_EQ(channel.interface_state(), InterfaceState::lost) << "a send bound again without automatic rebinding";

    EXPECT_TRUE(channel.rebind());
    bus::cansend(kSpareBus, "7F3#06");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.can_id, 0x7F3u);
}

TEST(ChannelInterface, WithoutAutomaticRebindAnInterfaceRecreatedWhileDownIsNotTakenForTheOldOneComingUp)
{
    Channel::Options options;
    options.rebind = false;
    Channel channel = channel_test::open_channel(kSpareBus, options);
    std::vector<InterfaceEvent> events;
    channel.on_interface([&](InterfaceEvent event, const Status&) { events.push_back(event); });
    channel_test::run({"ip", "link", "set", "dev", kSpareBus, "down"});
    // Collects the down report before the deletion, so that the two changes are seen as separate
    // events.
    const Status down = channel.receive(channel_test::kArrivalLimitUs).status;
    EXPECT_EQ(down.error_number(), ENETDOWN) << down.message();
    EXPECT_EQ(down.operation(), Operation::interface);
    delete_interface();
    create_interface();

    // The socket is bound to the deleted interface: the new one of the same name is not it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(channel.receive(150'000).status.error_number(), ENODEV);
    }
    EXPECT_EQ(channel.interface_state(), InterfaceState::lost);
    // The exact list shows that three failing receives told the handler of the loss once, and that
    // the new device caused neither came_up nor rebound.
    EXPECT_EQ(events, (std::vector<InterfaceEvent>{InterfaceEvent::went_down, InterfaceEvent::lost}));

    EXPECT_TRUE(channel.rebind());
    bus::cansend(kSpareBus, "7F8#07");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].frame.can_id, 0x7F8u);
}

// Receives in batches, as vxbus record does, until the interface handler was told `event`.
bool batches_until_told(Channel& channel, const std::vector<InterfaceEvent>& told, InterfaceEvent event,
                        unsigned& reported)
{
    // The deadline is checked between batches that wait up to 100 ms each, so a missing event
    // fails the test instead of hanging it.
    const auto deadline = Steady::now() + 10s;
    while (std::find(told.begin(), told.end(), event) == told.end()) {
        if (Steady::now() >= deadline) {
            return false;
        }
        // The handler fills the list on this same thread during the call, so no lock is needed.
        // The bits are added to those of earlier calls.
        reported |= channel.receive_batch(100'000).interface_events;
    }
    return true;
}

TEST(ChannelInterface, ABatchedReceiveLoopTellsTheInterfaceHandlerOfEveryChange)
{
    Channel channel = channel_test::open_channel(kSpareBus, {});
    std::vector<InterfaceEvent> told;
    channel.on_interface([&](InterfaceEvent event, const Status&) { told.push_back(event); });
    unsigned reported = 0;  // the results' bits, which must match what the handler heard
    channel_test::run({"ip", "link", "set", "dev", kSpareBus, "down"});
    EXPECT_TRUE(batches_until_told(channel, told, InterfaceEvent::went_down, reported)) << "down not told";
    channel_test::run({"ip", "link", "set", "dev", kSpareBus, "up"});
    EXPECT_TRUE(batches_until_told(channel, told, InterfaceEvent::came_up, reported)) << "up not told";
    delete_interface();
    EXPECT_TRUE(batches_until_told(channel, told, InterfaceEvent::lost, reported)) << "loss not told";
    create_interface();
    EXPECT_TRUE(batches_until_told(channel, told, InterfaceEvent::rebound, reported)) << "return not told";
    // The socket keeps taking FD frames on the new interface (vcan starts with the FD MTU).
    bus::cansend(kSpareBus, "7F9##1AABBCCDDEEFF00112233");
    const auto frames = channel_test::receive_frames(channel, 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].is_fd);
    // Ten data bytes were sent, but CAN FD has no length between 8 and 12, so the frame arrives
    // with 12.
    EXPECT_EQ(frames[0].fd_frame.len, 12);
    unsigned heard = 0;
    for (const InterfaceEvent event : told) {
        heard |= static_cast<unsigned>(event);
    }
    // Combining the bits compares which kinds of event were told, not how often: a repeated event
    // leaves the value unchanged.
    EXPECT_EQ(heard, reported);
}

}  // namespace
