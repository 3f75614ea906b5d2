// Stand-in for the library's transceiver.hpp, declaring canlib::Transceiver with the fixture's
// transmit overloads, so that the fixture's generated transceiver pieces compile and link in a test.
#pragma once

#include <linux/can.h>

#include "fixture_typed.hpp"

namespace canlib {

class Transceiver {
public:
    Transceiver() = default;
    virtual ~Transceiver() = default;
    Transceiver(const Transceiver&) = delete;
    Transceiver& operator=(const Transceiver&) = delete;

#include "fixture_transmit_overloads.inc"

    const can_frame& last_frame() const { return frame_; }

protected:
    can_frame frame_{};
    int socket_ = -1;
};

}  // namespace canlib
