// CAN FD on a real SocketCAN stack, with can-utils as the other station: an interface with the FD
// MTU (vcan2, MTU 72) passes FD frames both ways with their flags and drop counts, the catalogue
// stays classic, a classic interface refuses an FD frame with a status that says why, and a replug
// in the middle of an FD burst loses nothing unreported.
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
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
namespace decoded = canlib::frame::decoded::can1;

// Brought up by run-on-vcan; vcan starts with the FD MTU, and the tests set it either way.
const std::string kFdBus = "vcan2";
const std::string kClassicBus = "vcan3";

void set_mtu(const std::string& interface_name, const char* mtu)
{
    channel_test::run({"ip", "link", "set", "dev", interface_name, "down"});
    channel_test::run({"ip", "link", "set", "dev", interface_name, "mtu", mtu});
    channel_test::run({"ip", "link", "set", "dev", interface_name, "up"});
}

// "000102..." for `count` bytes counting up from `first` by `step`.
std::string hex_bytes(std::size_t count, unsigned first, unsigned step)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned byte = (first + step * static_cast<unsigned>(i)) & 0xFF;
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

canfd_frame fd_frame(canid_t id, std::uint8_t flags, std::size_t length, unsigned first, unsigned step)
{
    canfd_frame frame{};
    frame.can_id = id;
    frame.flags = flags;
    frame.len = static_cast<std::uint8_t>(length);
    for (std::size_t i = 0; i < length; ++i) {
        frame.data[i] = static_cast<std::uint8_t>((first + step * i) & 0xFF);
    }
    return frame;
}

class ChannelFd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { set_mtu(kFdBus, "72"); }
};

TEST_F(ChannelFd, FramesFromCansendArriveWholeWithTheirFlagsAndTheCatalogueStaysClassic)
{
    Channel channel = channel_test::open_channel(kFdBus);
    EXPECT_TRUE(channel.carries_fd());
    int typed = 0;
    std::vector<ReceivedFrame> others;
    channel.on<decoded::inverter_velocity_t>(
        [&](const ReceivedFrame&, const can1_inverter_velocity_t&, const decoded::inverter_velocity_t&) { ++typed; });
    channel.on_other([&](const ReceivedFrame& frame) { others.push_back(frame); });
    const auto before = std::chrono::system_clock::now();
    bus::cansend(kFdBus, "776##3" + hex_bytes(64, 0, 1));  // flags 3: BRS and ESI; a can1 identifier
    bus::cansend(kFdBus, "776#DC0500003CF6FFFF");
    bus::cansend(kFdBus, "12345678##1" + hex_bytes(12, 0xF0, 1));
    std::vector<ReceivedFrame> frames = channel_test::receive_frames(channel, 3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(channel.dispatch(frames.data(), frames.size()), 1u);

    ASSERT_TRUE(frames[0].is_fd);
    EXPECT_EQ(frames[0].fd_frame.can_id, 0x776u);
    EXPECT_EQ(frames[0].fd_frame.len, 64);
    EXPECT_EQ(frames[0].fd_frame.flags & (CANFD_BRS | CANFD_ESI), CANFD_BRS | CANFD_ESI);
    EXPECT_EQ(std::memcmp(frames[0].fd_frame.data, fd_frame(0, 0, 64, 0, 1).data, 64), 0);
    EXPECT_GE(frames[0].time, before);
    EXPECT_FALSE(frames[1].is_fd);
    ASSERT_TRUE(frames[2].is_fd);
    EXPECT_EQ(frames[2].fd_frame.can_id, 0x12345678u | CAN_EFF_FLAG);
    EXPECT_EQ(frames[2].fd_frame.len, 12);
    EXPECT_EQ(frames[2].fd_frame.flags & (CANFD_BRS | CANFD_ESI), CANFD_BRS);

    EXPECT_EQ(typed, 1);  // the classic frame; the FD frame of the same identifier went to the fallback
    ASSERT_EQ(others.size(), 2u);
    EXPECT_TRUE(others[0].is_fd);
    EXPECT_EQ(others[0].fd_frame.can_id, 0x776u);
    EXPECT_TRUE(others[1].is_fd);
}

TEST_F(ChannelFd, SentFdFramesReachCandumpWithTheirFlags)
{
    Channel channel = channel_test::open_channel(kFdBus);
    bus::ChildProcess candump({"candump", "-L", kFdBus});
    // candump listens once it shows one of the classic frames sent until then.
    bus::Station station(kFdBus);
    bool listening = false;
    for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
        station.send(0x7EE, {0});
        listening = candump.read_line(100ms).has_value();
    }
    ASSERT_TRUE(listening) << "candump showed nothing";

    const canfd_frame sent = fd_frame(0x1F0, CANFD_BRS, 64, 0x10, 3);
    const Status status = channel.send(sent, 1'000'000);
    ASSERT_TRUE(status) << status.message();
    std::optional<std::string> line;
    do {
        line = candump.read_line(channel_test::kArrivalLimitUs * 1ms / 1000);
    } while (line && line->find("##") == std::string::npos);
    ASSERT_TRUE(line) << "candump did not show the FD frame";
    // "(time) vcan2 1F0##<flags><data>": the flags digit may also carry CANFD_FDF, set by newer kernels.
    const std::size_t mark = line->find("1F0##");
    ASSERT_NE(mark, std::string::npos) << *line;
    const unsigned flags = static_cast<unsigned>(std::stoul(line->substr(mark + 5, 1), nullptr, 16));
    EXPECT_EQ(flags & (CANFD_BRS | CANFD_ESI), unsigned{CANFD_BRS}) << *line;
    EXPECT_EQ(line->substr(mark + 6), hex_bytes(64, 0x10, 3)) << *line;
}

