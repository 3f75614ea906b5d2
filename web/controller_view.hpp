// The controller as its driver tells it (rtnetlink), in one line for monitor, record and the live
// page, re-read at most once a second so that a live view follows its state and error counters.
#pragma once

#include <chrono>
#include <string>

#include "channel.hpp"

namespace canlib::web {

// "error-active, tx errors 0, rx errors 0, 500k, FD 2M, restart 100 ms"; "none (vcan: ...)".
std::string describe_controller(const canlib::link::LinkInfo& info);

class ControllerView {
public:
    explicit ControllerView(const canlib::Channel& channel) : channel_(channel) {}
    // Reads the controller when a second has passed since the last read, or at once with `now_please`
    // (the channel told of a bus-status or interface change); true when the line changed.
    bool refresh(std::chrono::steady_clock::time_point now, bool now_please = false);
    // The line, or why there is none ("unknown: ..."), never an assumed state.
    const std::string& text() const noexcept { return text_; }

private:
    const canlib::Channel& channel_;
    std::string text_ = "unknown";
    std::chrono::steady_clock::time_point next_read_{};
};

}  // namespace canlib::web
