// The live page's server under a fully loaded 1 Mbit/s bus: CPU per frame with 0, 1 and 10 stream
// clients (curl processes, as browsers would be), against the codec's own unpack and decode of the
// same frames and the aggregator alone; the delay from a frame's arrival to its value in the
// stream; and the time a new page takes to load while hundreds of slow clients and idle streams
// hang on, against the same load on a quiet server. Only 127.0.0.1, bounded in count and time.
// Not run in CI.
//
// usage: live_page_benchmark [SECONDS_PER_PHASE]   (default 4)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "can1_reflection.hpp"
#include "live_server.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using canlib::reflection::can1::messages;

double cpu_seconds(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double steady_seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// Bits a classic standard frame occupies on the wire, with the worst case of bit stuffing.
double wire_bits(unsigned length)
{
    const double unstuffed = 47.0 + 8.0 * length;
    return unstuffed + (34.0 + 8.0 * length - 1.0) / 4.0;
}

// Frames of every catalogue message with random payloads, in catalogue order, repeated.
std::vector<can_frame> frame_pool(double& frames_per_second)
{
    std::mt19937 random(7);
    std::vector<can_frame> pool;
    double bits = 0;
    for (int round = 0; round < 16; ++round) {
        for (const auto& message : messages) {
            if (message.frame_id == 0x500) continue;  // ssu_message carries the delay markers
            can_frame frame{};
            frame.can_id = message.frame_id;
            frame.can_dlc = static_cast<std::uint8_t>(message.length);
            for (unsigned i = 0; i < message.length; ++i) frame.data[i] = static_cast<std::uint8_t>(random());
            pool.push_back(frame);
            bits += wire_bits(message.length);
        }
    }
    frames_per_second = 1e6 / (bits / static_cast<double>(pool.size()));
    return pool;
}

// What the codec alone does per frame: look up, unpack, decode every signal (the least any
// decoding server must do), timed in a tight loop.
double codec_seconds_per_frame(const std::vector<can_frame>& pool)
{
    std::vector<int> index_by_id(0x800, -1);
    for (std::size_t i = 0; i < messages.size(); ++i) index_by_id[messages[i].frame_id] = static_cast<int>(i);
    alignas(std::max_align_t) unsigned char record[256];
    volatile double sink = 0;
    const std::size_t rounds = 200;
    const double start = cpu_seconds();
    for (std::size_t r = 0; r < rounds; ++r) {
        for (const can_frame& frame : pool) {
            const auto& message = messages[static_cast<std::size_t>(index_by_id[frame.can_id])];
            message.unpack(record, frame.data, frame.can_dlc);
            double sum = 0;
            for (std::size_t s = 0; s < message.signal_count; ++s) {
                sum += message.signals[s].decode(message.signals[s].get(record));
            }
            sink = sink + sum;
        }
    }
    return (cpu_seconds() - start) / static_cast<double>(rounds * pool.size());
}

// The aggregator's own work: per frame (decode into its state, decimation), and per update
// rendered, with as many frames between updates as a loaded bus brings in one update interval.
struct AggregatorFigures {
    double seconds_per_frame;
    double seconds_per_update;
};

AggregatorFigures aggregator_alone(const std::vector<can_frame>& pool, std::size_t frames_per_update)
{
    canlib::web::Aggregator aggregator;
    double frame_time = 0, update_time = 0;
    std::size_t frames = 0, updates = 0;
    for (int round = 0; round < 400; ++round) {
        const double start = cpu_seconds();
        for (std::size_t i = 0; i < frames_per_update; ++i) {
            aggregator.on_frame(pool[frames % pool.size()], static_cast<double>(frames) * 1e-4);
            ++frames;
        }
        const double rendered = cpu_seconds();
        (void)aggregator.take_update(static_cast<double>(frames) * 1e-4);
        ++updates;
        frame_time += rendered - start;
        update_time += cpu_seconds() - rendered;
    }
    return {frame_time / static_cast<double>(frames), update_time / static_cast<double>(updates)};
}

// Feeds the pool at the bus's rate for `seconds`, in 1 ms steps; returns the frames fed.
std::size_t feed(canlib::web::Aggregator& aggregator, const std::vector<can_frame>& pool, double frames_per_second,
                 double seconds, const std::function<void(std::size_t)>& before_frame = {})
{
    const auto start = Clock::now();
    std::size_t fed = 0;
    for (int step = 1;; ++step) {
        const double elapsed = step * 1e-3;
        if (elapsed > seconds) break;
        const auto due = static_cast<std::size_t>(elapsed * frames_per_second);
        while (fed < due) {
            if (before_frame) before_frame(fed);
            aggregator.on_frame(pool[fed % pool.size()], steady_seconds());
            ++fed;
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(step * 1000));
    }
    return fed;
}

// Stream clients as separate processes (their CPU is not the server's).
std::vector<pid_t> start_curl_clients(int count, const std::string& url)
{
    std::vector<pid_t> clients;
    for (int i = 0; i < count; ++i) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        const std::string events = url + "events";
        const char* argv[] = {"curl", "-sN", "--max-time", "600", events.c_str(), nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "curl", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0) {
            clients.push_back(pid);
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // connected and past the snapshot
    return clients;
}

void stop_clients(const std::vector<pid_t>& clients)
{
    for (const pid_t pid : clients) kill(pid, SIGTERM);
    for (const pid_t pid : clients) waitpid(pid, nullptr, 0);
}

struct CpuFigure {
    int clients;
    double seconds_per_frame;
    double core_share;
};

// The server's CPU: every thread of the process but the feeding one (the stand-in for the bus,
// whose waking every millisecond is no work of the server's), plus the aggregator's own work per
// frame that the feeding thread does for it, measured alone.
CpuFigure measure_cpu(canlib::web::Aggregator& aggregator, const std::string& url, int clients,
                      const std::vector<can_frame>& pool, double rate, double seconds, double aggregator_per_frame)
{
    const auto readers = start_curl_clients(clients, url);
    const double cpu_start = cpu_seconds();
    const double feeder_start = cpu_seconds(RUSAGE_THREAD);
    const double wall_start = steady_seconds();
    const std::size_t fed = feed(aggregator, pool, rate, seconds);
    const double feeder = cpu_seconds(RUSAGE_THREAD) - feeder_start;
    const double cpu = cpu_seconds() - cpu_start - feeder + aggregator_per_frame * static_cast<double>(fed);
    const double wall = steady_seconds() - wall_start;
    stop_clients(readers);
    return {clients, cpu / static_cast<double>(fed), cpu / wall};
}

// One plain TCP request for the page, read to its end (the server closes); seconds it took, or a
// negative number when it failed.
double page_load_seconds(int port)
{
    const double start = steady_seconds();
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    double result = -1;
    const char request[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request, sizeof request - 1, 0) > 0) {
        char buffer[65536];
        std::size_t total = 0;
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 30000) <= 0) break;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got == 0 && total > 0) result = steady_seconds() - start;
                break;
            }
            total += static_cast<std::size_t>(got);
        }
    }
    close(fd);
    return result;
}

