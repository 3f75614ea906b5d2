// vxbus.Frame: one CAN frame with its time stamp, as read from a log or received from the bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bindings.hpp"

namespace vxbus {

struct Frame {
    std::optional<double> timestamp;  // seconds since the epoch (kernel or log time), None if unknown
    std::string interface;
    std::uint32_t frame_id = 0;       // without flag bits
    bool is_extended_id = false;
    bool is_remote_frame = false;
    bool is_error_frame = false;
    bool is_fd = false;
    bool bitrate_switch = false;        // CAN FD: the data phase ran at the data bit rate (BRS)
    bool error_state_indicator = false; // CAN FD: the sender was error-passive (ESI)
    unsigned dlc = 0;                 // payload bytes (requested bytes for a remote frame)
    std::string data;
    std::uint64_t line = 0;           // line of the log, 0 for a frame from the bus
    const Database* database = nullptr;  // whose messages it carries; nullptr: can1
};

inline const Database& database_of(const Frame& frame)
{
    return frame.database != nullptr ? *frame.database : default_database();
}

// The message of the frame's database that a data frame carries; nullptr for none, and for remote
// and error frames.
inline const MessageInfo* message_of(const Frame& frame)
{
    if (frame.is_error_frame || frame.is_remote_frame) {
        return nullptr;
    }
    return database_of(frame).message_of_frame(frame.frame_id, frame.is_extended_id, frame.is_fd);
}

// (message name, values) of a data frame of a message of the frame's database; FrameError for anything else.
py::tuple decode_frame(const Frame& frame, bool raw);

void register_frame(py::module_& module);

}  // namespace vxbus
