// The controller's line for monitor, record and the live page, from canlib::link.
#include "controller_view.hpp"

#include <fmt/format.h>

namespace canlib::web {

// Builds the line by appending parts in a fixed order. Parts the driver did not report are left
// out or worded ("no bitrate set"), so a 0 is not mistaken for a reading.
std::string describe_controller(const canlib::link::LinkInfo& info)
{
    namespace link = canlib::link;
    if (!info.has_controller) {
        return fmt::format("none ({}: no bitrate, state or error counters)", info.kind[0] != '\0' ? info.kind : "virtual");
    }
    std::string text = link::to_string(info.state);
    if (info.counters_known) {
        text += fmt::format(", tx errors {}, rx errors {}", info.tx_errors, info.rx_errors);
    }
    text += info.bitrate != 0 ? ", " + link::format_bitrate(info.bitrate) : std::string(", no bitrate set");
    if ((info.control_modes & CAN_CTRLMODE_FD) != 0) {
        text += info.data_bitrate != 0 ? ", FD " + link::format_bitrate(info.data_bitrate) : std::string(", FD");
    }
    if (info.listen_only()) {
        text += ", listen-only";
    }
    text += info.restart_ms != 0 ? fmt::format(", restart {} ms", info.restart_ms) : std::string(", no restart");
    return text;
}

bool ControllerView::refresh(std::chrono::steady_clock::time_point now, bool now_please)
{
    if (now < next_read_ && !now_please) {
        return false;
    }
    // Counted from this read, forced or not, and set before it, so a failing read is not repeated
    // at once either.
    next_read_ = now + std::chrono::seconds(1);
    canlib::link::LinkInfo info;
    const auto status = channel_.controller(info);
    // A failed read becomes a line too, so losing or regaining the controller counts as a change
    // for the comparison below.
    std::string text = status ? describe_controller(info) : "unknown (" + status.reason() + ")";
    if (text == text_) {
        return false;
    }
    text_ = std::move(text);
    return true;
}

}  // namespace canlib::web
