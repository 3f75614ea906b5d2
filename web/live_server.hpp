// The live page's HTTP server: serves the page's own files, the catalogue and an event stream of
// the aggregator's updates. Read-only: nothing it serves can reach the bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "telemetry_aggregator.hpp"

namespace canlib::web {

struct ServerOptions {
    std::string host = "127.0.0.1";  // another address only when asked for
    int port = 8080;                 // 0: any free port (see LiveServer::port)
    std::vector<std::string> allowed_hosts;  // names the page is also reached by, beside its addresses
    std::string token;  // required from every client when set (see new_token); printed in url()
    std::chrono::milliseconds update_interval{50};
    std::size_t max_streams = 200;     // event-stream clients at once; more get 503
    std::size_t worker_threads = 512;  // connections served at once (streams included)
    // A client that sends its request slower gets 408. Tests on slow machines set this generously.
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{5000};  // a stream client that reads nothing this long is dropped
    std::chrono::milliseconds keep_alive_timeout{5000};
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
    // The address to open, e.g. "http://127.0.0.1:8080/", with "?token=..." when one is required.
    std::string url() const;
    // Ends every stream and stops listening; also done by the destructor.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace canlib::web
