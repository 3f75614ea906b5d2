// What the channel's bus tests share: the interfaces, opening a channel, shell steps on the guest.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bus_support.hpp"
#include "channel.hpp"

namespace channel_test {

using namespace std::chrono_literals;

// Brought up by tools/vbus/run-on-vcan for this executable (see CMakeLists.txt).
inline const std::string kBus = "vcan0";
inline const std::string kSpareBus = "vcan1";  // for tests that delete, re-create or slow their interface

inline constexpr int kArrivalLimitUs = 10'000'000;

// Runs a command (ip, tc, cangen ...) to its end; throws with its output when it fails.
inline void run(const std::vector<std::string>& argv)
{
    bus::run_to_success(argv);
}

inline canlib::Channel open_channel(const std::string& name, const canlib::Channel::Options& options = {})
{
    canlib::Channel channel;
    const canlib::channel::Status status = channel.open(name, options);
    if (!status) {
        throw std::runtime_error(status.message());
    }
    return channel;
}

// Frames the interface has sent, from the kernel's statistics.
inline std::uint64_t sent_by(const std::string& interface_name)
{
    std::ifstream statistics("/sys/class/net/" + interface_name + "/statistics/tx_packets");
    std::uint64_t packets = 0;
    statistics >> packets;
    if (!statistics) {
        throw std::runtime_error("cannot read the statistics of " + interface_name);
    }
    return packets;
}

// Receives until `wanted` frames have come (or the limit passes); every frame, in order.
inline std::vector<canlib::channel::ReceivedFrame> receive_frames(canlib::Channel& channel, std::size_t wanted,
                                                                  std::chrono::milliseconds limit = 10s)
{
    std::vector<canlib::channel::ReceivedFrame> frames;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (frames.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        const auto result = channel.receive_batch(100'000);
        frames.insert(frames.end(), result.frames, result.frames + result.count);
    }
    return frames;
}

}  // namespace channel_test
