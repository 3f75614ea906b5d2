"""The database by name and the codec through Python, checked against the C codec."""
import math
import random

import pytest

import vxbus

BOUNDARY_PATTERNS = [bytes([b] * 8) for b in (0x00, 0xFF, 0x55, 0xAA, 0x80, 0x7F, 0x01, 0xFE)] + \
    [(1 << bit).to_bytes(8, "little") for bit in range(64)]


def payload_cases(seed=12):
    rng = random.Random(seed)
    for message in vxbus.messages:
        for pattern in BOUNDARY_PATTERNS:
            yield message, pattern[:message.length]
        for _ in range(150):
            yield message, bytes(rng.getrandbits(8) for _ in range(message.length))
        # Multiplexed: every multiplexer value the database knows, with random content.
        if message.multiplexer is not None:
            for signal in message.signals:
                if signal.multiplexer_value is not None:
                    raw = message.encode({message.multiplexer.name: signal.multiplexer_value}, raw=True)
                    body = bytes(rng.getrandbits(8) for _ in range(message.length))
                    yield message, raw[:2] + body[2:]


def test_every_message_decodes_as_the_c_codec(oracle):
    cases = list(payload_cases())
    expected = oracle.decode([(m.frame_id, p) for m, p in cases])
    for (message, payload), (name, raw, physical) in zip(cases, expected):
        assert vxbus.decode(message.frame_id, payload) == (name, physical), (name, payload.hex())
        assert message.decode(payload, raw=True) == raw, (name, payload.hex())
        # Only the message's length counts: a longer frame decodes alike.
        assert vxbus.decode(message.frame_id, payload + b"\xff" * (8 - len(payload)))[1] == physical


def test_every_message_encodes_as_the_c_codec(oracle):
    rng = random.Random(7)
    cases = []
    for message in vxbus.messages:
        plain = [s for s in message.signals if s.multiplexer_value is None]
        variants = [s for s in message.signals if s.multiplexer_value is not None] or [None]
        for variant in variants:
            signals = plain + ([variant] if variant else [])
            picks = [lambda s: s.minimum, lambda s: s.maximum,
                     lambda s: rng.uniform(s.minimum, s.maximum), lambda s: rng.uniform(s.minimum, s.maximum)]
            for pick in picks:
                values = {s.name: pick(s) for s in signals}
                if variant:
                    values[message.multiplexer.name] = variant.multiplexer_value
                cases.append((message.name, values))
            # Beyond the range, with allow_out_of_range: the codec's truncation and wrap-around.
            wild = {s.name: rng.choice([s.maximum * 3 + 7, -s.maximum - 1e12, math.nan, math.inf, 1e300])
                    for s in plain}
            cases.append((message.name, wild))
    expected = oracle.encode(cases)
    for (name, values), payload in zip(cases, expected):
        in_range = all(math.isfinite(v) and vxbus.message(name).signal(s).minimum <= v <= vxbus.message(name).signal(s).maximum
                       for s, v in values.items())
        assert vxbus.encode(name, values, allow_out_of_range=True) == payload, (name, values)
        if in_range:
            assert vxbus.encode(name, **values) == payload, (name, values)


def test_known_frame_both_ways():
    payload = bytes.fromhex("DC0500003CF6FFFF")
    assert vxbus.decode(0x776, payload) == (
        "inverter_velocity", {"inverter_1_velocity": 1.5, "inverter_2_velocity": -2.5})
    assert vxbus.encode(0x776, inverter_1_velocity=1.5, inverter_2_velocity=-2.5) == payload
    assert vxbus.decode(0x776, list(payload), raw=True)[1] == {"inverter_1_velocity": 1500,
                                                              "inverter_2_velocity": -2500}
    # Signals left out are raw 0; the round trip through decode's mapping gives the same bytes.
    assert vxbus.encode("inverter_velocity", inverter_2_velocity=-2.5) == bytes.fromhex("000000003CF6FFFF")
    assert vxbus.encode("inverter_velocity", vxbus.decode(0x776, payload)[1]) == payload


