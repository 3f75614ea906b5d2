// The live page's server over real loopback sockets: its own files only, clear errors for hostile
// requests, and an event stream that keeps flowing to a good client while others misbehave.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "can1.h"
#include "can1_reflection.hpp"
#include "access_rules.hpp"
#include "live_server.hpp"
#include "request_policy.hpp"

namespace {

using namespace std::chrono_literals;
using canlib::web::Aggregator;
using canlib::web::LiveServer;
using canlib::web::ServerOptions;

// A plain TCP client, so requests go out exactly as written, malformed ones included.
class Connection {
public:
    // A failed connect does not throw: it only leaves connected_ false, so a test that depends on
    // the connection has to check it.
    explicit Connection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // Leaving scope is how a test hangs up. Copying is deleted because two copies would close the
    // same descriptor, and the second close could hit one opened since.
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    // The server may have closed already, as it does after refusing a request. MSG_NOSIGNAL turns
    // the SIGPIPE that would end the test process into a failed send, and a short write counts as
    // failure too.
    bool send(const std::string& text) { return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

    // Reads one whole response (headers and Content-Length body) and returns it, or what came
    // before the peer closed or the time was up. With `from`, the response that starts at that
    // offset of everything read (the next of pipelined responses, however their bytes arrived).
    std::string read_response(std::chrono::milliseconds limit, std::size_t from = 0)
    {
        // The limit becomes one fixed point in time, so a peer that trickles bytes cannot stretch
        // the wait by restarting it with each read.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto end = received_.find("\r\n\r\n", from);
            if (end != std::string::npos) {
                const auto length_at = received_.find("Content-Length: ", from);
                if (length_at != std::string::npos && length_at < end) {
                    // The 4 skips the blank line's CRLF CRLF and the 16 is the length of
                    // "Content-Length: "; stoul stops at the CR behind the digits. With the
                    // headers ending at offset 100 and a length of 20, the response is whole at
                    // 124 bytes.
                    const std::size_t whole = end + 4 + std::stoul(received_.substr(length_at + 16));
                    // Only this response is cut out, and received_ keeps everything. The size of
                    // the returned text is therefore also the distance to the next response, which
                    // callers add up to get the next `from`.
                    if (received_.size() >= whole) return received_.substr(from, whole - from);
                }
            }
            if (!read_more(deadline)) break;
        }
        // `from` may not lie beyond what has been read, or substr throws. The summed sizes of
        // responses returned earlier always meet that.
        return received_.substr(from);
    }

    // Whether the peer closes the connection within the time (after what it has sent).
    bool closed_within(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // read_more returns true when it merely ran out of time, so only a real end of the
            // connection gives true here; the loop then ends at the deadline with false.
            if (!read_more(deadline)) return true;
        }
        return false;
    }

    // Reads until `until` appears, the peer closes, or the time is up; returns everything read.
    std::string read(std::chrono::milliseconds limit, const std::string& until = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // The search covers all that was ever received, so text that arrived during an earlier
            // call ends the read at once. With an empty `until` only the peer's close or the
            // deadline does.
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
        // The wait is at least 1 ms because the deadline may pass between the caller's check and
        // this line, and poll takes a negative time-out as forever. Nothing to read is reported as
        // true; the callers' loops look at the clock themselves.
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) return true;
        char buffer[65536];
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative result an error such as a reset; both mean that
        // nothing more will come.
        if (got <= 0) return false;
        received_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    // Only ever appended to, never consumed: the offsets passed to read_response and the searches
    // in read count from the first byte of the connection.
    std::string received_;
};

// Without a CRLF the whole text comes back, so an empty or cut-off response shows up in the failed
// comparison instead of throwing.
std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

