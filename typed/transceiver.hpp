// canlib::Transceiver: one raw SocketCAN socket that sends can1 messages from decoded records and
// hands each received frame, unpacked and decoded, to the callback of its message.
#pragma once

#include <linux/can.h>

#include <string>
#include <vector>

#include "can1_typed.hpp"

namespace canlib {

// Failures are reported by printing, never returned or thrown: fixed texts on standard output with
// printf and no line end, some after a perror line on standard error. Applications and their log
// readers match these texts as they are, so they are part of the contract: keep every text byte for
// byte, spelling included ("Cant Init CAN Socket"), and add no line end.
class CANLIB_EXPORT Transceiver {
public:
    // Holds no socket: transmits fail at the write, read and receive time out.
    Transceiver();
    // Opens a raw CAN socket on the named interface with the given receive filters (an empty list
    // receives nothing). Failures are printed, not thrown; the object is then unbound.
    Transceiver(std::string interface_name, std::vector<can_filter> filters);
    // Not virtual and releases nothing: the socket stays open until the process ends.
    ~Transceiver();

    Transceiver(const Transceiver&) = default;
    Transceiver& operator=(const Transceiver&) = default;

    // One transmit overload per can1 message, in catalogue order (their order is the order of the
    // table of virtual operations, which derived classes and callers compiled elsewhere rely on).
#include "can1_transmit_overloads.inc"

    // Waits up to timeout_us microseconds for one frame and dispatches it. True when it belonged
    // to a can1 message (whether or not its callback was set).
    // A frame shorter than its message is dispatched too, and receive returns true: the fields it
    // does not carry reach the callback as 0 in both records, which cannot be told from a real 0
    // (likewise the multiplexed signals the multiplexer does not select). Where that matters,
    // receive with canlib::Channel (channel.hpp), whose handler sees the frame's length.
    virtual bool receive(int timeout_us);
    // Waits up to timeout_us microseconds and reads one whole frame; 0 polls, negative fails at once.
    virtual bool read(can_frame& frame, int timeout_us);

protected:
    can_frame frame_;  // the outgoing frame, rebuilt by every transmit
    int socket_;       // negative when there is no socket
};

}  // namespace canlib
