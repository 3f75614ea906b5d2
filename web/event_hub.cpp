// The event hub of the live page's stream.
#include "event_hub.hpp"

#include <fmt/format.h>

namespace canlib::web {

std::string EventHub::frame(std::uint64_t sequence, const std::string& json)
{
    // The blank line ends the event, so the JSON must hold no raw line break.
    return fmt::format("id: {}\ndata: {}\n\n", sequence, json);
}

std::uint64_t EventHub::publish(const std::string& json)
{
    std::uint64_t sequence;
    {
        std::lock_guard lock(mutex_);
        // Numbering, appending and trimming share one lock, so events_ holds consecutive numbers
        // ending at latest_; next_after computes its index from that.
        sequence = latest_ + 1;
        auto text = std::make_shared<const std::string>(frame(sequence, json));
        events_.push_back(std::move(text));
        if (events_.size() > history_) events_.pop_front();
        latest_ = sequence;
    }
    changed_.notify_all();
    return sequence;
}

std::uint64_t EventHub::latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

EventHub::Next EventHub::next_after(std::uint64_t after, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return closed_ || latest_ > after; })) {
        return Next{Next::Kind::timeout, 0, nullptr};
    }
    if (closed_) return Next{Next::Kind::closed, 0, nullptr};
    // With latest_ 100 and 64 events kept, the oldest is 37: after 36 yields events_[0], after 35
    // is lagged. The wait guarantees latest_ > after, so the index stays within the deque.
    const std::uint64_t oldest = latest_ - events_.size() + 1;
    if (after + 1 < oldest) return Next{Next::Kind::lagged, 0, nullptr};
    return Next{Next::Kind::event, after + 1, events_[after + 1 - oldest]};
}

void EventHub::close()
{
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace canlib::web
