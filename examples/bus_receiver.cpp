// Receives can1 messages on a CAN interface and prints them, decoded, from their callbacks.
// Usage: bus_receiver INTERFACE [MESSAGES [SECONDS]]: stops after MESSAGES frames (default 5) or
// SECONDS without a frame (default 5). Prints "ready" once it listens.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "can1_typed.hpp"
#include "transceiver.hpp"

// Installs one callback per message before the bus is opened, then loops on receive, which runs
// the callback matching a frame. Two counters end the loop, and the exit status tells a calling
// script how: 0 when the wanted count was reached, 1 when it was not, 2 when no interface was
// given.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INTERFACE [MESSAGES [SECONDS]]\n", argv[0]);
        return 2;
    }
    // atoi yields 0 for text that is not a number, so MESSAGES given as "abc" makes wanted 0: the
    // loop never runs and the status is 0.
    const int wanted = argc > 2 ? std::atoi(argv[2]) : 5;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 5;

    namespace callback = canlib::callback::can1;
    namespace decoded = canlib::frame::decoded::can1;
    callback::inverter_velocity = [](can1_inverter_velocity_t, decoded::inverter_velocity_t m) {
        std::printf("inverter_velocity: inverter_1_velocity=%g inverter_2_velocity=%g\n", m.inverter_1_velocity,
                    m.inverter_2_velocity);
    };
    callback::ams_status = [](can1_ams_status_t, decoded::ams_status_t m) {
        std::printf("ams_status: ams_state=%g sdc_closed=%g soc=%g min_cell_volt=%g max_cell_temp=%g\n", m.ams_state,
                    m.sdc_closed, m.soc, m.min_cell_volt, m.max_cell_temp);
    };
    callback::stw_param_set = [](can1_stw_param_set_t, decoded::stw_param_set_t m) {
        std::printf("stw_param_set: stw_param_set=%g stw_param_plim=%g\n", m.stw_param_set, m.stw_param_plim);
    };
    callback::vxcu_wheelspeed = [](can1_vxcu_wheelspeed_t, decoded::vxcu_wheelspeed_t m) {
        std::printf("vxcu_wheelspeed: fl=%g fr=%g rl=%g rr=%g distance=%g\n", m.vxcu_wheelspeed_fl,
                    m.vxcu_wheelspeed_fr, m.vxcu_wheelspeed_rl, m.vxcu_wheelspeed_rr, m.vxcu_distance_session);
    };
    callback::override_powermap = [](can1_override_powermap_t raw, decoded::override_powermap_t m) {
        std::printf("override_powermap: laptopp_power_map=%g laptop_tc_mumax=%g (raw %u)\n", m.laptopp_power_map,
                    m.laptop_tc_mumax, static_cast<unsigned>(raw.laptop_tc_mumax));
    };

    // Pass every standard-format frame; receive ignores what is not in the database.
    canlib::Transceiver bus(argv[1], {can_filter{0, CAN_EFF_FLAG}});
    // Must follow the constructor, so that a script waiting for this line starts its sender only
    // once the bus is open. The flush matters because stdout is block-buffered when piped.
    std::printf("ready\n");
    std::fflush(stdout);

    int received = 0;
    int idle_seconds = 0;
    while (received < wanted && idle_seconds < seconds) {
        // Each false return counts as one idle second and a true one starts the count again: with
        // SECONDS 5, four silent waits and then a frame still leave five more to go.
        if (bus.receive(1000000)) {
            ++received;
            idle_seconds = 0;
            std::fflush(stdout);
        } else {
            ++idle_seconds;
        }
    }
    std::printf("received %d of %d messages\n", received, wanted);
    return received == wanted ? 0 : 1;
}