struct LoadTimes {
    double median = 0, max = 0;
    int failed = 0;
};

LoadTimes page_loads(int port, int count)
{
    std::vector<double> times;
    LoadTimes result;
    for (int i = 0; i < count; ++i) {
        const double t = page_load_seconds(port);
        if (t < 0) {
            ++result.failed;
        } else {
            times.push_back(t);
        }
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        result.median = times[times.size() / 2];
        result.max = times.back();
    }
    return result;
}

// Clients that hold a connection open without finishing: half a request head, or a stream never read.
std::vector<int> open_hanging_clients(int port, int count, const char* text)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (fd >= 0) close(fd);
            break;
        }
        if (send(fd, text, std::strlen(text), MSG_NOSIGNAL) < 0) {
            close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

// Reads the stream and notes when each marker value of ssu_air_temp first shows.
class MarkerClient {
public:
    MarkerClient(int port, std::size_t message_index) : row_start_("[" + std::to_string(message_index) + ",")
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::exit(1);
        const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(fd_, request, sizeof request - 1, 0) < 0) std::exit(1);
        thread_ = std::thread([this] { run(); });
    }
    ~MarkerClient()
    {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // Marker k is the value 100 + k / 10 (raw 1000 + k), unique in the run.
    std::vector<double> seen_at = std::vector<double>(4096, 0.0);

private:
    void run()
    {
        std::string text;
        char buffer[65536];
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0) continue;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            const double now = steady_seconds();
            text.append(buffer, static_cast<std::size_t>(got));
            // ssu_message's row: [index,count,time,[pressure,air]]
            for (std::size_t at = text.find(row_start_); at != std::string::npos; at = text.find(row_start_, at + 1)) {
                int index = 0;
                unsigned long count = 0;
                double time = 0, pressure = 0, value = 0;
                if (std::sscanf(text.c_str() + at, "[%d,%lu,%lf,[%lf,%lf]]", &index, &count, &time, &pressure, &value) != 5) {
                    continue;
                }
                const long marker = std::lround((value - 100.0) * 10.0);
                if (marker >= 0 && marker < static_cast<long>(seen_at.size()) && seen_at[static_cast<std::size_t>(marker)] == 0.0) {
                    seen_at[static_cast<std::size_t>(marker)] = now;
                }
            }
            if (text.size() > 1 << 16) text.erase(0, text.size() - 64);
        }
    }

    std::string row_start_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

