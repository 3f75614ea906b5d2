// The live page's feeds: a log of any format replayed against the clock, and a live interface.
#include "frame_feeds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "access_rules.hpp"
#include "candump_log.hpp"
#include "channel.hpp"
#include "channels_wait.hpp"
#include "controller_view.hpp"
#include "kernel_frames.hpp"
#include "line_reader.hpp"
#include "log_format.hpp"

namespace canlib::web {

namespace {

long long steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double seconds_of(const logs::TimeStamp& time)
{
    return static_cast<double>(time.seconds) + static_cast<double>(time.nanoseconds) * 1e-9;
}

// The replay's source text with how far it got, updated about once a second.
std::string replay_source(const std::string& path, const logs::FrameSource& reader, bool finished)
{
    const std::string name = path == "-" ? std::string("standard input") : path;
    if (finished) return fmt::format("replay of {} (finished)", name);
    if (reader.total_size() == 0) return fmt::format("replay of {}", name);
    return fmt::format("replay of {} ({:.0f}%)", name,
                       100.0 * static_cast<double>(reader.bytes_consumed()) / static_cast<double>(reader.total_size()));
}

}  // namespace

double FeedClock::now() const
{
    switch (mode_.load()) {
    case running:
        return std::min(limit_.load(),
                        log_time_.load() + static_cast<double>(steady_ns() - anchor_ns_.load()) * 1e-9 * speed_.load());
    case held:
        return log_time_.load();
    default:
        return wall_seconds();
    }
}

void FeedClock::use_wall_clock() { mode_ = wall; }

void FeedClock::anchor(double log_time, double speed)
{
    // Order matters for a reader on another thread: mode last.
    log_time_ = log_time;
    limit_ = log_time;
    speed_ = speed;
    anchor_ns_ = steady_ns();
    mode_ = running;
}

void FeedClock::allow_until(double log_time)
{
    // Frames out of order (several interfaces merged) never move the limit back; one thread sets it.
    if (log_time > limit_.load()) limit_ = log_time;
}

void FeedClock::hold(double log_time)
{
    log_time_ = log_time;
    mode_ = held;
}

std::optional<std::string> replay_log(const std::string& path, const ReplayOptions& options, Aggregator& aggregator,
                                      FeedClock& clock, const std::atomic<bool>& running, const Warning& warn)
{
    const logs::OpenedLog log = logs::open_log(path);
    if (!log.ok()) return "replay: " + log.error_message();
    logs::FrameSource& reader = *log.source;
    aggregator.on_bus_state("replay");
    aggregator.set_source(replay_source(path, reader, false));

    const bool paced = options.speed > 0.0;
    bool anchored = false;
    double first_log_time = 0.0;
    double last_time = 0.0;
    auto start = std::chrono::steady_clock::now();
    auto next_progress = start + std::chrono::seconds(1);
    logs::LogRecord parsed;
    logs::LogProblem problem;
    while (running) {
        const auto step = reader.next(parsed, problem);
        if (step == logs::FrameSource::Step::end) break;
        if (step == logs::FrameSource::Step::problem) {
            warn(reader.describe(problem));
            continue;
        }

        double time = parsed.line.has_time ? seconds_of(parsed.line.time) : wall_seconds();
        if (parsed.line.has_time) {
            if (!anchored) {
                anchored = true;
                first_log_time = time;
                start = std::chrono::steady_clock::now();
                if (paced) clock.anchor(time, options.speed);
            }
            if (paced) {
                clock.allow_until(time);
                // Sleep in short steps so that a stop request is seen promptly.
                const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>((time - first_log_time) / options.speed));
                while (running && std::chrono::steady_clock::now() < due) {
                    std::this_thread::sleep_until(std::min(due, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
                }
            }
        }
        aggregator.on_frame(parsed.line.frame, time);
        last_time = time;
        if (!paced) clock.hold(last_time);
        if (std::chrono::steady_clock::now() >= next_progress) {
            next_progress += std::chrono::seconds(1);
            aggregator.set_source(replay_source(path, reader, false));
        }
    }
    // The bus's time ends with the log: nothing arrives after the last frame.
    if (anchored || last_time != 0.0) clock.hold(last_time);
    if (reader.io_error()) return "replay: " + reader.io_error()->message();
    aggregator.set_source(replay_source(path, reader, true));
    aggregator.on_bus_state("replay finished");
    return std::nullopt;
}

Channel::Options live_options()
{
    Channel::Options options;
    options.timestamps = channel::Timestamps::software;
    // A fully loaded 1 Mbit/s bus brings about 8000 frames a second; 1 MiB of queue (about a
    // thousand frames) rides out a short stall of the server without drops.
    options.receive_buffer_bytes = 1 << 20;
    options.batch_size = 256;
    return options;
}

std::optional<std::string> open_live(const std::string& interface_name, Channel& channel)
{
    if (const auto status = channel.open(interface_name, live_options()); !status) return status.message();
    return std::nullopt;
}

namespace {

// The state the page shows for one interface: from error frames, or the interface's own.
const char* shown_state(const Channel& channel)
{
    if (channel.interface_state() == channel::InterfaceState::down) return "interface down";
    if (channel.interface_state() == channel::InterfaceState::lost) return "interface lost";
    return channel::to_string(channel.bus_status().state);
}

}  // namespace

std::optional<std::string> receive_live(const std::vector<Channel*>& channels, Aggregator& aggregator,
                                        FeedClock& clock, const std::atomic<bool>& running, const Warning& warn)
{
    if (channels.empty() || channels.size() > 64) return "serve: watch 1 to 64 interfaces";
    clock.use_wall_clock();
    std::vector<std::string> names;
    std::string source;
    for (const Channel* channel : channels) {
        names.push_back(channel->interface_name());
        source += (source.empty() ? "" : ", ") + names.back();
    }
    aggregator.set_source(source);
    aggregator.set_buses(names);
    std::vector<ControllerView> controllers;
    controllers.reserve(channels.size());
    for (const Channel* channel : channels) controllers.emplace_back(*channel);
    std::vector<const char*> states(channels.size(), nullptr);

    const bool one = channels.size() == 1;
    // An interrupted wait returns early; the loop looks at `running`.
    canlib::ChannelsWait any({channels.begin(), channels.end()});
    while (running) {
        if (!one) any.wait(100'000);
        bool state_changed = false;
        bool failing = false;
        for (std::size_t b = 0; b < channels.size(); ++b) {
            Channel& channel = *channels[b];
            const Channel::ReceiveResult result = channel.receive_batch(one ? 100'000 : 0);
            for (std::size_t i = 0; i < result.count; ++i) {
                const auto& received = result.frames[i];
                if ((received.frame.can_id & CAN_ERR_FLAG) != 0) continue;  // bus state, below
                const double time = received.time.time_since_epoch().count() != 0
                                        ? std::chrono::duration<double>(received.time.time_since_epoch()).count()
                                        : clock.now();
                const logs::Frame frame = received.is_fd ? logs::from_kernel_frame(received.fd_frame)
                                                         : logs::from_kernel_frame(received.frame);
                aggregator.on_frame(frame, time, static_cast<std::uint16_t>(b));
            }
            // Error frames move the bus state; the channel keeps it.
            channel.dispatch(result.frames, result.count);
            const char* state = shown_state(channel);
            const bool changed = state != states[b] || result.interface_events != 0;
            if (state != states[b]) {
                states[b] = state;
                state_changed = true;
            }
            // The driver's view once a second, and at once when the bus or the interface changed.
            controllers[b].refresh(std::chrono::steady_clock::now(), changed);
            aggregator.on_bus(b, controllers[b].text(), channel.dropped_total());
            for (const auto event : {channel::InterfaceEvent::went_down, channel::InterfaceEvent::came_up,
                                     channel::InterfaceEvent::lost, channel::InterfaceEvent::rebound}) {
                if ((result.interface_events & static_cast<std::uint8_t>(event)) != 0) {
                    warn(fmt::format("{}: {}", names[b], channel::to_string(event)));
                }
            }
            if (!result.status && channel.interface_state() == channel::InterfaceState::up) {
                // Not an interface change (those show as the state): a real receive failure.
                return result.status.message();
            }
            failing = failing || !result.status;
        }
        // An interface that is down or away answers every wait at once: pause rather than spin, briefly
        // with several (the others' queues keep filling meanwhile).
        if (failing) std::this_thread::sleep_for(std::chrono::milliseconds(one ? 100 : 10));
        if (state_changed) {
            // One interface: its state; several: each named ("vcan0 error-active, vcan1 bus-off").
            std::string text = one ? states[0] : "";
            for (std::size_t b = 0; !one && b < channels.size(); ++b) {
                text += fmt::format("{}{} {}", b > 0 ? ", " : "", names[b], states[b]);
            }
            aggregator.on_bus_state(text);
        }
    }
    return std::nullopt;
}

std::optional<std::string> serve(const ServeSettings& settings, const std::atomic<bool>& running,
                                 const std::function<void(const std::string&)>& on_listening, const Warning& warn)
{
    const logs::Catalogue can1;
    std::vector<Aggregator::Database> databases = settings.databases;
    if (databases.empty()) databases.push_back({"", settings.catalogue != nullptr ? settings.catalogue : &can1});
    Aggregator aggregator(std::move(databases));
    aggregator.set_bus_databases(settings.channel_databases);
    FeedClock clock;
    // What cannot work is told before the page is offered.
    Channel channel;
    std::vector<Channel*> channels = settings.channels;
    if (!settings.replay_path.empty()) {
        clock.hold(0.0);
        // Standard input is not probed: the probe would take its first lines.
        if (settings.replay_path != "-") {
            if (const logs::OpenedLog probe = logs::open_log(settings.replay_path); !probe.ok()) {
                return "replay: " + probe.error_message();
            }
        }
    } else if (channels.empty()) {
        if (auto error = open_live(settings.interface_name, channel)) return error;
        channels.push_back(&channel);
    }
    ServerOptions server_options = settings.server;
    if (!is_loopback_address(server_options.host) && server_options.token.empty()) {
        server_options.token = new_token();
        if (server_options.token.empty()) return "serve: no random numbers for the page's access token";
    }
    LiveServer server(aggregator, server_options, [&clock] { return clock.now(); });
    if (auto error = server.start()) return error;
    on_listening(server.url());

    std::optional<std::string> error;
    if (!settings.replay_path.empty()) {
        error = replay_log(settings.replay_path, settings.replay, aggregator, clock, running, warn);
        // Standard input can be read once only; a log without frames would only spin.
        std::uint64_t frames_before = 0;
        while (!error && running && settings.replay.loop && settings.replay_path != "-" &&
               aggregator.frame_count() > frames_before) {
            frames_before = aggregator.frame_count();
            aggregator.on_restart();
            error = replay_log(settings.replay_path, settings.replay, aggregator, clock, running, warn);
        }
    } else {
        error = receive_live(channels, aggregator, clock, running, warn);
    }
    // The page stays up after a replay, for a look at the end of the run.
    while (!error && running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return error;
}

}  // namespace canlib::web
