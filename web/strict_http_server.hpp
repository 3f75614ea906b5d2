// cpp-httplib's server with its connections read here: one thread waits for every connection's
// request head (a slow or idle client costs a socket, never a thread), each head is checked whole
// before the library parses it (request_framing.hpp), then a worker answers it; kept-alive and
// pipelined requests share one buffer, so they are answered in order.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace canlib::web {

struct ConnectionLimits {
    std::chrono::milliseconds head_timeout{5000};        // a request's head (and body) must arrive within this
    std::chrono::milliseconds keep_alive_timeout{5000};  // an idle kept-alive connection closes after this
    std::chrono::milliseconds write_timeout{5000};       // a client that takes nothing this long is dropped
    std::size_t requests_per_connection = 100;
    std::size_t connection_threads = 512;                // connections served at once
};

// Threads for connections, started when every running one is busy, up to a bound; past it new
// connections wait for the next free thread.
class ConnectionThreads : public httplib::TaskQueue {
public:
    explicit ConnectionThreads(std::size_t max_threads) : max_threads_(max_threads) {}
    ~ConnectionThreads() override;
    void enqueue(std::function<void()> job) override;
    void shutdown() override;

private:
    void work();

    const std::size_t max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

class StrictHttpServer : public httplib::Server {
public:
    using HeaderList = std::vector<std::pair<std::string, std::string>>;

    // refusal_headers go on the refusals written here, before the library sees the request.
    StrictHttpServer(ConnectionLimits limits, HeaderList refusal_headers);
    ~StrictHttpServer() override;
    StrictHttpServer(const StrictHttpServer&) = delete;
    StrictHttpServer& operator=(const StrictHttpServer&) = delete;

    // After stop(): closes the waiting connections and waits for the requests being answered.
    void shutdown_connections();

private:
    // A connection between requests: the bytes of its next request read so far.
    struct Waiting {
        socket_t sock;
        std::string buffer;
        std::size_t served = 0;
        std::chrono::steady_clock::time_point deadline;  // of the head (or of the keep-alive when idle)
    };

    bool process_and_close_socket(socket_t sock) override;
    void wait_for_heads();
    // Reads what arrived; false when the connection is done with (closed, or handed on).
    bool on_readable(Waiting& connection);
    bool hand_on_if_ready(Waiting& connection);
    void add_waiting(Waiting connection);
    void answer(Waiting connection);
    void refuse(httplib::Stream& stream, int status, const std::string& reason) const;
    bool stopping() const;

    ConnectionLimits limits_;
    HeaderList refusal_headers_;
    ConnectionThreads workers_;
    int wake_fd_ = -1;
    std::mutex inbox_mutex_;
    std::vector<Waiting> inbox_;
    bool waiter_done_ = false;  // under inbox_mutex_
    std::atomic<bool> stopping_{false};
    std::thread waiter_;
};

}  // namespace canlib::web
