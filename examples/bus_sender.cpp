// Sends a handful of can1 messages, built from decoded records, on a CAN interface.
// Usage: bus_sender INTERFACE
#include <cstdio>

#include "can1_typed.hpp"
#include "transceiver.hpp"

// Fills one decoded record per message with physical values and passes it to transmit. The
// record's type decides which message goes out, so no identifier, scaling or byte layout appears
// here.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INTERFACE\n", argv[0]);
        return 2;
    }
    namespace decoded = canlib::frame::decoded::can1;
    canlib::Transceiver bus(argv[1], {});  // sends only: an empty filter list receives nothing

    decoded::inverter_velocity_t velocity;
    velocity.inverter_1_velocity = 1.5;
    velocity.inverter_2_velocity = -2.5;
    bus.transmit(velocity);

    decoded::ams_status_t status;
    status.ams_state = 1;
    status.sdc_closed = 1;
    status.soc = 87;
    status.min_cell_volt = 3.456;
    status.max_cell_temp = 35.0;
    bus.transmit(status);

    // stw_param_set is the multiplexer: the value 2 selects stw_param_plim for the frame, so the
    // two fields have to be set as a pair.
    decoded::stw_param_set_t parameter;
    parameter.stw_param_set = 2;
    parameter.stw_param_plim = 80000;
    bus.transmit(parameter);

    // The negative speeds on fl and rl exercise the sign handling of these fields.
    decoded::vxcu_wheelspeed_t wheels;
    wheels.vxcu_wheelspeed_fl = -0.05;
    wheels.vxcu_wheelspeed_fr = 12.5;
    wheels.vxcu_wheelspeed_rl = -102.4;
    wheels.vxcu_wheelspeed_rr = 5.0;
    wheels.vxcu_distance_session = 500;
    bus.transmit(wheels);

    decoded::override_powermap_t powermap;
    powermap.laptopp_power_map = 5;
    powermap.laptop_tc_mumax = 1.5;
    bus.transmit(powermap);

    std::printf("sent 5 messages on %s\n", argv[1]);
    return 0;
}
