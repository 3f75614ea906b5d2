// The bus status as told by error frames: controller state, restart, error counters.
#include <linux/can/error.h>

#include "channel_state.hpp"

namespace canlib::channel {

// All three conditions are needed, because data[1] holds controller status only when the
// CAN_ERR_CRTL class is set.
bool detail::is_controller_overflow(const ReceivedFrame& frame) noexcept
{
    const canid_t word = frame.frame.can_id;
    return (word & CAN_ERR_FLAG) != 0 && (word & CAN_ERR_CRTL) != 0 &&
           (frame.frame.data[1] & (CAN_ERR_CRTL_RX_OVERFLOW | CAN_ERR_CRTL_TX_OVERFLOW)) != 0;
}

BusStatus next_bus_status(const BusStatus& before, const ReceivedFrame& error_frame) noexcept
{
    const can_frame& frame = error_frame.frame;
    const canid_t classes = frame.can_id & CAN_ERR_MASK;
    // Starting from a copy carries over whatever this frame says nothing about, while restarted,
    // error_classes and time describe this frame alone.
    BusStatus after = before;
    after.restarted = false;
    after.error_classes = classes;
    after.time = error_frame.time;
    if ((classes & CAN_ERR_CRTL) != 0) {
        const std::uint8_t controller = frame.data[1];
        // The worse state wins: a receiver at passive with a transmitter at warning gives
        // error_passive.
        if ((controller & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) != 0) {
            after.state = BusState::error_passive;
        } else if ((controller & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) != 0) {
            after.state = BusState::error_warning;
        } else if ((controller & CAN_ERR_CRTL_ACTIVE) != 0) {
            after.state = BusState::error_active;
        }
    }
    // Tested after the controller byte so that bus-off overrides it; a restart in turn overrides
    // both.
    if ((classes & CAN_ERR_BUSOFF) != 0) {
        after.state = BusState::bus_off;
    }
    if ((classes & CAN_ERR_RESTARTED) != 0) {
        after.state = BusState::error_active;
        after.restarted = true;
    }
    if (detail::is_controller_overflow(error_frame)) {
        ++after.controller_overflows;
    }
    // Without this class bytes 6 and 7 are not read as counters, and the earlier values stay.
    if ((classes & CAN_ERR_CNT) != 0) {
        after.counters_known = true;
        after.tx_errors = frame.data[6];
        after.rx_errors = frame.data[7];
    }
    return after;
}

}  // namespace canlib::channel
