/* A C99 program on the codec alone: pack and unpack a message with big-endian signals. */
#include <stdio.h>
#include <string.h>

#include "can1.h"

/* Packs known field values and compares the bytes with a fixed payload, then unpacks that payload
   and compares fields, stopping with exit code 1 at the first mismatch. */
int main(void)
{
    static const uint8_t expected[8] = {0x81, 0x57, 0x0E, 0x80, 0x02, 0x98, 0x85, 0x00};
    can1_ams_status_t raw;
    can1_ams_status_t unpacked;
    uint8_t payload[8];

    can1_ams_status_init(&raw);
    raw.ams_state = 1;
    raw.sdc_closed = 1;
    raw.soc = 87;
    raw.min_cell_volt = 3712;
    raw.max_cell_temp = 664;
    raw.ams_imd_state = 5;
    raw.ams_imd_ok = 1;
    /* The return value is tested first, so memcmp reads payload only after pack has reported all 8
       bytes written. */
    if (can1_ams_status_pack(payload, &raw, sizeof payload) != 8 || memcmp(payload, expected, 8) != 0) {
        printf("codec_consumer: FAILED: packed bytes\n");
        return 1;
    }
    if (can1_ams_status_unpack(&unpacked, expected, 8) != 0 || unpacked.min_cell_volt != 3712 ||
        unpacked.max_cell_temp != 664 || unpacked.ams_imd_state != 5) {
        printf("codec_consumer: FAILED: unpacked fields\n");
        return 1;
    }
    printf("codec_consumer: packed and unpacked ams_status\n");
    return 0;
}