// Takes everything after the first blank line and relies on the caller for a single response; with
// pipelined ones the later responses would be part of the body. Headers that never ended give an
// empty string.
std::string body_of(const std::string& response)
{
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// Each test gets its own aggregator, clock and running server. Tests that need other options call
// start_server again, which replaces the server SetUp started.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start_server(generous_options());
    }

    // Time-outs no slow machine or valgrind runs past: a test that wants one to pass sets its own.
    static ServerOptions generous_options()
    {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        // The stream test counts on the two numbers after it: its fourth stream must exceed
        // max_streams, and its 60 stalled clients must outnumber the worker threads.
        ServerOptions options;
        options.port = 0;
        options.max_streams = 3;
        options.worker_threads = 48;
        options.read_timeout = 120s;
        options.write_timeout = 120s;
        options.keep_alive_timeout = 120s;
        return options;
    }

    void start_server(const ServerOptions& options)
    {
        // The old server is gone before the new one is built, so two never run on the same
        // aggregator.
        server_.reset();
        // The server's clock is the test's now_, so bus time stands still until a test moves it.
        server_ = std::make_unique<LiveServer>(aggregator_, options, [this] { return now_.load(); });
        const auto error = server_->start();
        ASSERT_FALSE(error) << *error;
    }

    // Sends the text as it is, so the caller writes the blank line that ends the headers. The
    // response is recognised as whole by its Content-Length, so a connection the server keeps open
    // does not hold this up; it is closed on return.
    std::string request(const std::string& text)
    {
        Connection connection(server_->port());
        EXPECT_TRUE(connection.connected());
        connection.send(text);
        return connection.read_response(60s);
    }

    // Encodes and packs a real ssu_message and hands it to the aggregator as a received frame. The
    // frame is stamped with the current now_, so a test moves the clock first and feeds
    // afterwards.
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

    // The position in the generated message table, which is the number /api/history expects as
    // `message`. The loop has no bound of its own and ends because the table holds identifier
    // 0x500.
    static std::size_t ssu_index()
    {
        std::size_t index = 0;
        while (canlib::reflection::can1::messages[index].frame_id != 0x500) ++index;
        return index;
    }

    // Members are destroyed in reverse order, so server_ goes first, while the aggregator and the
    // clock it uses still exist. Keep it declared last.
    Aggregator aggregator_;
    // Atomic because a test moves the clock while the running server may be reading it.
    std::atomic<double> now_{1000.0};
    std::unique_ptr<LiveServer> server_;
};

