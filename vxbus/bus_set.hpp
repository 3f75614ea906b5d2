// Receiving from several CAN interfaces at once: the names given, or "any" for every CAN interface
// the kernel has when the subcommand starts.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "channel.hpp"
#include "channels_wait.hpp"
#include "databases_by_interface.hpp"

namespace vxbus {

// Longest wait for frames before a live command looks at its keys, its clock and its signals again.
inline constexpr int kFrameWaitUs = 100'000;

class BusSet {
public:
    struct Member {
        std::string name;
        canlib::Channel channel;
    };

    // Opens a channel on each interface ("any" expands to all); false with the reason on standard
    // error as "vxbus COMMAND: ..." when one fails or none is there.
    bool open(const std::vector<std::string>& names, const canlib::Channel::Options& options, const char* command);
    // The same with each interface's own options, by its name.
    using OptionsOf = std::function<canlib::Channel::Options(const std::string& name)>;
    bool open(const std::vector<std::string>& names, const OptionsOf& options_of, const char* command);

    std::size_t size() const noexcept { return members_.size(); }
    Member& operator[](std::size_t index) { return members_[index]; }
    const Member& operator[](std::size_t index) const { return members_[index]; }
    // "vcan0" or "vcan0, vcan1"
    std::string names() const;

    // Takes what each interface has queued, waiting up to wait_us for the first frame, and hands
    // every frame to take(index, received frame); dropped(index, count) hears of the kernel's drops
    // and failed(index, status) of receive failures other than the interface going away (reported
    // through the channel's on_interface). Each batch is dispatched to the channel's handlers.
    template <typename Take, typename Dropped, typename Failed>
    void receive_all(int wait_us, Take&& take, Dropped&& dropped, Failed&& failed)
    {
        const bool one = members_.size() == 1;
        if (!one) {
            wait(wait_us);
        }
        for (std::size_t i = 0; i < members_.size(); ++i) {
            auto& channel = members_[i].channel;
            const auto result = channel.receive_batch(one ? wait_us : 0);
            if (result.dropped > 0) {
                dropped(i, result.dropped);
            }
            for (std::size_t f = 0; f < result.count; ++f) {
                take(i, result.frames[f]);
            }
            channel.dispatch(result.frames, result.count);
            if (!result.status && result.status.operation() != canlib::channel::Operation::interface) {
                failed(i, result.status);
            }
        }
    }

private:
    // Until a member has frames queued (or a failure or link news to tell), at most wait_us microseconds.
    void wait(int wait_us);

    std::deque<Member> members_;  // a deque: channels never move
    std::optional<canlib::ChannelsWait> waiter_;  // made at the first wait, over every member
};

// The options of each interface: `base`, and with --only the kernel filters that pass the chosen
// messages of its own database (none, when its database has none of them).
BusSet::OptionsOf only_options(const DatabasesByInterface& databases, const ChosenMessages& only,
                               const canlib::Channel::Options& base);

}  // namespace vxbus
