// A transceiver whose frames come from a script instead of a socket, so that receive runs its
// dispatch, unpack, decode and callback steps without a bus.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "transceiver.hpp"

class ScriptedTransceiver : public canlib::Transceiver {
public:
    void queue(canid_t id, std::vector<std::uint8_t> payload)
    {
        can_frame frame{};
        frame.can_id = id;
        frame.can_dlc = static_cast<std::uint8_t>(payload.size());
        std::memcpy(frame.data, payload.data(), payload.size() < sizeof frame.data ? payload.size() : sizeof frame.data);
        frames_.push_back(frame);
    }

    // Hands out the next scripted frame and notes the time-out it was asked for.
    bool read(can_frame& frame, int timeout_us) override
    {
        timeouts.push_back(timeout_us);
        if (frames_.empty()) {
            return false;
        }
        frame = frames_.front();
        frames_.pop_front();
        return true;
    }

    std::vector<int> timeouts;

private:
    std::deque<can_frame> frames_;
};
