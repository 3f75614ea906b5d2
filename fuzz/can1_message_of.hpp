// The can1 message a frame's identifier word names, for the fuzz targets that check handlers.
#pragma once

#include <linux/can.h>

#include "can1_reflection.hpp"

// The message whose frame_id is the whole word (flags included), or nullptr: an error frame, a
// remote request or an identifier outside the database names none.
inline const canlib::reflection::MessageInfo* message_of(canid_t word)
{
    for (const canlib::reflection::MessageInfo& message : canlib::reflection::can1::messages) {
        if (message.frame_id == word) {
            return &message;
        }
    }
    return nullptr;
}
