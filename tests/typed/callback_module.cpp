// A separately built shared module of an "application" that includes the typed header, as a plugin
// would: it must see and change the very callback objects the library and the executable use.
#include "can1_typed.hpp"
#include "transceiver.hpp"

namespace {

// Hands out one frame to receive, so that the library's receive step runs from inside the module.
class OneFrameTransceiver : public canlib::Transceiver {
public:
    explicit OneFrameTransceiver(const can_frame& frame) : pending_(frame) {}

    bool read(can_frame& frame, int /*timeout_us*/) override
    {
        frame = pending_;
        return true;
    }

private:
    can_frame pending_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const void* module_ams_in_callback_address()
{
    return &canlib::callback::can1::ams_in;
}

__attribute__((visibility("default"))) bool module_ams_in_callback_is_set()
{
    return static_cast<bool>(canlib::callback::can1::ams_in);
}

// Assigns a callback that counts its calls in *calls and records the last lap number.
__attribute__((visibility("default"))) void module_set_ams_in_callback(int* calls, double* last_lap_number)
{
    canlib::callback::can1::ams_in = [calls, last_lap_number](can1_ams_in_t, canlib::frame::decoded::can1::ams_in_t decoded) {
        ++*calls;
        *last_lap_number = decoded.lap_number;
    };
}

__attribute__((visibility("default"))) void module_clear_ams_in_callback()
{
    canlib::callback::can1::ams_in = nullptr;
}

// Receives one ams_in frame with the given payload byte through the library; true when dispatched.
__attribute__((visibility("default"))) bool module_receive_ams_in(unsigned char payload)
{
    can_frame frame{};
    frame.can_id = CAN1_AMS_IN_FRAME_ID;
    frame.can_dlc = CAN1_AMS_IN_LENGTH;
    frame.data[0] = payload;
    OneFrameTransceiver transceiver(frame);
    return transceiver.receive(0);
}

}