def test_database_metadata():
    assert len(vxbus.messages) == 117
    assert sum(len(m.signals) for m in vxbus.messages) == 538
    assert len({m.frame_id for m in vxbus.messages}) == 117
    velocity = vxbus.message("inverter_velocity")
    assert vxbus.message(0x776) == velocity and vxbus.message(velocity) == velocity
    assert (velocity.frame_id, velocity.length, velocity.signal_names) == (
        0x776, 8, ("inverter_1_velocity", "inverter_2_velocity"))
    one = velocity.signal("inverter_1_velocity")
    assert (one.start_bit, one.length, one.byte_order, one.is_signed, one.scale, one.offset) == (
        0, 32, "little_endian", True, 0.001, 0.0)
    assert (one.raw_minimum, one.raw_maximum) == (-2**31, 2**31 - 1)
    assert one.message == velocity
    # The raw range narrowed to what the bits hold: 0..64 in 6 bits sends 0..63 only.
    lap = vxbus.message("ams_in").signal("lap_number")
    assert (lap.length, lap.raw_minimum, lap.raw_maximum, lap.is_in_range(64)) == (6, 0, 63, True)
    mux = vxbus.message("stw_param_set")
    assert mux.multiplexer.name == "stw_param_set" and mux.multiplexer.is_multiplexer
    assert {s.multiplexer_value for s in mux.signals} - {None} == set(range(0, 11))
    assert vxbus.message("ams_status").multiplexer is None
    offset = vxbus.message("override_powermap").signal("laptop_tc_mumax")
    assert (offset.offset, offset.minimum, offset.maximum) == (1.0, 1.0, offset.decode(255))
    # The bus database gives no units, comments, value names or cycle times.
    assert {(m.comment, m.cycle_time) for m in vxbus.messages} == {("", None)}
    assert {(s.unit, s.comment, len(s.value_names)) for m in vxbus.messages for s in m.signals} == {("", "", 0)}


@pytest.mark.parametrize("call, error, text", [
    (lambda: vxbus.message("ams_stats"), vxbus.UnknownNameError, "did you mean ams_status"),
    (lambda: vxbus.encode("inverter_velocty"), vxbus.UnknownNameError, "did you mean inverter_velocity"),
    (lambda: vxbus.encode("ams_status", sox=1), vxbus.UnknownNameError, "has no signal 'sox'; did you mean soc?"),
    (lambda: vxbus.message("zzzz"), vxbus.UnknownNameError, "unknown message 'zzzz'"),
    (lambda: vxbus.message(0x7ff), vxbus.UnknownNameError, "no message has identifier 0x7ff"),
    (lambda: vxbus.decode(0x7ff, b""), vxbus.FrameError, "no message of can1 has identifier 0x7ff"),
    (lambda: vxbus.decode(0x800, b""), vxbus.FrameError, "identifier 0x800"),
    (lambda: vxbus.decode(0x776, b"\x01\x02"), vxbus.FrameError, "inverter_velocity (0x776) needs 8 bytes, the frame has 2"),
    (lambda: vxbus.decode(0x776, [256] * 8), ValueError, "range"),
    (lambda: vxbus.decode(0x776, "DC05"), TypeError, "not str"),
    (lambda: vxbus.encode("ams_status", soc=101), vxbus.RangeError, "soc = 101 is out of range (allowed 0 to 100)"),
    (lambda: vxbus.encode("ams_status", soc=-1), vxbus.RangeError, "out of range"),
    (lambda: vxbus.encode("ams_status", soc=math.nan), vxbus.RangeError, "soc = nan is not a number"),
    (lambda: vxbus.encode("ams_in", lap_number=64), vxbus.RangeError, "allowed 0 to 63"),
    (lambda: vxbus.encode("ams_in", {"lap_number": 64}, raw=True), vxbus.RangeError, "raw 64 is out of range"),
    (lambda: vxbus.encode("ams_in", lap_number=2**70, raw=True, allow_out_of_range=True), vxbus.RangeError, "64-bit"),
    (lambda: vxbus.encode("ams_status", soc="high"), TypeError, "must be a number"),
    (lambda: vxbus.encode("ams_status", soc=1.5, raw=True), TypeError, "must be an int"),
    (lambda: vxbus.encode("ams_status", {"soc": 1}, soc=2), TypeError, "given twice"),
    (lambda: vxbus.encode("stw_param_set", stw_param_set=4, stw_param_tc_on=1), vxbus.FrameError,
     "stw_param_tc_on is carried only when stw_param_set = 5, not 4"),
    (lambda: vxbus.message(1.5), TypeError, "by name"),
])
def test_errors_name_the_problem(call, error, text):
    with pytest.raises(error) as caught:
        call()
    assert text in str(caught.value)
    assert isinstance(caught.value, (vxbus.Error, TypeError, ValueError))


