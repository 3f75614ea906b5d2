// The live page's server over real loopback sockets: its own files only, clear errors for hostile
// requests, and an event stream that keeps flowing to a good client while others misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "can1.h"
#include "live_server.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::web::Aggregator;
using canlib::web::LiveServer;
using canlib::web::ServerOptions;

// A plain TCP client, so requests go out exactly as written, malformed ones included.
class Connection {
public:
    explicit Connection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

    // Reads one whole response (headers and Content-Length body), until the peer closes, or until
    // the time is up; returns everything read.
    // With `from`, the response that starts at that offset of everything read.
    std::string read_response(std::chrono::milliseconds limit, std::size_t from = 0)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto end = received_.find("\r\n\r\n", from);
            if (end != std::string::npos) {
                const auto length_at = received_.find("Content-Length: ", from);
                if (length_at != std::string::npos && length_at < end &&
                    received_.size() >= end + 4 + std::stoul(received_.substr(length_at + 16))) {
                    break;
                }
            }
            if (!read_more(deadline)) break;
        }
        return received_.substr(from);
    }

    // Reads until `until` appears, the peer closes, or the time is up; returns everything read.
    std::string read(std::chrono::milliseconds limit, const std::string& until = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!until.empty() && received_.find(until) != std::string::npos) break;
            if (!read_more(deadline)) break;
        }
        return received_;
    }

private:
    // false when the peer closed
    bool read_more(std::chrono::steady_clock::time_point deadline)
    {
        pollfd ready{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) return true;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

std::string body_of(const std::string& response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ServerOptions options;
        options.port = 0;
        options.max_streams = 3;
        options.worker_threads = 48;
        options.read_timeout = 1s;
        options.write_timeout = 1s;
        server_ = std::make_unique<LiveServer>(aggregator_, options, [this] { return now_.load(); });
        const auto error = server_->start();
        ASSERT_FALSE(error) << *error;
    }

    std::string request(const std::string& text)
    {
        Connection connection(server_->port());
        EXPECT_TRUE(connection.connected());
        connection.send(text);
        return connection.read_response(5s);
    }

    void feed_ssu(double air_temp)
    {
        can1_ssu_message_t record;
        can1_ssu_message_init(&record);
        record.ssu_air_temp = can1_ssu_message_ssu_air_temp_encode(air_temp);
        can_frame frame{};
        frame.can_id = 0x500;
        frame.can_dlc = 4;
        can1_ssu_message_pack(frame.data, &record, sizeof frame.data);
        aggregator_.on_frame(frame, now_.load());
    }

    Aggregator aggregator_;
    std::atomic<double> now_{1000.0};
    std::unique_ptr<LiveServer> server_;
};

