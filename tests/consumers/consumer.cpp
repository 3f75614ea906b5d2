// A program of another project using the installed library: pack, unpack and decode a message, and
// dispatch a frame to its callback through a derived read, without a bus. Exits 1 on any mismatch.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "can1.h"
#include "can1_typed.hpp"
#include "transceiver.hpp"

namespace {

// Takes one ams_status message through the codec in both directions, then through OneFrame, whose
// read() supplies the same payload to the inherited receive(), which has to reach the callback set
// in main(). The failure count sits at namespace scope because main() and the callback both report
// through expect(). That count alone decides the exit code, and a failed check does not stop the
// later ones.
int failures = 0;

void expect(bool condition, const char* what)
{
    if (!condition) {
        std::printf("consumer: FAILED: %s\n", what);
        ++failures;
    }
}

// ams_status mixes little-endian and big-endian signals.
const std::uint8_t ams_status_payload[8] = {0x81, 0x57, 0x0E, 0x80, 0x02, 0x98, 0x85, 0x00};

// Hands receive one ams_status frame, as a socket would.
class OneFrame : public canlib::Transceiver {
public:
    // Delivers on the first call and returns false from then on, so the first receive() dispatches
    // one frame and the second finds nothing. The frame is cleared before it is filled, so nothing
    // the caller left in it survives.
    bool read(can_frame& frame, int) override
    {
        if (delivered_) {
            return false;
        }
        delivered_ = true;
        frame = can_frame{};
        frame.can_id = CAN1_AMS_STATUS_FRAME_ID;
        frame.can_dlc = CAN1_AMS_STATUS_LENGTH;
        std::memcpy(frame.data, ams_status_payload, sizeof ams_status_payload);
        return true;
    }

private:
    bool delivered_ = false;
};

}  // namespace

int main()
{
    can1_ams_status_t raw;
    can1_ams_status_init(&raw);
    raw.ams_state = 1;
    raw.sdc_closed = 1;
    raw.soc = 87;
    raw.min_cell_volt = 3712;
    raw.max_cell_temp = 664;
    raw.ams_imd_state = 5;
    raw.ams_imd_ok = 1;
    std::uint8_t payload[8];
    expect(can1_ams_status_pack(payload, &raw, sizeof payload) == 8, "pack returns the length");
    expect(std::memcmp(payload, ams_status_payload, sizeof payload) == 0, "packed bytes");
    // Claims only 4 of the 8 bytes the message needs, which pack has to refuse.
    expect(can1_ams_status_pack(payload, &raw, 4) == -EINVAL, "pack into a short buffer fails");

    can1_ams_status_t unpacked;
    expect(can1_ams_status_unpack(&unpacked, ams_status_payload, 8) == 0, "unpack returns 0");
    const auto decoded = canlib::decode::can1::ams_status(unpacked);
    // Raw 3712 decodes to 3.712, which has no exact double, hence the tolerance; 41.5 and 87.0 are
    // exact in binary, so the next check can use ==.
    expect(std::fabs(decoded.min_cell_volt - 3.712) < 1e-9, "decoded min_cell_volt");
    expect(decoded.max_cell_temp == 41.5 && decoded.soc == 87.0, "decoded max_cell_temp and soc");
    expect(canlib::encode::can1::ams_status(decoded).max_cell_temp == 664, "encode back");

    int calls = 0;
    canlib::callback::can1::ams_status = [&calls](can1_ams_status_t frame_raw,
                                                  canlib::frame::decoded::can1::ams_status_t frame_decoded) {
        ++calls;
        expect(frame_raw.min_cell_volt == 3712 && frame_decoded.max_cell_temp == 41.5, "callback records");
    };
    OneFrame transceiver;
    expect(transceiver.receive(1000), "receive dispatches the frame");
    expect(calls == 1, "callback called once");
    expect(!transceiver.receive(1000), "nothing more to receive");
    // The callback lives outside main() and holds a reference to calls, so it is cleared before
    // calls goes out of scope.
    canlib::callback::can1::ams_status = nullptr;

    if (failures == 0) {
        std::printf("consumer: packed, decoded and dispatched ams_status\n");
    }
    return failures == 0 ? 0 : 1;
}