def test_out_of_range_is_sent_when_asked():
    # The codec's wrap-around: 300 in an 8-bit field is 44; the 6-bit lap number keeps its low bits.
    assert vxbus.encode("ams_status", soc=300, allow_out_of_range=True)[1] == 44
    assert vxbus.decode(vxbus.message("ams_in").frame_id,
                        vxbus.encode("ams_in", lap_number=64, allow_out_of_range=True))[1]["lap_number"] == 0
    # Truncation toward zero keeps a value just inside the range inside: 100.9 -> 100.
    assert vxbus.encode("ams_status", soc=100.9)[1] == 100


def test_multiplexed_frames_carry_the_selected_signal_only():
    payload = vxbus.encode("stw_param_set", stw_param_set=5, stw_param_tc_on=1)
    assert payload == bytes.fromhex("050001000000")
    assert vxbus.decode(0x402, payload) == ("stw_param_set", {"stw_param_set": 5.0, "stw_param_tc_on": 1.0})
    # A multiplexer value that selects nothing: the multiplexer alone.
    assert vxbus.decode(0x402, bytes.fromhex("0c00ffffffff"))[1] == {"stw_param_set": 12.0}


def test_signal_conversions_are_the_codec_functions():
    velocity = vxbus.message("inverter_velocity").signal("inverter_1_velocity")
    assert velocity.decode(2001) == 2.001 and velocity.encode(2.001) == 2000  # truncation, as in C
    assert velocity.encode(math.nan) == -2**31
    assert vxbus.message("ams_status").signal("soc").encode(-1.0) == 255


def test_python_can_messages_both_ways():
    import can

    msg = vxbus.make_can_message("inverter_velocity", inverter_1_velocity=1.5, inverter_2_velocity=-2.5,
                                 channel="vcan0")
    assert (msg.arbitration_id, msg.is_extended_id, msg.dlc, bytes(msg.data), msg.channel) == (
        0x776, False, 8, bytes.fromhex("DC0500003CF6FFFF"), "vcan0")
    assert vxbus.decode_can_message(msg) == vxbus.decode(0x776, msg.data)
    assert vxbus.decode_can_message(msg, raw=True)[1]["inverter_2_velocity"] == -2500
    with pytest.raises(vxbus.RangeError):
        vxbus.make_can_message("ams_status", soc=101)
    for bad, text in [(can.Message(arbitration_id=0x776, is_extended_id=True, data=bytes(8)), "extended"),
                      (can.Message(arbitration_id=0x776, is_extended_id=False, is_remote_frame=True), "remote"),
                      (can.Message(is_error_frame=True), "error"),
                      (can.Message(arbitration_id=0x776, is_extended_id=False, data=b"\x01"), "needs 8 bytes")]:
        with pytest.raises(vxbus.FrameError, match=text):
            vxbus.decode_can_message(bad)
