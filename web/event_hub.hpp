// Hands each update to every event-stream client: a short history of recent events, so a client
// that falls behind skips ahead instead of slowing the others down.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace canlib::web {

class EventHub {
public:
    explicit EventHub(std::size_t history = 64) : history_(history) {}

    struct Next {
        enum class Kind { event, lagged, timeout, closed } kind;
        std::uint64_t sequence = 0;              // of the event (kind event)
        std::shared_ptr<const std::string> text;  // the event, framed for the stream
    };

    // Adds an event (one JSON object) and wakes the waiting clients; returns its sequence number.
    std::uint64_t publish(const std::string& json);
    // The newest sequence number (0 before the first event).
    std::uint64_t latest() const;
    // The event after `after`, waiting up to `timeout`. lagged: it already left the history.
    Next next_after(std::uint64_t after, std::chrono::milliseconds timeout) const;
    // Wakes every waiting client for good.
    void close();

    // One event of the stream with its id, as clients receive it.
    static std::string frame(std::uint64_t sequence, const std::string& json);

private:
    const std::size_t history_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::shared_ptr<const std::string>> events_;  // the newest last
    std::uint64_t latest_ = 0;
    bool closed_ = false;
};

}  // namespace canlib::web
