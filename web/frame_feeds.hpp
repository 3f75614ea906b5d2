// Feeds the live page's aggregator: from a CAN interface through canlib::Channel, or from a candump
// log at its own pace (or faster). Each feed runs on the caller's thread until asked to stop.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel.hpp"
#include "live_server.hpp"
#include "telemetry_aggregator.hpp"

namespace canlib::web {

// The bus's current time for a feed, in the aggregator's seconds; safe to read from any thread.
class FeedClock {
public:
    double now() const;
    // Wall clock (live interfaces: the kernel stamps frames with it).
    void use_wall_clock();
    // Log time running at `speed` times real time from `log_time` on, starting now.
    void anchor(double log_time, double speed);
    // The running clock goes no further than `log_time`, the next frame's: it never runs ahead of
    // what has arrived, so a replay thread that is late (a busy machine) never shows a time past
    // the log's last frame.
    void allow_until(double log_time);
    // Log time standing at the last frame (replay as fast as possible).
    void hold(double log_time);

private:
    enum Mode : int { wall, running, held };
    std::atomic<int> mode_{wall};
    std::atomic<double> log_time_{0.0};
    std::atomic<double> speed_{1.0};
    std::atomic<double> limit_{0.0};
    std::atomic<long long> anchor_ns_{0};  // steady clock at the anchor
};

// Problems a feed reports and goes on after: a bad log line ("drive.log:12: error: ...").
using Warning = std::function<void(const std::string&)>;

struct ReplayOptions {
    double speed = 1.0;  // times the log's own pace; 0: as fast as possible
    bool loop = false;   // start again at the end (serve only)
};

// Replays the log file ("-": standard input) into the aggregator and returns at its end, or when
// `running` turns false. Lines that are not frames are reported and skipped. At the end the clock
// stands at the last frame's time, so rates and ages read as of the log's end. Returns what
// stopped the replay early (a file that cannot be read), or nothing.
std::optional<std::string> replay_log(const std::string& path, const ReplayOptions& options, Aggregator& aggregator,
                                      FeedClock& clock, const std::atomic<bool>& running, const Warning& warn);

// The options receive_live wants: time stamps and room for a loaded bus.
Channel::Options live_options();

// Opens the interface for receive_live with live_options(). Returns what failed ("open on can7: No
// such device"), or nothing.
std::optional<std::string> open_live(const std::string& interface_name, Channel& channel);

// Receives from the open channels (1 to 64; the aggregator's buses in this order) into the
// aggregator, with each one's bus state, drop count and controller line (re-read once a second and
// when the bus state or the interface changes), until `running` turns false. Returns what failed,
// or nothing.
std::optional<std::string> receive_live(const std::vector<Channel*>& channels, Aggregator& aggregator,
                                        FeedClock& clock, const std::atomic<bool>& running, const Warning& warn);

struct ServeSettings {
    std::string interface_name;  // live, or
    std::vector<Channel*> channels;  // open live channels, in place of interface_name, or
    std::string replay_path;     // a log to replay (takes precedence)
    ReplayOptions replay;
    ServerOptions server;
    // The bus database the page shows, which outlives the serve; nullptr: can1.
    const logs::Catalogue* catalogue = nullptr;
    // Or several (live only), in place of `catalogue`: each by name, and for each of `channels` the
    // place of its database among them.
    std::vector<Aggregator::Database> databases;
    std::vector<std::size_t> channel_databases;
};

// The live page end to end: listens (calling on_listening with the address), then feeds from the
// interface or the log until `running` turns false; after a replay's end the page stays up (or the
// replay starts again, with loop). Listening beyond loopback, every client must show a token
// (made here when the settings have none; part of the address given to on_listening).
// Returns what ended it early: an address in use, an interface or log that cannot be read.
std::optional<std::string> serve(const ServeSettings& settings, const std::atomic<bool>& running,
                                 const std::function<void(const std::string&)>& on_listening, const Warning& warn);

}  // namespace canlib::web
