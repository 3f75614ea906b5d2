// Transceivers that run the library's receive and transmit code without a CAN bus.
#pragma once

#include <fcntl.h>
#include <linux/can.h>
#include <unistd.h>

#include "transceiver.hpp"

namespace canlib::bench {

// Its read hands out one prepared frame on every call, so receive runs dispatch, unpack, decode and
// the callback on it; the socket is never touched.
class PreparedFrameTransceiver : public Transceiver {
public:
    explicit PreparedFrameTransceiver(const can_frame& frame) : prepared_(frame) {}

    bool read(can_frame& frame, int /*timeout_us*/) override
    {
        frame = prepared_;
        return true;
    }

private:
    can_frame prepared_;
};

// Writes its frames to /dev/null. A transceiver without a socket fails every write with EBADF and
// prints two diagnostics per transmit, which would cost more than the rest of the path together and
// flood the output; a descriptor of its own that accepts every write keeps the whole transmit
// (virtual call, clear, encode, pack, write) and leaves only the bare cost of a write system call,
// which baseline/write measures on its own.
class DevNullTransceiver : public Transceiver {
public:
    DevNullTransceiver() { socket_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC); }
    ~DevNullTransceiver()
    {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    DevNullTransceiver(const DevNullTransceiver&) = delete;
    DevNullTransceiver& operator=(const DevNullTransceiver&) = delete;

    bool is_open() const { return socket_ >= 0; }
    int descriptor() const { return socket_; }
    const can_frame& last_frame() const { return frame_; }
};

}  // namespace canlib::bench
