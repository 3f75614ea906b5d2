"""A second database beside can1: the module's copy built with tests/generator's second_bus
(descriptions.dbc), with canmatrix reading the same DBC file as the witness. The module-level
functions must stay can1's."""
import os
import pathlib
import random
import subprocess
import sys
import textwrap
import warnings

import can
import pytest

import vxbus

SOURCE_DIR = pathlib.Path(os.environ.get("VXBUS_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
SECOND_BUS_DBC = SOURCE_DIR / "tests" / "generator" / "constructs" / "descriptions.dbc"
INTERFACE = os.environ.get("VXBUS_TEST_INTERFACE", "vcan0")


@pytest.fixture(scope="module")
def witness():
    import canmatrix.formats
    return canmatrix.formats.loadp_flat(str(SECOND_BUS_DBC), dbcImportEncoding="utf-8",
                                        dbcImportCommentEncoding="utf-8")


@pytest.fixture(scope="module")
def body():
    return vxbus.database("second_bus")


@pytest.mark.second_bus
def test_databases_by_name_and_unknown_names_listed():
    assert vxbus.databases() == ("can1", "second_bus")
    assert vxbus.database("can1") == vxbus.message("ams_status").database
    assert vxbus.database(vxbus.database("second_bus")).name == "second_bus"
    with pytest.raises(vxbus.UnknownNameError,
                       match=r"unknown database 'secondbus'; did you mean second_bus\? \(built in: can1, second_bus\)"):
        vxbus.database("secondbus")
    with pytest.raises(TypeError):
        vxbus.database(1)


@pytest.mark.second_bus
def test_module_level_functions_stay_can1(body):
    assert len(vxbus.messages) == 117 and all(m.database.name == "can1" for m in vxbus.messages)
    assert vxbus.decode(0x776, bytes.fromhex("DC0500003CF6FFFF"))[0] == "inverter_velocity"
    with pytest.raises(vxbus.FrameError, match="no message of can1 has identifier 0x258"):
        vxbus.decode(0x258, b"\x00\x00")
    with pytest.raises(vxbus.UnknownNameError):
        vxbus.message("drive_state")
    # A Message belongs to its database: one of another is named as such, never silently mixed up.
    with pytest.raises(vxbus.UnknownNameError, match="drive_state is a message of second_bus, not of can1"):
        vxbus.encode(body.message("drive_state"), state=1)
    with pytest.raises(vxbus.FrameError, match="no message of second_bus has identifier 0x776"):
        body.decode(0x776, bytes(8))


@pytest.mark.second_bus
def test_messages_descriptions_and_codec_as_canmatrix_reads_them(body, witness):
    assert [m.name for m in body.messages] == [f.name for f in witness.frames]
    rng = random.Random(4)
    for frame in witness.frames:
        message = body.message(frame.arbitration_id.id)
        assert (message.name, message.length, message.comment) == (frame.name, frame.size, frame.comment or "")
        cycle_time = int(frame.attribute("GenMsgCycleTime", witness) or 0)
        assert message.cycle_time == (cycle_time / 1000 if cycle_time else None)
        for signal in frame.signals:
            ours = message.signal(signal.name)
            assert (ours.unit, ours.comment, ours.value_names) == (signal.unit or "", signal.comment or "",
                                                                   dict(signal.values))
        for payload in [bytes(frame.size), bytes([0xFF] * frame.size)] + [rng.randbytes(frame.size) for _ in range(20)]:
            theirs = frame.decode(payload)
            assert body.decode(frame.arbitration_id.id, payload, raw=True) == (
                frame.name, {name: int(value.raw_value) for name, value in theirs.items()})
            assert body.decode(frame.arbitration_id.id, payload)[1] == {
                name: pytest.approx(float(value.phys_value)) for name, value in theirs.items()}
            raw = {name: int(value.raw_value) for name, value in theirs.items()}
            encoded = body.encode(frame.name, raw, raw=True, allow_out_of_range=True)
            assert body.decode(frame.arbitration_id.id, encoded, raw=True)[1] == raw


@pytest.mark.second_bus
def test_logs_decode_with_the_database_they_are_read_with(tmp_path, body):
    path = tmp_path / "both.log"
    path.write_text("(1.0) can1 258#3114\n"
                    "(2.0) can1 259#FB02\n"
                    "(3.0) can0 776#DC0500003CF6FFFF\n"
                    "(4.0) can1 258#F0\n"
                    "(5.0) can1 258##1F014\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        log = body.decode_log(os.fsencode(path))
    assert log.database == body and sorted(log) == ["climate", "drive_state"]
    assert list(log["drive_state"]["torque_limit"]) == [161.5]
    assert (list(log["climate"]["cabin"]), list(log["climate"]["fan"])) == ([-5.0], [2.0])
    assert log.unknown == {0x776: 1}
    assert log.rejected == [(4, "drive_state needs 2 bytes, the frame has 1")]
    assert [str(w.message) for w in caught] == [
        f"{path}: 1 CAN FD frame(s) not decoded: second_bus holds classic frames only"]
    selected = body.decode_log(path, ["climate", 0x258], raw=True, errors="ignore")
    assert list(selected["drive_state"]["state"]) == [1]
    with pytest.raises(vxbus.UnknownNameError, match="did you mean drive_state"):
        body.decode_log(path, ["drive_stat"])

    frames = list(body.read_log(path, errors="ignore"))
    assert [f.database.name for f in frames] == ["second_bus"] * 5
    assert frames[0].message == body.message("drive_state")
    assert frames[1].decode() == ("climate", {"cabin": -5.0, "fan": 2.0})
    assert frames[2].message is None and frames[2].decode(errors="ignore") is None
    with pytest.raises(vxbus.FrameError, match="a CAN FD frame carries no second_bus message"):
        frames[4].decode()
    # The module's own read_log stays can1's.
    assert [f.decode(errors="ignore") is None for f in vxbus.read_log(path, errors="ignore")] == [True, True, False,
                                                                                                   True, True]


@pytest.mark.second_bus
def test_python_can_messages_of_the_database(body):
    msg = body.make_can_message("climate", cabin=-5, fan=2, channel="can1")
    assert (msg.arbitration_id, bytes(msg.data), msg.channel) == (0x259, bytes.fromhex("FB02"), "can1")
    assert body.decode_can_message(msg) == ("climate", {"cabin": -5.0, "fan": 2.0})
    with pytest.raises(vxbus.FrameError, match="extended identifier 0x00000259: second_bus has standard"):
        body.decode_can_message(can.Message(arbitration_id=0x259, is_extended_id=True, data=b"\x00\x00"))
    with pytest.raises(vxbus.RangeError, match="fan = 4 is out of range"):
        body.make_can_message("climate", fan=4)


@pytest.mark.bus
def test_a_bus_decodes_and_sends_with_the_database_it_is_given():
    """The module's copy with second_bus in a child process (its own import path), python-can as the
    other station."""
    child = textwrap.dedent(f"""
        import vxbus
        with vxbus.Bus({INTERFACE!r}, database="second_bus") as bus:
            print(bus.database.name, flush=True)
            frame = bus.recv(timeout=60)
            print(frame.database.name, frame.message.name, frame.decode(), flush=True)
            bus.send("climate", cabin=-5, fan=2)
            bus.on("drive_state", lambda frame, values: (print("on", values, flush=True), bus.stop()))
            bus.run(timeout=60)
    """)
    environment = dict(os.environ, PYTHONPATH=os.environ["VXBUS_WITH_SECOND_BUS_PYTHONPATH"])
    with can.Bus(interface="socketcan", channel=INTERFACE) as peer, \
            subprocess.Popen([sys.executable, "-c", child], env=environment, stdout=subprocess.PIPE, text=True) as run:
        assert run.stdout.readline() == "second_bus\n"  # its socket is bound
        peer.send(can.Message(arbitration_id=0x258, is_extended_id=False, data=bytes.fromhex("3114")))
        decoded = "('drive_state', {'state': 1.0, 'torque_limit': 161.5})"
        assert run.stdout.readline() == f"second_bus drive_state {decoded}\n"
        sent = peer.recv(timeout=60)
        assert (sent.arbitration_id, bytes(sent.data)) == (0x259, bytes.fromhex("FB02"))
        peer.send(can.Message(arbitration_id=0x258, is_extended_id=False, data=bytes.fromhex("0300")))
        assert run.stdout.readline() == "on {'state': 3.0, 'torque_limit': 0.0}\n"
        assert run.wait(timeout=60) == 0
