// canlib::ChannelsWait: one wait on several channels, for event loops that serve more than one interface.
#pragma once

#include <poll.h>

#include <vector>

#include "channel.hpp"

namespace canlib {

// Made once for its channels (the poll set is allocated here, never in wait), so that a loop over
// several interfaces can sleep until one of them has something and then call receive_batch(0) on
// each. The channels must outlive it; they may close, reopen or rebind in between (their descriptors
// are read at every wait).
class CANLIB_CHANNEL_EXPORT ChannelsWait {
public:
    explicit ChannelsWait(std::vector<const Channel*> channels);

    // Until one of the channels has something for receive or receive_batch (queued frames, an error,
    // news of its link), at most timeout_us microseconds (negative: no limit). True when one has;
    // false on time-out or when a signal interrupted the wait (the caller looks at its stop request).
    // A channel whose interface is away and that has no link_handle() is looked at again within
    // 100 ms, as its receive needs to be called then to notice the interface's return.
    bool wait(int timeout_us);

private:
    std::vector<const Channel*> channels_;
    std::vector<pollfd> descriptors_;  // each channel's socket, then its link socket where it has one
};

}  // namespace canlib