TEST_F(ServerTest, ServesItsOwnFilesAndTheCatalogue)
{
    const std::string page = request("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(body_of(page).find("<script src=\"app.js\">"), std::string::npos);

    const std::string plot = request("GET /uPlot.iife.min.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(plot), "HTTP/1.1 200 OK");
    EXPECT_NE(body_of(plot).find("uPlot"), std::string::npos);

    const std::string catalog = request("GET /api/catalog HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto parsed = nlohmann::json::parse(body_of(catalog));
    EXPECT_EQ(parsed["messages"].size(), 117u);
    EXPECT_EQ(parsed["messages"][0]["name"], "inverter_velocity");
}

TEST_F(ServerTest, HostileRequestsGetClearErrors)
{
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        const char* reason;
    };
    const std::string long_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
    std::string many_headers;
    for (int i = 0; i < 40; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(500, 'b') + "\r\n";
    const Case cases[] = {
        {"unknown path", "GET /secret.txt HTTP/1.1\r\n", "404 Not Found", "not found: /secret.txt"},
        {"double slash", "GET //etc/passwd HTTP/1.1\r\n", "404 Not Found", "not found"},
        {"traversal", "GET /../../etc/passwd HTTP/1.1\r\n", "400 Bad Request", "bad path"},
        {"encoded traversal", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n", "400 Bad Request", "bad path"},
        {"traversal after a real file", "GET /app.js/../../x HTTP/1.1\r\n", "400 Bad Request", "bad path"},
        {"backslash", "GET /..%5c..%5cetc HTTP/1.1\r\n", "400 Bad Request", "bad path"},
        {"absolute target", "GET http://evil/index.html HTTP/1.1\r\n", "400 Bad Request", "bad path"},
        {"post", "POST /events HTTP/1.1\r\nContent-Length: 5\r\n", "405 Method Not Allowed", "read-only"},
        {"delete", "DELETE / HTTP/1.1\r\n", "405 Method Not Allowed", "read-only"},
        {"one over-long header", "GET / HTTP/1.1\r\n" + long_header, "400 Bad Request", "too long"},
        {"too many header bytes", "GET / HTTP/1.1\r\n" + many_headers, "431 Request Header Fields Too Large",
         "request headers too large"},
        {"over-long target", "GET /" + std::string(9000, 'c') + " HTTP/1.1\r\n", "414 URI Too Long", "too long"},
        {"garbage", "\x01\x02\x03 nonsense\r\n", "400 Bad Request", "malformed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string response = request(c.request + "Host: x\r\n\r\n" + (c.what == std::string("post") ? "hello" : ""));
        EXPECT_EQ(status_line(response), std::string("HTTP/1.1 ") + c.status);
        EXPECT_NE(body_of(response).find(c.reason), std::string::npos) << body_of(response);
    }
}

TEST_F(ServerTest, ARefusedRequestWithABodyLeavesTheConnectionInStep)
{
    Connection connection(server_->port());
    connection.send("POST /events HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\nGET /nope\r\n");
    const std::string refused = connection.read_response(5s);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 405 Method Not Allowed");
    // The body was not taken for a request: the next one on the connection is answered as sent.
    connection.send("GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string next = connection.read_response(5s, refused.size());
    EXPECT_EQ(status_line(next), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, StreamKeepsFlowingToAGoodClientWhileOthersMisbehave)
{
    Connection good(server_->port());
    ASSERT_TRUE(good.send("GET /events HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n"));
    const std::string start = good.read(5s, "\n\n");
    ASSERT_EQ(status_line(start), "HTTP/1.1 200 OK");
    EXPECT_NE(start.find("Content-Type: text/event-stream"), std::string::npos);

    // Slow clients send half a request and stall; others open streams they never read; one more
    // stream than allowed is refused.
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<Connection>(server_->port()));
        slow.back()->send("GET /index.html HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    }
    std::vector<std::unique_ptr<Connection>> idle_streams;
    for (int i = 0; i < 2; ++i) {
        idle_streams.push_back(std::make_unique<Connection>(server_->port()));
        idle_streams.back()->send("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    std::this_thread::sleep_for(200ms);  // let the idle streams take their places
    const std::string refused = request("GET /events HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(body_of(refused).find("too many event streams"), std::string::npos);

    // Meanwhile the car goes on; the good client sees the new value arrive.
    for (int i = 0; i < 20; ++i) {
        now_ = now_ + 0.05;
        feed_ssu(i == 19 ? 42.5 : 20.0);
        std::this_thread::sleep_for(50ms);
    }
    const std::string streamed = good.read(3s, ",42.5]");
    EXPECT_NE(streamed.find(",42.5]"), std::string::npos);
    std::size_t events = 0;
    for (std::size_t at = streamed.find("\ndata: "); at != std::string::npos; at = streamed.find("\ndata: ", at + 1)) ++events;
    EXPECT_GE(events, 5u) << "updates kept coming during the misbehaviour";

    // The slow clients are told why they were cut off, once their time is up.
    for (auto& connection : slow) {
        const std::string response = connection->read_response(5s);
        EXPECT_EQ(status_line(response), "HTTP/1.1 400 Bad Request");
        EXPECT_NE(body_of(response).find("arrived too slowly"), std::string::npos);
    }
    // And a new page loads normally.
    EXPECT_EQ(status_line(request("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(ServerStartTest, AnAddressInUseIsReportedWithTheAddress)
{
    Aggregator aggregator;
    ServerOptions options;
    options.port = 0;
    LiveServer first(aggregator, options, [] { return 0.0; });
    ASSERT_FALSE(first.start());
    options.port = first.port();
    LiveServer second(aggregator, options, [] { return 0.0; });
    const auto error = second.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "serve: cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
    EXPECT_EQ(first.url(), "http://127.0.0.1:" + std::to_string(first.port()) + "/");
}

}  // namespace
