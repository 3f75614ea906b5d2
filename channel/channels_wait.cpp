// One wait on several channels: their sockets and link sockets in one poll.
#include "channels_wait.hpp"

#include <utility>

#include "waiting.hpp"

namespace canlib {

namespace {

// How often a channel without link notifications must be asked whether its interface came back.
constexpr int kLookAgainMs = 100;

}  // namespace

ChannelsWait::ChannelsWait(std::vector<const Channel*> channels) : channels_(std::move(channels))
{
    descriptors_.resize(channels_.size() * 2);
}

bool ChannelsWait::wait(int timeout_us)
{
    std::size_t count = 0;
    bool look_again = false;
    for (const Channel* channel : channels_) {
        // A closed channel's -1 is ignored by poll.
        descriptors_[count++] = pollfd{channel->native_handle(), POLLIN, 0};
        if (channel->link_handle() >= 0) {
            descriptors_[count++] = pollfd{channel->link_handle(), POLLIN, 0};
        } else if (channel->interface_state() != channel::InterfaceState::up) {
            look_again = true;
        }
    }
    int wait_ms = channel::detail::milliseconds_until(channel::detail::deadline_after(timeout_us),
                                                      channel::detail::Clock::now());
    if (look_again && (wait_ms < 0 || wait_ms > kLookAgainMs)) wait_ms = kLookAgainMs;
    return ::poll(descriptors_.data(), count, wait_ms) > 0;
}

}  // namespace canlib
