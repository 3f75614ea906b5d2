// Fuzz target for the receive step: arbitrary whole frames (any identifier word and flags, any
// length byte, any payload and reserved bytes) handed to receive through a derived read.
#include <linux/can.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "can1_reflection.hpp"
#include "can1_typed.hpp"
#include "transceiver.hpp"
#include "fuzz_check.hpp"
#include "can1_message_of.hpp"

namespace reflection = canlib::reflection;
namespace callback = canlib::callback::can1;
namespace decoded = canlib::frame::decoded::can1;

namespace {

// Reads whole frame records from the fuzzer's input, 16 bytes each, until it runs out.
class InputTransceiver : public canlib::Transceiver {
public:
    InputTransceiver(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool read(can_frame& frame, int) override
    {
        if (size_ < sizeof frame) {
            return false;
        }
        std::memcpy(&frame, data_, sizeof frame);
        data_ += sizeof frame;
        size_ -= sizeof frame;
        last = frame;
        return true;
    }

    can_frame last{};

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The raw record receive must hand over: cleared, then unpacked with the frame's length byte as
// the size (so a short frame leaves every field 0).
template <typename Raw>
void check_raw(const char* name, const Raw& raw, const can_frame& frame)
{
    const reflection::MessageInfo* message = nullptr;
    for (const reflection::MessageInfo& candidate : reflection::can1::messages) {
        if (std::strcmp(candidate.name, name) == 0) {
            message = &candidate;
        }
    }
    FUZZ_CHECK(message != nullptr && message->frame_id == frame.can_id);
    Raw expected;
    FUZZ_CHECK(message->init(&expected) == 0);
    message->unpack(&expected, frame.data, frame.can_dlc);
    for (std::size_t i = 0; i < message->signal_count; ++i) {
        FUZZ_CHECK(message->signals[i].get(&raw) == message->signals[i].get(&expected));
        if (frame.can_dlc < message->length) {
            FUZZ_CHECK(message->signals[i].get(&raw) == 0);
        }
    }
}

const InputTransceiver* current = nullptr;  // the transceiver of the running input, for the listeners
int calls = 0;

void listen()
{
    // Listeners on an 8-byte message, the multiplexed one and a 1-byte one.
    callback::inverter_velocity = [](can1_inverter_velocity_t raw, decoded::inverter_velocity_t value) {
        ++calls;
        FUZZ_CHECK(value.inverter_1_velocity == can1_inverter_velocity_inverter_1_velocity_decode(raw.inverter_1_velocity));
        check_raw("inverter_velocity", raw, current->last);
    };
    callback::stw_param_set = [](can1_stw_param_set_t raw, decoded::stw_param_set_t value) {
        ++calls;
        FUZZ_CHECK(value.stw_param_set == can1_stw_param_set_stw_param_set_decode(raw.stw_param_set));
        check_raw("stw_param_set", raw, current->last);
    };
    callback::ams_in = [](can1_ams_in_t raw, decoded::ams_in_t) {
        ++calls;
        check_raw("ams_in", raw, current->last);
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool listening = (listen(), true);
    static_cast<void>(listening);
    InputTransceiver transceiver(data, size);
    current = &transceiver;
    for (std::size_t frames = size / sizeof(can_frame); frames > 0; --frames) {
        calls = 0;
        const bool dispatched = transceiver.receive(0);
        // True exactly for a catalogue identifier with no flag bit set, whatever the length byte.
        const reflection::MessageInfo* message = message_of(transceiver.last.can_id);
        FUZZ_CHECK(dispatched == (message != nullptr));
        const bool listened = message != nullptr && (std::strcmp(message->name, "inverter_velocity") == 0 ||
                                                     std::strcmp(message->name, "stw_param_set") == 0 ||
                                                     std::strcmp(message->name, "ams_in") == 0);
        FUZZ_CHECK(calls == (listened ? 1 : 0));
    }
    // With the input used up read fails and so does receive.
    FUZZ_CHECK(!transceiver.receive(0));
    current = nullptr;
    return 0;
}
