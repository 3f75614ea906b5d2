// The live page's connection handling on top of cpp-httplib: buffered reads shared by the requests
// of a connection, the head checked before parsing, refusals that close the connection.
#include "strict_http_server.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "request_framing.hpp"

namespace canlib::web {

namespace {

using Clock = std::chrono::steady_clock;

// Waits are cut into slices this long, so a server that stops is seen promptly.
constexpr std::chrono::milliseconds wait_slice{100};

// Covers the statuses the head scan gives, and the 408 for a head that came too slowly.
const char* status_text(int status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// One connection's socket, with the bytes read ahead kept for the next request.
class ConnectionStream : public httplib::Stream {
public:
    // From fill, data means bytes were appended. From wait_for it means only that the socket is
    // ready, which includes a hang-up or error that the next call on the socket will report.
    enum class Fill { data, closed, timeout, stopping };

    // The limits are kept by reference, so the stream must not outlive the server that owns them.
    // The socket is only borrowed: the stream has no destructor that closes it.
    ConnectionStream(socket_t sock, std::string buffer, const ConnectionLimits& limits, std::function<bool()> stopping)
        : sock_(sock), limits_(limits), stopping_(std::move(stopping)), buffer_(std::move(buffer))
    {
    }

    // The view points into the buffer, so it is valid only until fill or take_buffered changes
    // that.
    std::string_view buffered() const { return std::string_view(buffer_).substr(read_at_); }

    // The bytes read ahead, for the connection's next request.
    std::string take_buffered()
    {
        // Consumed bytes are cut off first, so the next scan starts exactly at the next request.
        buffer_.erase(0, read_at_);
        read_at_ = 0;
        return std::move(buffer_);
    }

    // Empty lines before a request line are allowed (some clients send one after a body).
    void skip_leading_line_ends()
    {
        while (buffered().substr(0, 2) == "\r\n") read_at_ += 2;
    }

    // Appends what arrives before the deadline.
    Fill fill(Clock::time_point deadline)
    {
        if (read_at_ > 0 && read_at_ == buffer_.size()) {
            buffer_.clear();
            read_at_ = 0;
        }
        const Fill ready = wait_for(POLLIN, deadline);
        if (ready != Fill::data) return ready;
        std::array<char, 16 * 1024> chunk;
        const ssize_t got = ::recv(sock_, chunk.data(), chunk.size(), 0);
        // Zero is the peer's end of stream and a negative result an error; either way nothing more
        // will be read.
        if (got <= 0) return Fill::closed;
        // Drop what was consumed before growing, so the buffer stays the size of one request.
        if (read_at_ > 0) {
            buffer_.erase(0, read_at_);
            read_at_ = 0;
        }
        buffer_.append(chunk.data(), static_cast<std::size_t>(got));
        return Fill::data;
    }

    bool is_readable() const override
    {
        // Buffered bytes count as readable because poll knows only the socket. A body that arrived
        // together with its head would otherwise seem missing until the time-out.
        return !buffered().empty() || wait_for(POLLIN, Clock::now() + limits_.head_timeout) == Fill::data;
    }

    bool is_writable() const override { return wait_for(POLLOUT, Clock::now() + limits_.write_timeout) == Fill::data; }

    ssize_t read(char* ptr, size_t size) override
    {
        // Waits only when nothing is buffered, and then returns what there is: with 10 bytes
        // buffered and 4096 asked for, the result is 10. Each wait gets a fresh head_timeout.
        if (buffered().empty() && fill(Clock::now() + limits_.head_timeout) != Fill::data) return -1;
        const std::size_t n = std::min(size, buffered().size());
        std::memcpy(ptr, buffer_.data() + read_at_, n);
        read_at_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (wait_for(POLLOUT, Clock::now() + limits_.write_timeout) != Fill::data) return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process. MSG_DONTWAIT keeps a large send from blocking past the
        // time-out once poll has seen some room.
        const ssize_t sent = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        // Zero means nothing was taken this time and the caller may try again; a negative result
        // means give up.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(false, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(true, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    // Polls in slices and checks for a stop before each one: with 250 ms left it waits 100, 100
    // and 50 ms. An interrupted poll just goes round again, and the deadline stays fixed, so
    // interruptions do not extend it.
    Fill wait_for(short events, Clock::time_point deadline) const
    {
        while (true) {
            if (stopping_()) return Fill::stopping;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return Fill::timeout;
            pollfd ready{sock_, events, 0};
            const int slice = static_cast<int>(std::min(left, wait_slice).count());
            const int result = ::poll(&ready, 1, std::max(slice, 1));
            if (result < 0 && errno != EINTR) return Fill::closed;
            // A hang-up or error counts as ready so that the following recv or send meets it and
            // returns. Other events, such as an invalid descriptor, count as closed.
            if (result > 0) return (ready.revents & (events | POLLHUP | POLLERR)) != 0 ? Fill::data : Fill::closed;
        }
    }

    void address_of(bool local, std::string& ip, int& port) const
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        // On failure ip and port keep the values the caller gave them. The numeric flags below
        // avoid a name lookup, which could stall the request.
        if ((local ? ::getsockname(sock_, generic, &length) : ::getpeername(sock_, generic, &length)) != 0) return;
        std::array<char, NI_MAXHOST> host{};
        std::array<char, NI_MAXSERV> service{};
        if (::getnameinfo(generic, length, host.data(), host.size(), service.data(), service.size(),
                          NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            ip = host.data();
            port = std::atoi(service.data());
        }
    }

    socket_t sock_;
    const ConnectionLimits& limits_;
    std::function<bool()> stopping_;
    std::string buffer_;
    std::size_t read_at_ = 0;
};

// Ends the connection so that what was written arrives: stop writing, take what the client still
// sends for a moment (closing with unread bytes would reset the connection and lose the answer),
// then close.
void close_gently(socket_t sock)
{
    ::shutdown(sock, SHUT_WR);
    // Three bounds keep a client from holding the worker: about two seconds in all, 64 reads of at
    // most 4096 bytes (256 KiB), and 200 ms of silence.
    const auto until = Clock::now() + std::chrono::seconds(2);
    std::array<char, 4096> discard;
    for (int reads = 0; reads < 64 && Clock::now() < until; ++reads) {
        pollfd ready{sock, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) break;
        if (::recv(sock, discard.data(), discard.size(), 0) <= 0) break;
    }
    ::close(sock);
}

}  // namespace

ConnectionThreads::~ConnectionThreads() { shutdown(); }

void ConnectionThreads::enqueue(std::function<void()> job)
{
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Idle workers may already have been woken for earlier jobs they have not taken yet, so the
    // queue is compared with their number. With two idle and two jobs still queued, a third job
    // makes 3 > 2 and starts a thread. That thread needs no wake-up, as it checks the queue before
    // sleeping. At the thread limit the job waits its turn.
    if (jobs_.size() > idle_ && threads_.size() < max_threads_) {
        threads_.emplace_back([this] { work(); });
    } else {
        wake_.notify_one();
    }
}

void ConnectionThreads::shutdown()
{
    {
        // Set under the lock so that no worker can miss it between testing its condition and going
        // to sleep. The lock is released before joining, because workers need it to finish.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void ConnectionThreads::work()
{
    std::unique_lock lock(mutex_);
    while (true) {
        // The lock is held here except while a job runs, so idle_ and the queue change together as
        // enqueue expects.
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        // Every connection queued is still served (and closed), even when stopping.
        if (jobs_.empty()) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs can last as long as an event stream, so the lock is dropped to let others queue and
        // take work.
        lock.unlock();
        job();
        lock.lock();
    }
}

StrictHttpServer::StrictHttpServer(ConnectionLimits limits, HeaderList refusal_headers)
    : limits_(limits), refusal_headers_(std::move(refusal_headers)), workers_(limits.connection_threads)
{
    // The library's own queue only hands each accepted connection to the waiter.
    new_task_queue = [] { return new httplib::ThreadPool(2); };
    // Only for the Keep-Alive header the library writes: the connection loop here keeps these.
    set_keep_alive_max_count(limits_.requests_per_connection);
    set_keep_alive_timeout(std::max<time_t>(1, static_cast<time_t>(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.keep_alive_timeout).count())));
    // Non-blocking, so draining it cannot stall the waiter. If it cannot be created, add_waiting
    // closes each connection it is given. The waiter starts last because it uses this descriptor.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    waiter_ = std::thread([this] { wait_for_heads(); });
}

StrictHttpServer::~StrictHttpServer()
{
    shutdown_connections();
    // Closed only after the threads are joined, since the waiter polls it and workers write to it
    // through add_waiting.
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void StrictHttpServer::shutdown_connections()
{
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
    // The waiter goes first because jobs are queued from its thread; after the join no new ones
    // come, and the workers can drain their queue and end. The write above cuts its poll short.
    // Calling this again is harmless, as threads already joined are skipped.
    if (waiter_.joinable()) waiter_.join();
    workers_.shutdown();
}

// Also true when the library has no listening socket, so streams and waits end once it stops
// listening, even before shutdown_connections runs.
bool StrictHttpServer::stopping() const { return stopping_ || svr_sock_ == INVALID_SOCKET; }

// Despite its name this closes nothing: the socket passes to the waiter and the library's thread
// is free at once. The time for the first head starts here, before any byte has arrived.
bool StrictHttpServer::process_and_close_socket(socket_t sock)
{
    add_waiting(Waiting{sock, {}, 0, Clock::now() + limits_.head_timeout});
    return true;
}

void StrictHttpServer::add_waiting(Waiting connection)
{
    {
        // The check and the push share one lock with the waiter's last sweep, so a connection is
        // either swept there or closed here, not left open.
        std::lock_guard lock(inbox_mutex_);
        // Once the waiter has gone, nobody would close it.
        if (waiter_done_ || wake_fd_ < 0) {
            ::close(connection.sock);
            return;
        }
        inbox_.push_back(std::move(connection));
    }
    // Interrupts the waiter's poll; without it a new connection could wait up to a whole slice to
    // be noticed.
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

// Passes a connection whose head is whole (or faulty) to a worker; false while it is still coming.
bool StrictHttpServer::hand_on_if_ready(Waiting& connection)
{
    while (connection.buffer.rfind("\r\n", 0) == 0) connection.buffer.erase(0, 2);
    // A refused head goes to a worker as well, because writing the answer may block and would hold
    // up the other waiting connections.
    if (scan_request_head(connection.buffer).kind == HeadScan::Kind::incomplete) return false;
    // std::function needs a copyable callable, so the connection sits behind a shared pointer and
    // copying the job does not copy its buffer. After a true result the caller's object has been
    // moved from and the worker owns the socket.
    workers_.enqueue([this, shared = std::make_shared<Waiting>(std::move(connection))]() mutable {
        answer(std::move(*shared));
    });
    return true;
}

// True keeps the connection with the waiter; false means it was closed or handed to a worker, so
// the caller must drop it without closing it. One recv per round keeps a busy client from starving
// the others.
bool StrictHttpServer::on_readable(Waiting& connection)
{
    std::array<char, 16 * 1024> chunk;
    const ssize_t got = ::recv(connection.sock, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (got <= 0) {
        ::close(connection.sock);
        return false;
    }
    // The head's time runs from its first byte on a kept-alive connection.
    if (connection.buffer.empty() && connection.served > 0) connection.deadline = Clock::now() + limits_.head_timeout;
    connection.buffer.append(chunk.data(), static_cast<std::size_t>(got));
    return !hand_on_if_ready(connection);
}

// One thread watches the connections that have no whole head yet, so slow or idle clients do not
// take up workers.
void StrictHttpServer::wait_for_heads()
{
    std::vector<Waiting> waiting;
    std::vector<pollfd> ready;
    while (!stopping_) {
        {
            std::lock_guard lock(inbox_mutex_);
            for (Waiting& connection : inbox_) {
                // A pipelined request may be whole already.
                if (connection.buffer.empty() || !hand_on_if_ready(connection)) waiting.push_back(std::move(connection));
            }
            inbox_.clear();
        }
        // Slot 0 is the wake descriptor, so waiting[i] matches ready[i + 1]. The waiting list must
        // not change between here and the loop that reads the results.
        ready.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const Waiting& connection : waiting) ready.push_back(pollfd{connection.sock, POLLIN, 0});
        // The slice also bounds how late an expired deadline is noticed. Any failure but an
        // interruption ends the loop, and the connections still held are closed below.
        if (::poll(ready.data(), ready.size(), static_cast<int>(wait_slice.count())) < 0 && errno != EINTR) break;
        // Reading resets the event counter; left set, it would make every later poll return at
        // once.
        if ((ready[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(wake_fd_, &count, sizeof count);
        }
        const auto now = Clock::now();
        std::vector<Waiting> still;
        still.reserve(waiting.size());
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& connection = waiting[i];
            // Arrived bytes are read before the deadline is judged, so a head completed just in
            // time is served, and a deadline that on_readable moved counts.
            if ((ready[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !on_readable(connection)) continue;
            if (now < connection.deadline) {
                still.push_back(std::move(connection));
            } else if (connection.buffer.empty()) {
                ::close(connection.sock);  // idle: nothing to answer
            } else {
                // Part of a head came, so the client gets an answer. A worker sends it because
                // both the write and the gentle close can block; the socket is the job's from here
                // on.
                workers_.enqueue([this, sock = connection.sock] {
                    ConnectionStream stream(sock, {}, limits_, [this] { return stopping(); });
                    refuse(stream, 408,
                           fmt::format("request timeout: the request line and headers did not arrive within {} ms",
                                       limits_.head_timeout.count()));
                    close_gently(sock);
                });
            }
        }
        waiting.swap(still);
    }
    for (const Waiting& connection : waiting) ::close(connection.sock);
    std::lock_guard lock(inbox_mutex_);
    // Set under the same lock as the sweep below, so add_waiting closes whatever arrives later
    // itself.
    waiter_done_ = true;
    for (const Waiting& connection : inbox_) ::close(connection.sock);
    inbox_.clear();
}

void StrictHttpServer::refuse(httplib::Stream& stream, int status, const std::string& reason) const
{
    // The newline is added before the size is taken, so Content-Length counts it.
    const std::string body = reason + "\n";
    std::string text = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                                   "Connection: close\r\n",
                                   status, status_text(status), body.size());
    for (const auto& [name, value] : refusal_headers_) text += fmt::format("{}: {}\r\n", name, value);
    text += "\r\n" + body;
    std::size_t written = 0;
    while (written < text.size()) {
        // A write may take part of the text or nothing, so the loop goes on from what was sent. A
        // negative result means the client is gone, too slow, or the server is stopping, and the
        // rest is dropped.
        const ssize_t sent = stream.write(text.data() + written, text.size() - written);
        if (sent < 0) return;
        written += static_cast<std::size_t>(sent);
    }
}

// On a worker: the requests of the connection whose head is in, then back to waiting, or closed.
void StrictHttpServer::answer(Waiting connection)
{
    ConnectionStream stream(connection.sock, std::move(connection.buffer), limits_, [this] { return stopping(); });
    while (true) {
        // The waiter passes on both complete and refused heads without saying which, so the first
        // one is scanned again here.
        const HeadScan scan = scan_request_head(stream.buffered());
        if (scan.kind == HeadScan::Kind::refused) {
            refuse(stream, scan.status, scan.reason);
            // After a refusal it is unknown where the next request would start, so the connection
            // is closed, not reused.
            break;
        }
        if (scan.kind == HeadScan::Kind::incomplete) {
            // Must be read before take_buffered empties the stream. An idle connection gets the
            // keep-alive time, one with part of a head the head time.
            const bool idle = stream.buffered().empty();
            add_waiting(Waiting{connection.sock, stream.take_buffered(), connection.served,
                                Clock::now() + (idle ? limits_.keep_alive_timeout : limits_.head_timeout)});
            // The waiter owns the socket again, so this path must not reach the close below.
            return;
        }
        // With a limit of 100 and 99 already served, this request is the last. The library is told
        // beforehand so that its answer can announce the close.
        const bool last = connection.served + 1 >= limits_.requests_per_connection;
        bool connection_closed = false;
        const bool ok = process_request(stream, last, connection_closed, nullptr);
        ++connection.served;
        if (!ok || connection_closed || last || stopping()) break;
        // The scan refuses an empty request line, so line ends left after a body are dropped
        // before the next round.
        stream.skip_leading_line_ends();
    }
    close_gently(connection.sock);
}

}  // namespace canlib::web
