// The live page's HTTP server on cpp-httplib: connections read strictly (strict_http_server.hpp),
// one pre-routing step applies the request policy, a publisher thread turns the aggregator's state
// into updates, each stream client waits on the hub.
#include "live_server.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <charconv>

#include "access_rules.hpp"
#include "event_hub.hpp"
#include "request_policy.hpp"
#include "strict_http_server.hpp"

namespace canlib::web {

namespace {

// Bodies of refused requests are read up to this size, then refused whole.
constexpr std::size_t payload_limit = 64 * 1024;

// The headers the client sent, in bytes of names and values (the library adds the addresses).
std::size_t header_bytes(const httplib::Headers& headers)
{
    std::size_t total = 0;
    for (const auto& [name, value] : headers) {
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        total += name.size() + value.size();
    }
    return total;
}

// A missing header and an empty one both give an empty view. The view points into the request and
// must not outlive it.
std::string_view header_of(const httplib::Request& request, const char* name)
{
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? std::string_view() : std::string_view(found->second);
}

// The byte count is passed in because refuse_method has no use for it and gives 0. A missing token
// parameter leaves query_token as it was constructed.
RequestView view_of(const httplib::Request& request, std::size_t bytes)
{
    RequestView view;
    view.method = request.method;
    view.raw_target = request.target;
    view.path = request.path;
    view.header_bytes = bytes;
    view.credentials.host = header_of(request, "Host");
    view.credentials.origin = header_of(request, "Origin");
    view.credentials.cookie = header_of(request, "Cookie");
    const auto token = request.params.find(std::string(token_parameter));
    if (token != request.params.end()) view.credentials.query_token = token->second;
    return view;
}

// A whole non-negative number, or nothing.
std::optional<std::size_t> index_parameter(const httplib::Request& request, const char* name)
{
    const auto found = request.params.find(name);
    if (found == request.params.end()) return std::nullopt;
    const std::string& text = found->second;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12x" stops at the x and "-1" does not parse as
    // unsigned, so both give nothing, as does a value too large for size_t.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Handed both to the StrictHttpServer constructor and to the library's default headers. The
// no-referrer policy matters because the page's address can carry the access token.
const StrictHttpServer::HeaderList security_headers{
    {"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}, {"X-Frame-Options", "DENY"}};

ConnectionLimits limits_of(const ServerOptions& options)
{
    ConnectionLimits limits;
    limits.head_timeout = options.read_timeout;
    limits.keep_alive_timeout = options.keep_alive_timeout;
    limits.write_timeout = options.write_timeout;
    limits.connection_threads = options.worker_threads;
    return limits;
}

// Text for the errors the HTTP library answers by itself, before any handler sees the request.
const char* default_reason(int status)
{
    switch (status) {
    case 400: return "bad request: the request line or a header is malformed, too long, or arrived too slowly";
    case 413: return "request body too large: the live page takes no request bodies (and is read-only)";
    case 414: return "request target too long";
    default: return "request refused";
    }
}

}  // namespace

// The state shared by the listener, the connections and the publisher. Member order counts: rules
// and http are built from options, and catalog from aggregator, so those must be declared first.
// The aggregator is only referenced and must outlive the server.
struct LiveServer::Impl {
    Aggregator& aggregator;
    ServerOptions options;
    std::function<double()> clock;
    AccessRules rules;
    StrictHttpServer http;
    EventHub hub;
    // Rendered once at construction and then served unchanged, so the aggregator's databases must
    // be settled before the server is made.
    std::string catalog;
    // Open event streams: serve_events holds it to max_streams, and publish_updates renders
    // updates only while it is above 0.
    std::atomic<std::size_t> streams{0};
    std::atomic<bool> running{false};
    // Set when the listening loop returns, so start() does not wait for ever on a loop that ended
    // at once.
    std::atomic<bool> listener_done{false};
    int bound_port = 0;
    std::thread listener;
    std::thread publisher;
    // Guards the change of running to false, so the publisher cannot miss the signal between its
    // test and its wait.
    std::mutex stop_mutex;
    std::condition_variable stop_signal;

    Impl(Aggregator& aggregator_, ServerOptions options_, std::function<double()> clock_)
        : aggregator(aggregator_),
          options(std::move(options_)),
          clock(std::move(clock_)),
          rules(rules_for(options.host, options.allowed_hosts, options.token)),
          http(limits_of(options), security_headers),
          catalog(aggregator.catalog())
    {
    }

    void configure();
    void serve_history(const httplib::Request& request, httplib::Response& response);
    void serve_events(httplib::Response& response);
    void publish_updates();
};

// Every answer is chosen in the pre-routing handler; the only routes registered are those that
// refuse other methods. The handlers capture this, so the Impl must stay at one address.
void LiveServer::Impl::configure()
{
    http.set_payload_max_length(payload_limit);
    // Address reuse for a quick restart, but no port sharing: a second server on the same port
    // must fail rather than take half of the connections.
    http.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    http.set_default_headers(httplib::Headers(security_headers.begin(), security_headers.end()));

    // Requests with other methods are refused only after the library has read their body, so that
    // a kept-alive connection stays in step (at most payload_limit bytes; more is refused with 413).
    const auto refuse_method = [](const httplib::Request& request, httplib::Response& response) {
        // Only requests that the pre-routing step judged 405 under the real rules get this far;
        // the second decision supplies the status and text for the reply.
        const Decision decision = decide(view_of(request, 0), AccessRules{});
        response.status = decision.status;
        response.set_header("Allow", "GET, HEAD");
        response.set_content(decision.reason + "\n", "text/plain; charset=utf-8");
    };
    http.Post(".*", refuse_method);
    http.Put(".*", refuse_method);
    http.Patch(".*", refuse_method);
    http.Delete(".*", refuse_method);
    http.Options(".*", refuse_method);

    http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        const Decision decision = decide(view_of(request, header_bytes(request.headers)), rules);
        // Unhandled lets the library go on to its routes, which read the body and then call
        // refuse_method. Answering here would leave the body unread on the connection.
        if (decision.target == Target::refused && decision.status == 405) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // The browser sends the cookie with its later requests, where view_of passes it to the
        // policy, so the page's own requests need no token in their addresses. HttpOnly keeps it
        // from scripts.
        if (decision.set_token_cookie) {
            response.set_header("Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", token_cookie,
                                                          options.token));
        }
        switch (decision.target) {
        case Target::asset:
            response.set_header("Cache-Control", "no-cache");
            // A test for the beginning only, so a type with a charset after it, such as
            // "text/html; charset=utf-8", matches too.
            if (decision.asset->content_type.rfind("text/html", 0) == 0) {
                response.set_header("Content-Security-Policy",
                                    "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'");
            }
            response.set_content(std::string(decision.asset->body), std::string(decision.asset->content_type));
            break;
        case Target::catalog:
            response.set_header("Cache-Control", "no-cache");
            response.set_content(catalog, "application/json");
            break;
        case Target::history:
            serve_history(request, response);
            break;
        case Target::events:
            serve_events(response);
            break;
        case Target::refused:
            response.status = decision.status;
            response.set_content(decision.reason + "\n", "text/plain; charset=utf-8");
            break;
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        // The library calls this for every error status, including refusals already written above,
        // so only a reply with no body is given the default text.
        if (response.body.empty() && !response.content_provider_) {
            response.set_content(std::string(default_reason(response.status)) + "\n", "text/plain; charset=utf-8");
        }
    });
}

void LiveServer::Impl::serve_history(const httplib::Request& request, httplib::Response& response)
{
    const auto message = index_parameter(request, "message");
    const auto signal = index_parameter(request, "signal");
    std::optional<std::string> history;
    // Both indices must parse before the aggregator is asked. A missing or malformed one gives
    // 400, while two whole numbers that name no signal give 404.
    if (message && signal) history = aggregator.history(*message, *signal);
    if (!history) {
        response.status = message && signal ? 404 : 400;
        response.set_content(message && signal ? "no such signal: message and signal are indices into /api/catalog\n"
                                               : "bad history request: give ?message=M&signal=S (whole numbers)\n",
                             "text/plain; charset=utf-8");
        return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(*history, "application/json");
}

void LiveServer::Impl::serve_events(httplib::Response& response)
{
    // Counted from here until the stream's provider is destroyed with the response.
    if (streams.fetch_add(1) >= options.max_streams) {
        // The counter is raised before the test, so that two clients cannot both take the last
        // place, and a refused one takes its step back: with max_streams 4, the fifth reads 4 and
        // returns the count from 5 to 4.
        streams.fetch_sub(1);
        response.status = 503;
        response.set_header("Retry-After", "5");
        response.set_content(fmt::format("too many event streams: at most {} pages at once\n", options.max_streams),
                             "text/plain; charset=utf-8");
        return;
    }
    // Holds one place in the count and gives it back on destruction, however the stream ends.
    // Copying is forbidden because each copy would give the place back again.
    struct StreamSlot {
        explicit StreamSlot(std::atomic<std::size_t>& counter) : streams(counter) {}
        StreamSlot(const StreamSlot&) = delete;
        StreamSlot& operator=(const StreamSlot&) = delete;
        ~StreamSlot() { streams.fetch_sub(1); }
        std::atomic<std::size_t>& streams;
        std::uint64_t sequence = 0;
        bool started = false;
    };
    // Shared because the library keeps the provider in a copyable std::function: all copies use
    // one position, and the place is freed when the last goes.
    auto slot = std::make_shared<StreamSlot>(streams);
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Accel-Buffering", "no");
    // The library calls this again and again until sink.done() or a false return. Each call sends
    // one piece: a snapshot, an event or an idle line.
    response.set_chunked_content_provider("text/event-stream", [this, slot](std::size_t, httplib::DataSink& sink) {
        auto send = [&sink](const std::string& text) { return sink.write(text.data(), text.size()); };
        // A client that joins, or falls so far behind that its next update is gone, starts from a
        // full snapshot of the current state.
        auto resynchronise = [&] {
            // The number is read before the snapshot is taken. An update published in between is
            // then sent once more after the snapshot; in the other order it would be skipped.
            slot->sequence = hub.latest();
            // Not made with EventHub::frame because it also sets the browser's reconnection delay,
            // in milliseconds. A reconnecting client gets a new slot and so starts here again.
            return send(fmt::format("retry: 1000\nid: {}\ndata: {}\n\n", slot->sequence, aggregator.snapshot(clock())));
        };
        if (!slot->started) {
            slot->started = true;
            return resynchronise();
        }
        const EventHub::Next next = hub.next_after(slot->sequence, std::chrono::milliseconds(1000));
        switch (next.kind) {
        case EventHub::Next::Kind::event:
            slot->sequence = next.sequence;
            return send(*next.text);
        case EventHub::Next::Kind::lagged:
            return resynchronise();
        case EventHub::Next::Kind::timeout:
            // A line starting with a colon is a comment that event-stream clients ignore. Writing
            // it on a quiet bus also shows when a client has gone: the failed write returns false
            // and ends the stream.
            return send(": idle\n\n");
        case EventHub::Next::Kind::closed:
            break;
        }
        // Reached only once the hub is closed; it ends the chunked body properly instead of
        // cutting it off.
        sink.done();
        return true;
    });
}

void LiveServer::Impl::publish_updates()
{
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(stop_mutex);
    while (running) {
        // Stepping from the previous due time keeps rendering time from adding up: with a 200 ms
        // interval and 30 ms of work, updates still start 200 ms apart.
        due += options.update_interval;
        const auto now = std::chrono::steady_clock::now();
        // After a stall, start afresh rather than publishing a burst of catch-up updates.
        if (due < now) due = now + options.update_interval;
        // The lock is released while waiting. True means stop() was called; false means the due
        // time came and an update is owed.
        if (stop_signal.wait_until(lock, due, [this] { return !running; })) break;
        // Rendering runs without the lock so that stop() can set running meanwhile; the loop
        // condition sees it once the lock is taken again.
        lock.unlock();
        // With nobody watching, no update is rendered; the history goes on.
        if (streams.load() > 0) {
            hub.publish(aggregator.take_update(clock()));
        } else {
            aggregator.advance();
        }
        lock.lock();
    }
}

LiveServer::LiveServer(Aggregator& aggregator, ServerOptions options, std::function<double()> clock)
    : impl_(std::make_unique<Impl>(aggregator, std::move(options), std::move(clock)))
{
    // Done after the Impl is in place, since the handlers keep its address. Nothing is bound and
    // no thread runs until start().
    impl_->configure();
}

// The threads use the Impl and must be joined before it is freed; destroying a joinable
// std::thread would end the program.
LiveServer::~LiveServer() { stop(); }

std::optional<std::string> LiveServer::start()
{
    Impl& impl = *impl_;
    if (impl.running) return std::nullopt;
    // Cleared so that a value found after a failed bind comes from this attempt; if it is still 0,
    // the message says "address not usable".
    errno = 0;
    int port = impl.options.port;
    bool bound;
    // Port 0 lets the system choose a free port; the result replaces port and is kept in
    // bound_port for url().
    if (port == 0) {
        port = impl.http.bind_to_any_port(impl.options.host);
        bound = port > 0;
    } else {
        bound = impl.http.bind_to_port(impl.options.host, port);
    }
    if (!bound) {
        const int error = errno;
        return fmt::format("serve: cannot listen on {}:{}: {}", impl.options.host, impl.options.port,
                           error != 0 ? std::strerror(error) : "address not usable");
    }
    impl.bound_port = port;
    // Set before the publisher starts, because publish_updates returns at once when it finds
    // running false.
    impl.running = true;
    impl.listener = std::thread([&impl] {
        impl.http.listen_after_bind();
        impl.listener_done = true;
    });
    // The library's stop() does nothing before its loop runs: wait for it, so a stop right after
    // start cannot leave the loop running for ever.
    while (!impl.http.is_running() && !impl.listener_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl.publisher = std::thread([&impl] { impl.publish_updates(); });
    return std::nullopt;
}

int LiveServer::port() const { return impl_->bound_port; }

std::string LiveServer::url() const
{
    // A wildcard address is no place to open: the machine's name is.
    std::string host = impl_->options.host;
    if (host == "0.0.0.0" || host == "::") {
        std::array<char, 256> name{};
        // The size passed leaves the last zero byte untouched, so even a truncated name is
        // terminated. A failed or empty lookup falls back to localhost.
        host = ::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0' ? name.data() : "localhost";
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return fmt::format("http://{}{}{}:{}/{}{}", ipv6 ? "[" : "", host, ipv6 ? "]" : "", impl_->bound_port,
                       impl_->options.token.empty() ? "" : "?token=", impl_->options.token);
}

void LiveServer::stop()
{
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.stop_mutex);
        // A second call, or one before start(), does nothing, so the destructor may follow an
        // explicit stop().
        if (!impl.running) return;
        impl.running = false;
    }
    impl.stop_signal.notify_all();
    // Wakes the stream clients waiting in next_after, so their providers finish now instead of
    // after the rest of their one-second wait.
    impl.hub.close();
    // Ends the loop in listen_after_bind; without it the join of the listener below would not
    // return.
    impl.http.stop();
    if (impl.publisher.joinable()) impl.publisher.join();
    if (impl.listener.joinable()) impl.listener.join();
    impl.http.shutdown_connections();
}

}  // namespace canlib::web