can_frame marker_frame(std::size_t k)
{
    // ssu_message: pressure 0, air temperature raw 1000 + k (x 0.1), little-endian
    const auto raw = static_cast<std::uint16_t>(1000 + k);
    can_frame frame{};
    frame.can_id = 0x500;
    frame.can_dlc = 4;
    frame.data[2] = static_cast<std::uint8_t>(raw & 0xFF);
    frame.data[3] = static_cast<std::uint8_t>(raw >> 8);
    return frame;
}

}  // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    signal(SIGPIPE, SIG_IGN);
    // The hanging clients and their server ends need some hundreds of descriptors.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    double rate = 0;
    const auto pool = frame_pool(rate);

    canlib::web::Aggregator aggregator;
    canlib::web::ServerOptions options;
    options.port = 0;
    canlib::web::LiveServer server(aggregator, options, [] { return steady_seconds(); });
    if (const auto error = server.start()) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }

    const double codec = codec_seconds_per_frame(pool);
    canlib::web::ServerOptions defaults;
    const auto aggregation = aggregator_alone(
        pool, static_cast<std::size_t>(rate * std::chrono::duration<double>(defaults.update_interval).count()));
    std::vector<CpuFigure> figures;
    for (const int clients : {0, 1, 10}) {
        figures.push_back(measure_cpu(aggregator, server.url(), clients, pool, rate, seconds, aggregation.seconds_per_frame));
    }

    // Delay: a marker frame every 100 to 150 ms among the load (at a random phase to the updates,
    // and never two in one update), its value watched in the stream.
    std::vector<double> sent_at(4096, 0.0);
    std::size_t markers = 0;
    {
        std::size_t ssu = 0;
        while (messages[ssu].frame_id != 0x500) ++ssu;
        MarkerClient client(server.port(), ssu);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::mt19937 random(11);
        std::uniform_real_distribution<double> gap(0.100, 0.150);
        double next_marker = steady_seconds() + gap(random);
        feed(aggregator, pool, rate, seconds, [&](std::size_t) {
            if (steady_seconds() >= next_marker && markers < sent_at.size()) {
                next_marker += gap(random);
                sent_at[markers] = steady_seconds();
                aggregator.on_frame(marker_frame(markers), sent_at[markers]);
                ++markers;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<double> delays;
        std::size_t missing = 0;
        for (std::size_t k = 0; k < markers; ++k) {
            if (client.seen_at[k] > 0) {
                delays.push_back(client.seen_at[k] - sent_at[k]);
            } else {
                ++missing;
            }
        }
        std::sort(delays.begin(), delays.end());
        const auto percentile = [&](double p) {
            return delays.empty() ? 0.0 : delays[std::min(delays.size() - 1, static_cast<std::size_t>(p * static_cast<double>(delays.size())))];
        };
        std::printf("live page under a fully loaded 1 Mbit/s bus: %.0f frames/s (all 117 messages, worst-case stuffing)\n\n", rate);
        std::printf("%-28s %14s %16s %14s\n", "", "CPU per frame", "x codec alone", "share of a core");
        std::printf("%-28s %11.0f ns %16s %14s\n", "codec alone (unpack+decode)", codec * 1e9, "1.00", "");
        std::printf("%-28s %11.0f ns %16.2f %14s\n", "aggregator alone", aggregation.seconds_per_frame * 1e9,
                    aggregation.seconds_per_frame / codec, "");
        for (const auto& figure : figures) {
            char label[64];
            std::snprintf(label, sizeof label, "server, %d stream client%s", figure.clients, figure.clients == 1 ? "" : "s");
            std::printf("%-28s %11.0f ns %16.2f %13.2f%%\n", label, figure.seconds_per_frame * 1e9,
                        figure.seconds_per_frame / codec, figure.core_share * 100);
        }
        std::printf("  (3%% of a core at this rate is %.0f ns per frame; with no client the server decodes each frame\n"
                    "   into its per-signal buckets and, every update interval, folds them into the history, rendering nothing)\n",
                    0.03 / rate * 1e9);
        std::printf("\nrendering one update of a loaded bus: %.0f us (%.2f%% of a core at %d updates a second)\n",
                    aggregation.seconds_per_update * 1e6,
                    aggregation.seconds_per_update * 1e3 / static_cast<double>(options.update_interval.count()) * 100,
                    static_cast<int>(1000 / options.update_interval.count()));
        std::printf("10 clients cost %.2f x one client per frame.\n", figures[2].seconds_per_frame / figures[1].seconds_per_frame);
        std::printf("\ndelay from a frame's arrival to its value in the stream (update every %lld ms), %zu markers:\n",
                    static_cast<long long>(options.update_interval.count()), delays.size());
        std::printf("  median %.1f ms, 99th percentile %.1f ms, max %.1f ms (median %.2f x the update interval); %zu not seen\n",
                    percentile(0.5) * 1e3, percentile(0.99) * 1e3, delays.empty() ? 0.0 : delays.back() * 1e3,
                    percentile(0.5) * 1e3 / static_cast<double>(options.update_interval.count()), missing);
    }

    // A new page while many clients hang on: slow heads (more than the server has threads) and
    // streams nobody reads, against the same loads on the quiet server.
    constexpr int loads = 20, slow_count = 600, stream_count = 150;
    const LoadTimes quiet = page_loads(server.port(), loads);
    const auto slow = open_hanging_clients(server.port(), slow_count, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    const auto streams = open_hanging_clients(server.port(), stream_count, "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const LoadTimes busy = page_loads(server.port(), loads);
    for (const int fd : slow) close(fd);
    for (const int fd : streams) close(fd);
    std::printf("\nloading the page (%d times), quiet server: median %.2f ms, max %.2f ms\n", loads, quiet.median * 1e3,
                quiet.max * 1e3);
    std::printf("with %zu slow clients and %zu unread streams: median %.2f ms, max %.2f ms (%.2f x quiet); %d failed\n",
                slow.size(), streams.size(), busy.median * 1e3, busy.max * 1e3,
                quiet.median > 0 ? busy.median / quiet.median : 0.0, busy.failed + quiet.failed);
    server.stop();
    return 0;
}
