/* A short tour of the flat C codec: pack a few messages, print their payload bytes, unpack them
 * again and decode the signals into physical values. Plain C99, as ECU firmware would use it. */
#include <stdio.h>

#include "can1.h"

/* Walks four messages through the same round trip: init a raw record, set its fields, pack it into
   a shared payload buffer, print the bytes, unpack them and decode the fields for display. The
   length that pack returns drives both the hex dump and the unpack, so each block has to pack
   before it does either. */
static void print_bytes(const char *name, unsigned frame_id, const uint8_t *bytes, int length)
{
    int i;
    printf("%-18s id 0x%03x  [%d] ", name, frame_id, length);
    for (i = 0; i < length; ++i) {
        printf(" %02X", bytes[i]);
    }
    printf("\n");
}

int main(void)
{
    /* Eight bytes is the most a classic CAN frame carries, so pack has room for each message here
       and returns its length, not the negative error it gives for a short buffer. */
    uint8_t payload[8];
    int length;

    {
        can1_inverter_velocity_t raw;
        /* Clears every field, so that a signal not set below is packed as 0 and not as stack
           garbage. */
        can1_inverter_velocity_init(&raw);
        /* Encode removes the offset, divides by the scale and truncates toward zero, giving the
           integer that travels in the frame. */
        raw.inverter_1_velocity = can1_inverter_velocity_inverter_1_velocity_encode(1.5);
        raw.inverter_2_velocity = can1_inverter_velocity_inverter_2_velocity_encode(-2.5);
        length = can1_inverter_velocity_pack(payload, &raw, sizeof payload);
        print_bytes("inverter_velocity", CAN1_INVERTER_VELOCITY_FRAME_ID, payload, length);

        /* Unpacking into the same record is enough here: no signal is multiplexed, so each field
           is overwritten from the payload. */
        can1_inverter_velocity_unpack(&raw, payload, (size_t)length);
        printf("    inverter_1_velocity = %g, inverter_2_velocity = %g\n",
               can1_inverter_velocity_inverter_1_velocity_decode(raw.inverter_1_velocity),
               can1_inverter_velocity_inverter_2_velocity_decode(raw.inverter_2_velocity));
    }
    {
        /* Big-endian cell voltage and temperature beside little-endian flags. */
        can1_ams_status_t raw;
        can1_ams_status_init(&raw);
        raw.ams_state = 1;
        raw.sdc_closed = 1;
        raw.soc = 87;
        /* Since encode truncates, a value that is not a whole number of steps may decode to
           slightly less than 3.456. */
        raw.min_cell_volt = can1_ams_status_min_cell_volt_encode(3.456);
        raw.max_cell_temp = can1_ams_status_max_cell_temp_encode(35.0);
        raw.ams_imd_state = 5;
        raw.ams_imd_ok = 1;
        length = can1_ams_status_pack(payload, &raw, sizeof payload);
        print_bytes("ams_status", CAN1_AMS_STATUS_FRAME_ID, payload, length);

        can1_ams_status_unpack(&raw, payload, (size_t)length);
        /* The range check takes the raw field, not the decoded value. */
        printf("    soc = %g (in range: %s), min_cell_volt = %g, max_cell_temp = %g\n",
               can1_ams_status_soc_decode(raw.soc), can1_ams_status_soc_is_in_range(raw.soc) ? "yes" : "no",
               can1_ams_status_min_cell_volt_decode(raw.min_cell_volt),
               can1_ams_status_max_cell_temp_decode(raw.max_cell_temp));
    }
    {
        /* Multiplexed: the multiplexer 2 puts only stw_param_plim into the frame. */
        can1_stw_param_set_t raw;
        can1_stw_param_set_init(&raw);
        raw.stw_param_set = 2;
        raw.stw_param_plim = 80000;
        raw.stw_param_tlim = 1; /* not selected: not sent */
        length = can1_stw_param_set_pack(payload, &raw, sizeof payload);
        print_bytes("stw_param_set", CAN1_STW_PARAM_SET_FRAME_ID, payload, length);

        /* Unpack leaves the fields of unselected multiplexed signals alone. Without this second
           init, stw_param_tlim would still hold the 1 set above and look as if it had been
           received; with it, the field holds raw 0. */
        can1_stw_param_set_init(&raw);
        can1_stw_param_set_unpack(&raw, payload, (size_t)length);
        printf("    stw_param_set = %g, stw_param_plim = %g, stw_param_tlim = %g\n",
               can1_stw_param_set_stw_param_set_decode(raw.stw_param_set),
               can1_stw_param_set_stw_param_plim_decode(raw.stw_param_plim),
               can1_stw_param_set_stw_param_tlim_decode(raw.stw_param_tlim));
    }
    {
        /* Signed 12-bit wheel speeds, sign-extended on unpack. */
        can1_vxcu_wheelspeed_t raw;
        can1_vxcu_wheelspeed_init(&raw);
        /* -1 travels as 0xFFF; unpack finds the top bit set and takes 4095 - 4096 = -1. The next
           two values are the limits of 12 signed bits, 0x7FF and 0x800; a raw 2048 would come back
           as -2048. */
        raw.vxcu_wheelspeed_fl = -1;
        raw.vxcu_wheelspeed_fr = 2047;
        raw.vxcu_wheelspeed_rl = -2048;
        raw.vxcu_wheelspeed_rr = 100;
        raw.vxcu_distance_session = 500;
        length = can1_vxcu_wheelspeed_pack(payload, &raw, sizeof payload);
        print_bytes("vxcu_wheelspeed", CAN1_VXCU_WHEELSPEED_FRAME_ID, payload, length);

        can1_vxcu_wheelspeed_unpack(&raw, payload, (size_t)length);
        printf("    fl = %g, fr = %g, rl = %g, rr = %g, distance = %g\n",
               can1_vxcu_wheelspeed_vxcu_wheelspeed_fl_decode(raw.vxcu_wheelspeed_fl),
               can1_vxcu_wheelspeed_vxcu_wheelspeed_fr_decode(raw.vxcu_wheelspeed_fr),
               can1_vxcu_wheelspeed_vxcu_wheelspeed_rl_decode(raw.vxcu_wheelspeed_rl),
               can1_vxcu_wheelspeed_vxcu_wheelspeed_rr_decode(raw.vxcu_wheelspeed_rr),
               can1_vxcu_wheelspeed_vxcu_distance_session_decode(raw.vxcu_distance_session));
    }
    return 0;
}
