"""Writes a candump log of a short drive, with the physical values each frame carries, for the live
page's tests. The payloads are packed here by hand from the database's layouts, independently of the
project's codec, so the page's decoded values can be checked against them."""

import math


def _pack_intel(fields, length):
    """fields: (start bit, bit length, raw value) of little-endian signals."""
    word = 0
    for start, bits, raw in fields:
        word |= (raw & ((1 << bits) - 1)) << start
    return word.to_bytes(8, "little")[:length]


def _put_motorola(payload, msb_start, bits, raw):
    """A big-endian signal whose most significant bit is msb_start (DBC numbering)."""
    raw &= (1 << bits) - 1
    bit = msb_start
    for i in range(bits - 1, -1, -1):
        if raw >> i & 1:
            payload[bit // 8] |= 1 << (bit % 8)
        # Next lower bit: one to the right in the byte, or the top of the next byte.
        bit = bit - 1 if bit % 8 else bit + 15
    return payload


def _messages(t, step):
    """(id, payload, {signal: physical}) of the messages sent at time t (step counts 10 ms ticks)."""
    out = []
    if step % 2 == 0:  # 50 Hz
        v1 = round(60000 * math.sin(t / 3))  # raw, 0.001 per step
        v2 = round(58000 * math.sin(t / 3 + 0.2))
        out.append((0x776, _pack_intel([(0, 32, v1), (32, 32, v2)], 8),
                    {"inverter_1_velocity": v1 * 0.001, "inverter_2_velocity": v2 * 0.001}))
        speeds = [round(400 * (1 + math.sin(t / 3 + k * 0.05))) for k in range(4)]  # 0.05 per step
        out.append((0x104, _pack_intel([(0, 12, speeds[0]), (12, 12, speeds[1]), (24, 12, speeds[2]),
                                        (36, 12, speeds[3]), (48, 16, step // 2)], 8),
                    {"vxcu_wheelspeed_fl": speeds[0] * 0.05, "vxcu_wheelspeed_fr": speeds[1] * 0.05,
                     "vxcu_wheelspeed_rl": speeds[2] * 0.05, "vxcu_wheelspeed_rr": speeds[3] * 0.05,
                     "vxcu_distance_session": step // 2}))
    # 100 Hz
    ax = round(256 * 1.2 * math.sin(t))
    ay = round(256 * 0.8 * math.cos(t / 2))
    out.append((0x711, _pack_intel([(0, 16, ax), (16, 16, ay), (32, 16, 2511)], 6),
                {"x_sens_acc_x": ax / 256, "x_sens_acc_y": ay / 256, "x_sens_acc_z": 2511 / 256}))
    if step % 5 == 0:  # 20 Hz
        current = round(-40000 - 25000 * math.sin(t / 3))  # mA
        payload = _put_motorola(bytearray(6), 23, 32, current)
        out.append((0x521, bytes(payload), {"shunt_current": current * 0.001}))
    if step % 10 == 0:  # 10 Hz
        soc = 92 - step // 300
        volt = 4100 - step // 10
        temp = 400 + step // 20  # 0.0625 °C per step
        payload = bytearray(8)
        payload[0] = 3 | 0x80  # ams_state 3, sdc_closed 1
        payload[1] = soc
        _put_motorola(payload, 23, 16, volt)
        _put_motorola(payload, 39, 16, temp)
        payload[6] = 0x80 | 1  # ams_imd_state 1, ams_imd_ok 1
        out.append((0x00A, bytes(payload),
                    {"ams_state": 3, "sdc_closed": 1, "soc": soc, "min_cell_volt": volt * 0.001,
                     "max_cell_temp": temp * 0.0625, "ams_imd_state": 1, "ams_imd_ok": 1}))
    if step % 100 == 0:  # 1 Hz
        temp = 215 + step // 100  # 0.1 °C per step
        out.append((0x500, _pack_intel([(0, 16, 1013), (16, 16, temp)], 4),
                    {"ssu_pressure": 1013, "ssu_air_temp": temp * 0.1}))
    return out


def write(path, seconds=30.0, start=1766400000.0):
    """Writes the log; returns {message id: {signal: last physical value}} and the frame count."""
    last = {}
    frames = 0
    with open(path, "w") as log:
        for step in range(int(seconds * 100)):
            t = step / 100
            for can_id, payload, values in _messages(t, step):
                log.write(f"({start + t:.6f}) vcan0 {can_id:03X}#{payload.hex().upper()}\n")
                last[can_id] = values
                frames += 1
    return last, frames


if __name__ == "__main__":
    import sys

    if len(sys.argv) != 2:
        sys.exit("usage: drive_log.py OUTPUT.log   (30 s of a short drive, for trying the live page)")
    _, count = write(sys.argv[1])
    print(f"{sys.argv[1]}: {count} frames")