TEST_F(ChannelFd, ABurstWithTheDefaultBufferReportsEveryDroppedFdFrame)
{
    Channel channel = channel_test::open_channel(kFdBus);
    constexpr int kFrames = 3000;
    const std::uint64_t sent_before = channel_test::sent_by(kFdBus);
    channel_test::run({"cangen", kFdBus, "-f", "-b", "-I", "5F0", "-L", "64", "-D", "i", "-g", "0", "-n",
                       std::to_string(kFrames)});
    const std::uint64_t sent = channel_test::sent_by(kFdBus) - sent_before;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    bool all_whole = true;
    for (;;) {
        const auto result = channel.receive_batch(200'000);
        ASSERT_TRUE(result.status) << result.status.message();
        dropped += result.dropped;
        for (std::size_t i = 0; i < result.count; ++i) {
            const ReceivedFrame& frame = result.frames[i];
            all_whole = all_whole && frame.is_fd && frame.fd_frame.len == 64 && (frame.fd_frame.flags & CANFD_BRS) != 0;
        }
        received += result.count;
        if (result.count == 0) {
            break;  // a quiet wait: the queue is empty and the last drops are counted
        }
    }
    EXPECT_EQ(sent, static_cast<std::uint64_t>(kFrames));
    EXPECT_GT(dropped, 0u) << "the default buffer held the whole burst: the test shows nothing";
    EXPECT_EQ(received + dropped, sent);
    EXPECT_TRUE(all_whole);
}

// An FD burst from a raw socket of its own that addresses the interface by name on every send, so
// that it reaches the re-created interface too; it counts what the kernel refuses while the
// interface is away or not yet up. Each frame carries its number in its first four bytes.
class RefusalCountingSender {
public:
    static constexpr canid_t kId = 0x5F2;

    explicit RefusalCountingSender(const std::string& interface_name) : name_(interface_name)
    {
        socket_ = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        const int on = 1;
        if (socket_ < 0 || ::setsockopt(socket_, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on) != 0 ||
            ::setsockopt(socket_, SOL_CAN_RAW, CAN_RAW_FILTER, nullptr, 0) != 0) {
            throw std::runtime_error("cannot open the sender's socket");
        }
        thread_ = std::thread([this] { run(); });
    }
    ~RefusalCountingSender()
    {
        stop();
        ::close(socket_);
    }
    void stop()
    {
        stopping_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::uint64_t sent() const { return sent_.load(); }
    std::uint64_t refused() const { return refused_.load(); }
    std::uint32_t first_refused() const { return first_refused_.load(); }
    std::uint32_t last_refused() const { return last_refused_.load(); }
    int unexpected_error() const { return unexpected_error_.load(); }

    static canfd_frame frame(std::uint32_t number)
    {
        canfd_frame out = fd_frame(kId, CANFD_BRS | CANFD_ESI, 64, number, 7);
        std::memcpy(out.data, &number, sizeof number);
        return out;
    }

private:
    void run()
    {
        unsigned index = ::if_nametoindex(name_.c_str());
        for (std::uint32_t number = 0; !stopping_.load();) {
            const canfd_frame out = frame(number);
            sockaddr_can address{};
            address.can_family = AF_CAN;
            address.can_ifindex = static_cast<int>(index);
            if (::sendto(socket_, &out, sizeof out, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                static_cast<ssize_t>(sizeof out)) {
                sent_.fetch_add(1);
            } else if (errno == ENOBUFS || errno == EINTR) {
                std::this_thread::sleep_for(1ms);
                continue;  // the same frame again: nothing went out
            } else if (errno == ENXIO || errno == ENODEV || errno == ENETDOWN) {
                if (refused_.fetch_add(1) == 0) {
                    first_refused_.store(number);
                }
                last_refused_.store(number);
                index = ::if_nametoindex(name_.c_str());  // 0 while away: the kernel refuses that too
            } else {
                unexpected_error_.store(errno);
                return;
            }
            ++number;
            if (number % 4 == 0) {
                std::this_thread::sleep_for(1ms);  // a steady burst that the slow guest's receiver keeps up with
            }
        }
    }

    std::string name_;
    int socket_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint32_t> first_refused_{0};
    std::atomic<std::uint32_t> last_refused_{0};
    std::atomic<int> unexpected_error_{0};
    std::thread thread_;
};

// What the receiving thread saw: frames by number, drops, interface events, frames that were not
// whole or out of order.
struct BurstSeen {
    std::mutex mutex;
    std::vector<InterfaceEvent> events;
    std::vector<std::uint32_t> numbers;
    std::uint64_t dropped = 0;
    std::uint64_t broken = 0;
    std::string failure;

    bool wait_for(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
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
    bool told(InterfaceEvent event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

TEST_F(ChannelFd, AReplugInTheMiddleOfABurstIsReportedAndEveryFrameIsReceivedDroppedOrRefused)
{
    Channel channel = channel_test::open_channel(kFdBus);
    BurstSeen seen;
    channel.on_interface([&](InterfaceEvent event, const Status&) {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.events.push_back(event);
    });
    std::atomic<bool> receiving{true};
    std::thread receiver([&] {
        for (;;) {
            const bool last_round = !receiving.load();  // the sender has stopped: drain what is queued
            const auto result = channel.receive_batch(200'000);
            std::lock_guard<std::mutex> lock(seen.mutex);
            if (!result.status && result.status.operation() != Operation::interface) {
                seen.failure = result.status.message();
                return;
            }
            seen.dropped += result.dropped;
            for (std::size_t i = 0; i < result.count; ++i) {
                const ReceivedFrame& frame = result.frames[i];
                std::uint32_t number = 0;
                std::memcpy(&number, frame.fd_frame.data, sizeof number);
                const canfd_frame expected = RefusalCountingSender::frame(number);
                const bool whole = frame.is_fd && frame.fd_frame.can_id == expected.can_id &&
                                   frame.fd_frame.len == 64 &&
                                   (frame.fd_frame.flags & (CANFD_BRS | CANFD_ESI)) == (CANFD_BRS | CANFD_ESI) &&
                                   std::memcmp(frame.fd_frame.data, expected.data, 64) == 0;
                const bool in_order = seen.numbers.empty() || number > seen.numbers.back();
                if (!whole || !in_order) {
                    ++seen.broken;
                }
                seen.numbers.push_back(number);
            }
            if (last_round && result.count == 0) {
                return;  // a quiet wait: the queue is empty and the last drops are counted
            }
        }
    });
    RefusalCountingSender sender(kFdBus);
    const auto finish = [&] {
        sender.stop();
        receiving.store(false);
        receiver.join();
    };
    const auto received = [&] { return seen.numbers.size(); };

    bool ok = seen.wait_for([&] { return received() >= 50; });
    EXPECT_TRUE(ok) << "no burst before the replug";
    channel_test::run({"ip", "link", "del", "dev", kFdBus});
    ok = ok && seen.wait_for([&] { return seen.told(InterfaceEvent::lost); });
    EXPECT_TRUE(ok) << "the loss was not reported";
    channel_test::run({"ip", "link", "add", "dev", kFdBus, "type", "vcan"});
    // Bound again before it is up: what the sender gets through from then on is the channel's to receive.
    ok = ok && seen.wait_for([&] { return seen.told(InterfaceEvent::rebound); });
    EXPECT_TRUE(ok) << "the re-created interface was not bound";
    channel_test::run({"ip", "link", "set", "dev", kFdBus, "mtu", "72", "up"});
    const std::size_t at_up = received();
    ok = ok && seen.wait_for([&] { return received() >= at_up + 50; });
    EXPECT_TRUE(ok) << "no burst after the replug";
    finish();

    ASSERT_TRUE(seen.failure.empty()) << seen.failure;
    EXPECT_EQ(sender.unexpected_error(), 0) << std::strerror(sender.unexpected_error());
    ASSERT_GT(sender.refused(), 0u) << "the kernel refused nothing: the burst did not span the replug";
    EXPECT_EQ(seen.broken, 0u) << "frames not whole, or out of order";
    EXPECT_EQ(seen.numbers.size() + seen.dropped, sender.sent())
        << seen.numbers.size() << " received, " << seen.dropped << " dropped, " << sender.sent() << " sent, "
        << sender.refused() << " refused";
    const auto before = std::count_if(seen.numbers.begin(), seen.numbers.end(),
                                      [&](std::uint32_t n) { return n < sender.first_refused(); });
    const auto after = std::count_if(seen.numbers.begin(), seen.numbers.end(),
                                     [&](std::uint32_t n) { return n > sender.last_refused(); });
    EXPECT_GT(before, 0) << "no frame before the replug arrived";
    EXPECT_GT(after, 0) << "no frame after the replug arrived";
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), InterfaceEvent::lost), 1);
    EXPECT_EQ(std::count(seen.events.begin(), seen.events.end(), InterfaceEvent::rebound), 1);
    EXPECT_EQ(channel.interface_state(), InterfaceState::up);
    EXPECT_TRUE(channel.carries_fd());
}

TEST(ChannelFdOnAClassicInterface, A64ByteFdFrameIsRefusedWithAStatusNamingTheInterfaceAndTheReason)
{
    set_mtu(kClassicBus, "16");
    Channel channel = channel_test::open_channel(kClassicBus);
    EXPECT_FALSE(channel.carries_fd());
    const Status status = channel.send(fd_frame(0x1F1, CANFD_BRS, 64, 0, 1));
    EXPECT_EQ(status.operation(), Operation::send);
    EXPECT_STREQ(status.interface_name(), kClassicBus.c_str());
    EXPECT_EQ(status.error_number(), EMSGSIZE);
    EXPECT_NE(status.message().find("classic frames only"), std::string::npos) << status.message();
    EXPECT_TRUE(channel.send(can_frame{0x1F1, 1, 0, 0, 0, {1}}));
}

}  // namespace
