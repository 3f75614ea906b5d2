// The live page's HTTP server: serves the page's own files, the catalogue and an event stream of
// the aggregator's updates. Read-only: nothing it serves can reach the bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "telemetry_aggregator.hpp"

namespace canlib::web {

struct ServerOptions {
    std::string host = "127.0.0.1";  // another address only when asked for
    int port = 8080;                 // 0: any free port (see LiveServer::port)
    std::chrono::milliseconds update_interval{50};
    std::size_t max_streams = 16;      // event-stream clients at once; more get 503
    std::size_t worker_threads = 64;   // connections served at once (streams included)
    std::chrono::seconds read_timeout{5};   // a client that sends its request slower gets an error
    std::chrono::seconds write_timeout{5};  // a stream client that reads nothing this long is dropped
};

class LiveServer {
public:
    // clock: the bus's current time in the aggregator's seconds (for ages and rates).
    LiveServer(Aggregator& aggregator, ServerOptions options, std::function<double()> clock);
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Listens and starts publishing updates; on failure returns what went wrong, naming the address.
    std::optional<std::string> start();
    // The port listened on (the chosen one when the options asked for 0).
    int port() const;
    // The address to open, e.g. "http://127.0.0.1:8080/".
    std::string url() const;
    // Ends every stream and stops listening; also done by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace canlib::web