TEST_F(ServerTest, ServesItsOwnFilesAndTheCatalogue)
{
    const std::string page = request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(body_of(page).find("<script src=\"app.js\">"), std::string::npos);

    const std::string plot = request("GET /uPlot.iife.min.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(plot), "HTTP/1.1 200 OK");
    EXPECT_NE(body_of(plot).find("uPlot"), std::string::npos);

    const std::string catalog = request("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto parsed = nlohmann::json::parse(body_of(catalog));
    // The count and the first name are those of the bus database, so adding a message or
    // reordering them there changes what is expected here.
    EXPECT_EQ(parsed["messages"].size(), 117u);
    EXPECT_EQ(parsed["messages"][0]["name"], "inverter_velocity");
}

TEST_F(ServerTest, HostileRequestsGetClearErrors)
{
    // `reason` need only occur somewhere in the body, while `status` must match the whole status
    // line after the version.
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        const char* reason;
    };
    const std::string long_header = "X-Filler: " + std::string(9000, 'a') + "\r\n";
    std::string many_headers;
    // Each header is short enough on its own; only the sum is too much. The 40 values alone come
    // to 20000 bytes, which asks for 431, whereas a single over-long header gets 400 in the
    // framing test below.
    for (int i = 0; i < 40; ++i) many_headers += "X-Filler-" + std::to_string(i) + ": " + std::string(500, 'b') + "\r\n";
    // The requests stop after their last header line: the loop adds a Host where it is missing and
    // then the blank line. A case with a Host of its own keeps it, since that is what it tests.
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
        {"too many header bytes", "GET / HTTP/1.1\r\n" + many_headers, "431 Request Header Fields Too Large",
         "request headers too large"},
        {"history without a signal", "GET /api/history?message=1 HTTP/1.1\r\n", "400 Bad Request", "?message=M&signal=S"},
        {"history of no signal", "GET /api/history?message=1&signal=99 HTTP/1.1\r\n", "404 Not Found", "no such signal"},
        {"foreign host (DNS rebinding)", "GET /api/catalog HTTP/1.1\r\nHost: evil.example:8080\r\n", "403 Forbidden",
         "host evil.example:8080 not served"},
        {"foreign origin on the stream", "GET /events HTTP/1.1\r\nOrigin: http://evil.example\r\n", "403 Forbidden",
         "origin http://evil.example refused"},
        {"foreign origin on the API", "GET /api/catalog HTTP/1.1\r\nOrigin: https://127.0.0.1.evil.example\r\n",
         "403 Forbidden", "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool own_host = c.request.find("Host:") == std::string::npos;
        // Comparing with a std::string compares the text; two const char pointers would compare
        // addresses. The five bytes of "hello" are the body that the post case announces with
        // Content-Length: 5.
        const std::string response = request(c.request + (own_host ? "Host: 127.0.0.1\r\n" : "") + "\r\n" +
                                              (c.what == std::string("post") ? "hello" : ""));
        EXPECT_EQ(status_line(response), std::string("HTTP/1.1 ") + c.status);
        EXPECT_NE(body_of(response).find(c.reason), std::string::npos) << body_of(response);
    }
    // The page's own names and origin, with any port.
    EXPECT_EQ(status_line(request("GET /api/catalog HTTP/1.1\r\nHost: LOCALHOST:1234\r\nOrigin: http://127.0.0.1:" +
                                  std::to_string(server_->port()) + "\r\n\r\n")),
              "HTTP/1.1 200 OK");
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    EXPECT_EQ(status_line(request("GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n")), "HTTP/1.1 200 OK");
}

// Shapes two parsers could read differently get 400 and the connection closes, so nothing sent
// after them is taken for a request.
TEST_F(ServerTest, AmbiguousFramingIsRefusedAndClosesTheConnection)
{
    struct Case {
        const char* what;
        std::string request;
        const char* status;
        const char* reason;
    };
    using namespace std::string_literals;
    // These requests go out complete and unchanged. In the first, the length ends the body after 4
    // bytes but the chunks after 5. In the GET with a body, the 20 announced bytes are exactly
    // "GET /app.js HTTP/1.1", which a parser that ignores the length would answer as a request.
    // The NUL case needs the s suffix: as a plain literal it would end at the \0.
    const Case cases[] = {
        {"length and chunked", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         "400 Bad Request", "both Content-Length and Transfer-Encoding"},
        {"two lengths", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n",
         "400 Bad Request", "Content-Length"},
        {"a GET with a body", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\nGET /app.js HTTP/1.1\r\n",
         "400 Bad Request", "GET or HEAD request with a body"},
        {"no colon", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Broken header\r\n\r\n", "400 Bad Request", "no colon"},
        {"NUL", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\0b\r\n\r\n"s, "400 Bad Request", "NUL"},
        {"bare CR", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\rX-B: b\r\n\r\n", "400 Bad Request", "CR"},
        {"bare LF", "GET / HTTP/1.1\nHost: 127.0.0.1\n\n", "400 Bad Request", "bare LF"},
        {"folded", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-A: a\r\n b\r\n\r\n", "400 Bad Request", "folded"},
        {"space before the colon", "GET / HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", "400 Bad Request", "malformed name"},
        {"one over-long header", "GET / HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n", "400 Bad Request",
         "too long"},
        {"over-long target", "GET /" + std::string(9000, 'c') + " HTTP/1.1\r\n\r\n", "414 URI Too Long", "too long"},
        {"garbage", "\x01\x02\x03 nonsense\r\n\r\n", "400 Bad Request", "control byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Not the request() helper, because the connection has to outlive the response for the
        // check that the server closes it.
        Connection connection(server_->port());
        connection.send(c.request);
        const std::string response = connection.read_response(60s);
        EXPECT_EQ(status_line(response), std::string("HTTP/1.1 ") + c.status);
        EXPECT_NE(body_of(response).find(c.reason), std::string::npos) << body_of(response);
        EXPECT_NE(response.find("Connection: close"), std::string::npos);
        EXPECT_TRUE(connection.closed_within(60s));
    }
}

TEST_F(ServerTest, HeaderLimitHoldsExactlyAtItsEdge)
{
    // Headers of exactly max_header_bytes (names and values) pass; one byte more is refused.
    const std::string host = "127.0.0.1";
    const std::size_t fixed = std::string("Host").size() + host.size();
    // Fills the rest with X-F headers whose names count as well. For a total of 5000, 4987 are
    // left: X-F0 takes 4 + 4000, X-F1 takes 4 + 979, and nothing remains. The subtractions are
    // unsigned, so a total must leave every round at least the length of its name.
    const auto with_header_bytes = [&](std::size_t total) {
        std::string headers = "Host: " + host + "\r\n";
        std::size_t left = total - fixed;
        for (int i = 0; left > 0; ++i) {
            const std::string name = "X-F" + std::to_string(i);
            // Values stop at 4000 bytes so that no header is refused for its own length before the
            // total is reached.
            const std::size_t value = std::min<std::size_t>(left - name.size(), 4000);
            headers += name + ": " + std::string(value, 'v') + "\r\n";
            left -= name.size() + value;
        }
        return request("GET /style.css HTTP/1.1\r\n" + headers + "\r\n");
    };
    EXPECT_EQ(status_line(with_header_bytes(canlib::web::max_header_bytes)), "HTTP/1.1 200 OK");
    // The same construction with a single byte more, so the difference in the answer can only come
    // from the limit.
    EXPECT_EQ(status_line(with_header_bytes(canlib::web::max_header_bytes + 1)),
              "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder)
{
    Connection connection(server_->port());
    // All three requests leave in one send, so the later ones can already be waiting while the
    // first is answered.
    connection.send("GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const std::string first = connection.read_response(60s);
    // Each response starts where the ones before it end, so the offset is the sum of their sizes,
    // whether or not their bytes arrived together.
    const std::string second = connection.read_response(60s, first.size());
    const std::string third = connection.read_response(60s, first.size() + second.size());
    EXPECT_EQ(status_line(first), "HTTP/1.1 200 OK");
    EXPECT_NE(first.find("Content-Type: text/css"), std::string::npos);
    EXPECT_EQ(status_line(second), "HTTP/1.1 200 OK");
    EXPECT_NE(second.find("Content-Type: text/javascript"), std::string::npos);
    EXPECT_EQ(status_line(third), "HTTP/1.1 404 Not Found");
}

TEST_F(ServerTest, BeyondLoopbackEveryRequestNeedsTheToken)
{
    ServerOptions options = generous_options();
    // Setting a token is enough to have it demanded: the server in this test still listens on
    // 127.0.0.1.
    options.token = canlib::web::new_token();
    ASSERT_EQ(options.token.size(), 32u);
    start_server(options);
    ASSERT_EQ(server_->url(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/?token=" + options.token);

    const std::string without = request("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_line(without), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(body_of(without).find("token required"), std::string::npos);
    std::string wrong = options.token;
    // Changes the last character to a different one whatever it was, and keeps the length, so the
    // refusal must come from the content.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    EXPECT_EQ(status_line(request("GET /?token=" + wrong + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(status_line(request("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: vx_token=" + wrong + "\r\n\r\n")),
              "HTTP/1.1 403 Forbidden");

    // The first load carries it in the URL and gets it back as a cookie scripts cannot read.
    const std::string first = request("GET /?token=" + options.token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_line(first), "HTTP/1.1 200 OK");
    EXPECT_NE(first.find("Set-Cookie: vx_token=" + options.token + "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos);
    // The token's cookie comes second here, so it has to be found by name among the others and not
    // just at the start of the header.
    const std::string later =
        request("GET /api/catalog HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: other=1; vx_token=" + options.token + "\r\n\r\n");
    EXPECT_EQ(status_line(later), "HTTP/1.1 200 OK");
    // The cookie is set only when the token came in the URL; a browser that already sends it is
    // not given it again.
    EXPECT_EQ(later.find("Set-Cookie"), std::string::npos);
}

TEST(AccessRulesTest, TokensCompareWhole)
{
    using canlib::web::equal_in_constant_time;
    // The unequal pairs differ in the last character only, in length only (one is a prefix of the
    // other), and by one side being empty.
    EXPECT_TRUE(equal_in_constant_time("0123abcd", "0123abcd"));
    EXPECT_FALSE(equal_in_constant_time("0123abcd", "0123abce"));
    EXPECT_FALSE(equal_in_constant_time("0123abcd", "0123abc"));
    EXPECT_FALSE(equal_in_constant_time("", "x"));
    EXPECT_NE(canlib::web::new_token(), canlib::web::new_token());
}

TEST(AccessRulesTest, HostsAreTheLoopbackTheAddressTheMachinesNameAndTheExtras)
{
    std::array<char, 256> name{};
    // gethostname need not terminate a name it had to cut. Passing one byte less than the array
    // holds leaves the last zero in place, so the string built from it always ends.
    ASSERT_EQ(::gethostname(name.data(), name.size() - 1), 0);
    std::string machine(name.data());
    // The rules are expected to hold hosts in lower case, so the machine's name is brought to the
    // same form. The parameter is an unsigned char because tolower is undefined for negative
    // values.
    std::transform(machine.begin(), machine.end(), machine.begin(), [](unsigned char c) { return std::tolower(c); });
    // An exact comparison, so case, brackets and ports have to be gone from the rules already.
    const auto serves = [](const canlib::web::AccessRules& rules, const std::string& host) {
        return std::find(rules.hosts.begin(), rules.hosts.end(), host) != rules.hosts.end();
    };

    const auto loopback = canlib::web::rules_for("127.0.0.1", {}, "");
    for (const char* host : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(serves(loopback, host)) << host;
    // On a machine that is itself called localhost this check would contradict the loop above.
    if (machine != "localhost") {
        EXPECT_FALSE(serves(loopback, machine)) << "loopback is not reached by name";
    }

    // The extras are written as a user might type them: "Car.Local:8080" has to come out as
    // car.local and "[fd00::1]:80" as fd00::1. No server is started, so the address need not exist
    // on this machine.
    const auto reachable = canlib::web::rules_for("192.0.2.7", {"Car.Local:8080", "[fd00::1]:80"}, "t");
    for (const std::string host : {"localhost", "192.0.2.7", "car.local", "fd00::1", machine.c_str()}) {
        EXPECT_TRUE(serves(reachable, host)) << host;
    }
    const auto wildcard = canlib::web::rules_for("0.0.0.0", {}, "t");
    for (const std::string host : {"127.0.0.1", machine.c_str()}) EXPECT_TRUE(serves(wildcard, host)) << host;
}

TEST_F(ServerTest, AClientThatHangsUpBeforeItsRequestLeavesNoDescriptorOpen)
{
    // Client and server share this process, so both ends of every connection are counted. Listing
    // the directory opens a descriptor too, but it does so in every count and cancels out.
    const auto open_descriptors = [] {
        const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
    };
    // Taken after SetUp, so the running server's own descriptors belong to the baseline.
    const auto before = open_descriptors();
    for (int i = 0; i < 20; ++i) {
        // Destroyed at the end of each round, which closes the connection without a byte having
        // been sent.
        Connection connection(server_->port());
        ASSERT_TRUE(connection.connected());
    }
    // The server sees each hang-up in its own time.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // If a descriptor stays open, the wait above runs to its deadline and the counts differ here.
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ServerTest, AnIdleServerWaitsWithoutSpinning)
{
    // User and system time of the whole process, so a server thread that spins is counted although
    // this thread sleeps.
    const auto process_cpu_time = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    // A request wakes the thread that waits for request heads; afterwards it must sleep again.
    ASSERT_EQ(status_line(request("GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // Read only after the request has been answered, so that its own cost is largely left out.
    const auto cpu_before = process_cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const auto cpu = process_cpu_time() - cpu_before;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wall_before);
    // The CPU time must stay below a quarter of the elapsed time: under 250000 us for one second,
    // where a single spinning thread would come close to 1000000. The elapsed time is measured
    // because a sleep may overrun.
    EXPECT_LT(cpu.count() * 4, wall.count()) << "the idle server used " << cpu.count() << " us of CPU in " << wall.count()
                                             << " us";
}

TEST_F(ServerTest, ARefusedRequestWithABodyLeavesTheConnectionInStep)
{
    Connection connection(server_->port());
    // The 11 bytes of the body are "GET /nope" and a CRLF, made to look like a request line. Left
    // unread, they would be parsed as the start of the next request.
    connection.send("POST /events HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nGET /nope\r\n");
    const std::string refused = connection.read_response(60s);
    EXPECT_EQ(status_line(refused), "HTTP/1.1 405 Method Not Allowed");
    // The body was not taken for a request: the next one on the connection is answered as sent.
    connection.send("GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string next = connection.read_response(60s, refused.size());
    EXPECT_EQ(status_line(next), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, StreamKeepsFlowingToAGoodClientWhileOthersMisbehave)
{
    Connection good(server_->port());
    ASSERT_TRUE(good.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"));
    // Waits for the blank line after the headers, so this client holds the first of the three
    // streams before the others connect.
    const std::string start = good.read(60s, "\n\n");
    ASSERT_EQ(status_line(start), "HTTP/1.1 200 OK");
    EXPECT_NE(start.find("Content-Type: text/event-stream"), std::string::npos);

    // Slow clients send half a request and stall (more of them than the server has threads for);
    // others open streams they never read; one more stream than allowed is refused.
    std::vector<std::unique_ptr<Connection>> slow;
    // 60 stalled clients against 48 worker threads: if each held a thread until its request was
    // complete, none would be left for the requests below. The vector keeps them open, since a
    // destroyed Connection hangs up.
    for (int i = 0; i < 60; ++i) {
        slow.push_back(std::make_unique<Connection>(server_->port()));
        slow.back()->send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    std::vector<std::unique_ptr<Connection>> idle_streams;
    // With the good client these fill all three streams. Reading each status line makes sure the
    // stream has been granted before the next request, so the one after them is the fourth.
    for (int i = 0; i < 2; ++i) {
        idle_streams.push_back(std::make_unique<Connection>(server_->port()));
        idle_streams.back()->send("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(status_line(idle_streams.back()->read(60s, "\r\n")), "HTTP/1.1 200 OK");
    }
    const std::string refused = request("GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(body_of(refused).find("too many event streams: at most 3"), std::string::npos);

    // A new page loads while they stall (its time is in the page benchmark).
    EXPECT_EQ(status_line(request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 OK");

    // Meanwhile the car goes on; the good client sees the new value arrive.
    for (int i = 0; i < 20; ++i) {
        // A load and a separate store, which is enough because only this thread writes the clock.
        now_ = now_ + 0.05;
        // Only the last of the 20 frames carries 42.5, so seeing that value proves the stream
        // still delivers at the end of the second and not just at its start.
        feed_ssu(i == 19 ? 42.5 : 20.0);
        std::this_thread::sleep_for(50ms);
    }
    // The comma and the bracket tie the match to a value that closes an array, so digits inside
    // another number do not pass for it.
    const std::string streamed = good.read(60s, ",42.5]");
    EXPECT_NE(streamed.find(",42.5]"), std::string::npos);
}

TEST_F(ServerTest, AClientTooSlowWithItsRequestIsToldWhy)
{
    // The time-out is the event here; nothing else in this test has to beat it.
    ServerOptions options = generous_options();
    options.read_timeout = 1s;
    start_server(options);
    Connection slow(server_->port());
    slow.send("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    // The extra byte falls well inside the 1 s limit. The answer must still name 1000 ms, as the
    // limit covers the whole request and not the pause between bytes.
    std::this_thread::sleep_for(300ms);
    slow.send("a");  // trickling does not extend the time
    const std::string response = slow.read_response(60s);
    EXPECT_EQ(status_line(response), "HTTP/1.1 408 Request Timeout");
    EXPECT_NE(body_of(response).find("did not arrive within 1000 ms"), std::string::npos);
}

TEST_F(ServerTest, HistoryShowsThePastOfASignal)
{
    // Samples over 700 s: the history holds the last ten minutes, a few points per second.
    for (int i = 0; i < 1400; ++i) {
        now_ = 1000.0 + 0.5 * i;
        feed_ssu(i == 1300 ? -30.0 : 20.0);
        if (i % 10 == 9) aggregator_.advance();
    }
    aggregator_.advance();
    const std::string response = request("GET /api/history?message=" + std::to_string(ssu_index()) +
                                         "&signal=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(status_line(response), "HTTP/1.1 200 OK");
    const auto history = nlohmann::json::parse(body_of(response));
    const auto& points = history["points"];
    // The list is flat, time and value in turn, so two numbers make one point: the bounds allow
    // one to three points per bucket. This one is an ASSERT because the index size() - 2 below
    // would wrap on an empty list.
    ASSERT_GE(points.size(), 2u * Aggregator::history_buckets);
    EXPECT_LE(points.size(), 6u * Aggregator::history_buckets);
    EXPECT_DOUBLE_EQ(points[points.size() - 2].get<double>(), 1000.0 + 0.5 * 1399);
    // Ten minutes are 600 s, with one more allowed for: nothing older than 1098.5 may remain,
    // although samples began at 1000.
    EXPECT_GE(points[0].get<double>(), 1000.0 + 0.5 * 1399 - 601);
    bool low_seen = false;
    // Values sit at the odd indices. One sample among 1400 has to survive the thinning with its
    // exact value, so a history that averaged or skipped samples would fail.
    for (std::size_t i = 1; i < points.size(); i += 2) low_seen = low_seen || points[i].get<double>() == -30.0;
    EXPECT_TRUE(low_seen);
}

TEST(ServerStartTest, AnAddressInUseIsReportedWithTheAddress)
{
    Aggregator aggregator;
    ServerOptions options;
    options.port = 0;
    LiveServer first(aggregator, options, [] { return 0.0; });
    // start() returns an error or nothing, so false is success here.
    ASSERT_FALSE(first.start());
    // The first server was given port 0, so the number the system chose is known only after its
    // start. It has to stay alive, or the address would be free again.
    options.port = first.port();
    LiveServer second(aggregator, options, [] { return 0.0; });
    const auto error = second.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "serve: cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
    // The failed second start leaves the first server's address as it was, and without a token the
    // URL carries no query.
    EXPECT_EQ(first.url(), "http://127.0.0.1:" + std::to_string(first.port()) + "/");
}

}  // namespace
