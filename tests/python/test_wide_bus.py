"""Extended identifiers, CAN FD messages up to 64 bytes, 64-bit and float signals: the module's copy
built with tests/logs' wide_bus, against canmatrix reading the same DBC file. Frames decode one by
one, in the log columns and through python-can as canmatrix decodes their payloads; encode gives
payloads canmatrix reads back; frames that no message can carry are counted, not decoded."""
import math
import os
import pathlib
import random

import can
import pytest

import vxbus

SOURCE_DIR = pathlib.Path(os.environ.get("VXBUS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
WIDE_BUS_DBC = SOURCE_DIR / "tests" / "logs" / "fixtures" / "wide_bus.dbc"
PAYLOADS_PER_MESSAGE = 20
# Raw values that int64 holds as negative: the unsigned 64-bit signal from 2^63 on, beside the random payloads.
EDGE_VALUES = [
    ("fd_telemetry", {"odometer": 2**64 - 1}),
    ("fd_telemetry", {"odometer": 2**63}),
]

pytestmark = pytest.mark.wide_bus


@pytest.fixture(scope="module")
def witness():
    import canmatrix.formats
    return canmatrix.formats.loadp_flat(str(WIDE_BUS_DBC))


@pytest.fixture(scope="module")
def wide():
    return vxbus.database("wide_bus")


def physical(decoded):
    return {name: float(value.phys_value) for name, value in decoded.items()}


def assert_values(ours, theirs, where):
    assert set(ours) == set(theirs), where
    for name, value in theirs.items():
        assert math.isclose(ours[name], value, rel_tol=1e-12, abs_tol=1e-9), (where, name, ours[name], value)


def finite_payloads(frame, rng):
    """Random payloads of the message whose float signals hold finite values, with canmatrix's values."""
    payloads = []
    while len(payloads) < PAYLOADS_PER_MESSAGE:
        payload = bytes(rng.getrandbits(8) for _ in range(frame.size))
        values = physical(frame.decode(payload))
        if all(math.isfinite(value) for value in values.values()):
            payloads.append((payload, values))
    return payloads


@pytest.fixture(scope="module")
def frames(witness):
    """(canmatrix frame, payload, canmatrix's values) of every message, extended and CAN FD ones too."""
    rng = random.Random(4)
    rows = [(frame, payload, values) for frame in witness.frames for payload, values in finite_payloads(frame, rng)]
    for name, values in EDGE_VALUES:
        frame = witness.frame_by_name(name)
        payload = bytes(frame.encode(values))
        rows.append((frame, payload, physical(frame.decode(payload))))
    return rows


def raw_values(frame, payload):
    """canmatrix's raw values of the integer signals (a float signal's raw value is its bits, which canmatrix
    does not give)."""
    return {signal.name: int(frame.decode(payload)[signal.name].raw_value) for signal in frame.signals
            if not signal.is_float}


def log_line(time, frame_id, extended, payload, fd):
    ident = "%08X" % frame_id if extended else "%03X" % frame_id
    return "(%d.000000) can0 %s%s%s\n" % (time, ident, "##1" if fd else "#", payload.hex().upper())


def test_messages_carry_their_kind_of_frame(wide, witness):
    for frame in witness.frames:
        message = wide.message(frame.name)
        assert (message.frame_id, message.is_extended_id, message.is_fd) == \
            (frame.arbitration_id.id, frame.arbitration_id.extended, frame.size > 8)
        assert wide.message(frame.arbitration_id.id) == message
    # An extended identifier that fits 11 bits is found with CAN_EFF_FLAG, or where no standard message has it.
    assert wide.message(0x80000354).name == wide.message(0x354).name == "extended_fd"
    assert repr(wide.message("extended_fd")) == "<Message extended_fd 0x00000354 length 12, 2 signals>"


def test_frames_decode_as_canmatrix_decodes_them(wide, frames):
    for frame, payload, values in frames:
        where = (frame.name, payload.hex())
        name, ours = wide.decode(frame.arbitration_id.id, payload)
        assert name == frame.name, where
        assert_values(ours, values, where)
        # Raw values too (a float signal's raw value is its bits, which canmatrix does not give).
        raw = wide.decode(frame.arbitration_id.id, payload, raw=True)[1]
        for name, value in raw_values(frame, payload).items():
            assert raw[name] == value, (where, name)
        msg = can.Message(arbitration_id=frame.arbitration_id.id, is_extended_id=frame.arbitration_id.extended,
                          is_fd=frame.size > 8, data=payload)
        assert wide.decode_can_message(msg)[0] == frame.name


def test_encode_gives_payloads_canmatrix_reads_back(wide, witness, frames):
    for frame, payload, values in frames:
        # Raw values, since physical ones go through the codec's truncation (544.41 / 0.01 -> 54440);
        # random bits give values outside the database's ranges (float signals' ones too).
        raw = wide.decode(frame.arbitration_id.id, payload, raw=True)[1]
        encoded = wide.encode(frame.name, raw, raw=True, allow_out_of_range=True)
        assert len(encoded) == frame.size
        assert_values(physical(frame.decode(encoded)), values, (frame.name, payload.hex()))
    with pytest.raises(vxbus.RangeError, match=r"energy = 2000000.0 is out of range \(allowed -1000000.0 to 1000000.0\)"):
        wide.encode("fd_telemetry", energy=2e6)
    assert wide.decode(0x4B0, wide.encode("fd_telemetry", energy=-999.5, cell_temperature=-49.5))[1]["energy"] == -999.5
    # The unsigned 64-bit signal's physical values go on past 2^63, to the last double below 2^64.
    odometer = wide.message("fd_telemetry").signal("odometer")
    assert (odometer.raw_maximum, odometer.maximum) == (2**64 - 1, float(2**64 - 2048))
    encoded = wide.encode("fd_telemetry", odometer=odometer.maximum)
    assert witness.frame_by_name("fd_telemetry").decode(encoded)["odometer"].raw_value == 2**64 - 2048
    with pytest.raises(vxbus.RangeError, match=r"odometer = 18446744073709551616 is out of range"):
        wide.encode("fd_telemetry", odometer=2.0**64)
    with pytest.raises(vxbus.RangeError,
                       match=r"odometer = raw -1 is out of range \(allowed raw 0 to 18446744073709551615\)"):
        wide.encode("fd_telemetry", odometer=-1, raw=True)  # not the field's bits of 2^64 - 1
    msg = wide.make_can_message("extended_fd", level=12.5, word=0xDEADBEEF)
    assert (msg.arbitration_id, msg.is_extended_id, msg.is_fd, msg.dlc) == (0x354, True, True, 12)
    assert wide.decode_can_message(msg) == ("extended_fd", {"level": 12.5, "word": float(0xDEADBEEF)})
    msg = wide.make_can_message("engine_extended", engine_speed=800)
    assert (msg.arbitration_id, msg.is_extended_id, msg.is_fd) == (0x18FEF100, True, False)
    msg = wide.make_can_message("classic_status", mode=3)
    assert (msg.arbitration_id, msg.is_extended_id, msg.is_fd) == (0x101, False, False)


def test_a_log_decodes_like_canmatrix_and_the_rest_is_counted(wide, witness, frames, tmp_path):
    lines = [log_line(i, frame.arbitration_id.id, frame.arbitration_id.extended, payload, frame.size > 8)
             for i, (frame, payload, _) in enumerate(frames)]
    fd_telemetry = witness.frame_by_name("fd_telemetry")
    not_carried = [
        log_line(0, 0x101, False, bytes(12), True),           # a CAN FD frame of a classic message
        log_line(0, 0x1FFFFFFF, True, bytes(2), False),       # an extended identifier of no message
        log_line(0, 0x354, False, bytes(12), True),           # extended_fd's number, as a standard identifier
    ]
    too_short = log_line(0, fd_telemetry.arbitration_id.id, False, bytes(8), False)  # a classic frame of an FD message
    path = tmp_path / "wide.log"
    path.write_text("".join(lines + not_carried + [too_short]))

    for (frame, payload, values), read in zip(frames, wide.read_log(path)):
        assert read.message.name == frame.name
        assert_values(read.decode()[1], values, (frame.name, payload.hex()))
    unread = list(wide.read_log(path))[len(frames):]
    assert [frame.decode(errors="ignore") for frame in unread] == [None] * 4
    with pytest.raises(vxbus.FrameError, match=r"classic_status \(0x101\) is a classic frame's message"):
        unread[0].decode()
    with pytest.raises(vxbus.FrameError, match=r"fd_telemetry \(0x4b0\) needs 64 bytes, the frame has 8"):
        unread[3].decode()

    with pytest.warns(UserWarning, match=r"2 CAN FD frame\(s\) not decoded: wide_bus has no CAN FD message"):
        log = wide.decode_log(path)
    assert log.frames == len(frames)
    assert (log.fd_frames, log.other_frames) == (2, 3)
    assert [line for line, _ in log.rejected] == [len(lines) + len(not_carried) + 1]
    for frame in witness.frames:
        rows = [values for each, _, values in frames if each is frame]
        columns = log[frame.name]
        assert len(columns.timestamps) == len(rows)
        for signal in columns:
            for row, value in zip(rows, columns[signal]):
                assert math.isclose(value, row[signal], rel_tol=1e-12, abs_tol=1e-9), (frame.name, signal)
    # Raw columns: int64, but uint64 for an unsigned 64-bit signal, whose values go on past 2^63 - 1.
    raw_log = wide.decode_log(path, raw=True, errors="ignore")
    for frame in witness.frames:
        rows = [raw_values(each, payload) for each, payload, _ in frames if each is frame]
        columns = raw_log[frame.name]
        for signal in frame.signals:
            unsigned_64 = not signal.is_signed and not signal.is_float and signal.size == 64
            assert columns[signal.name].dtype == ("uint64" if unsigned_64 else "int64"), (frame.name, signal.name)
            if not signal.is_float:
                assert columns[signal.name].tolist() == [row[signal.name] for row in rows], (frame.name, signal.name)


WIDE_BUS_CHILD = """
import vxbus
names = ("engine_extended", "fd_telemetry", "extended_fd")
with vxbus.Bus({interface!r}, database="wide_bus", filters=names + ("classic_status",)) as bus:
    print("ready", flush=True)
    heard = []
    def note(frame, values):
        heard.append((frame.message.name, frame.is_extended_id, frame.is_fd, values))
        if len(heard) == 4:
            bus.stop()
    for name in names:
        bus.on(name, note)
    bus.on_other = lambda frame: heard.append(("other", frame.frame_id, frame.is_fd, None))
    bus.run(timeout=60)
    for entry in heard:
        print(repr(entry), flush=True)
    bus.send("extended_fd", level=10, word=77)
    bus.send("fd_telemetry", sequence=5, near_end=0xBEEF, tail_be=6.54)
    bus.send("engine_extended", engine_speed=1250, coolant=30)
"""


@pytest.mark.bus
def test_a_bus_hands_over_and_sends_extended_and_fd_messages():
    """The copy with wide_bus in a child process on a CAN FD interface, filtered to its messages,
    python-can as the other station."""
    import ast
    import subprocess
    import sys
    interface = "vcan2"  # brought up by run-on-vcan; given the FD MTU here
    for command in (["down"], ["mtu", "72"], ["up"]):
        subprocess.run(["ip", "link", "set", "dev", interface, *command], check=True)
    engine = bytes.fromhex("1027F60000000000")
    telemetry = bytes.fromhex("05" + "00" * 59 + "EFBE028E")
    level_word = bytes.fromhex("14000000000000004D000000")
    environment = dict(os.environ, PYTHONPATH=os.environ["VXBUS_WITH_WIDE_BUS_PYTHONPATH"])
    with can.Bus(interface="socketcan", channel=interface, fd=True) as peer, \
            subprocess.Popen([sys.executable, "-c", WIDE_BUS_CHILD.format(interface=interface)], env=environment,
                             stdout=subprocess.PIPE, text=True) as run:
        assert run.stdout.readline() == "ready\n"  # its socket is bound
        # The filters take all 29 bits of an extended message: this one differs above the low 11.
        peer.send(can.Message(arbitration_id=0x1CFEF100, is_extended_id=True, data=engine))
        peer.send(can.Message(arbitration_id=0x101, is_extended_id=False, is_fd=True, data=b"\x03\x00"))
        peer.send(can.Message(arbitration_id=0x18FEF100, is_extended_id=True, data=engine))
        peer.send(can.Message(arbitration_id=0x4B0, is_extended_id=False, is_fd=True, bitrate_switch=True,
                              data=telemetry))
        peer.send(can.Message(arbitration_id=0x354, is_extended_id=True, is_fd=True, data=level_word))
        heard = [ast.literal_eval(run.stdout.readline()) for _ in range(4)]
        assert heard == [
            ("other", 0x101, True, None),  # a CAN FD frame of a classic message
            ("engine_extended", True, False, {"engine_speed": 1250.0, "coolant": 30.0}),
            ("fd_telemetry", False, True, {"sequence": 5.0, "odometer": 0.0, "drift": 0.0, "cell_temperature": 0.0,
                                           "energy": 0.0, "near_end": 48879.0, "tail_be": 6.54}),
            ("extended_fd", True, True, {"level": 10.0, "word": 77.0}),
        ]
        sent = [peer.recv(timeout=60) for _ in range(3)]
        assert None not in sent
        assert [(m.arbitration_id, m.is_extended_id, m.is_fd, bytes(m.data)) for m in sent] == [
            (0x354, True, True, level_word), (0x4B0, False, True, telemetry), (0x18FEF100, True, False, engine)]
        assert run.wait(timeout=60) == 0
