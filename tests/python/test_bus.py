"""vxbus.Bus on a real SocketCAN stack (run through tools/vbus/run-on-vcan), with python-can and
can-utils' candump and cangen as the other stations."""
import os
import random
import signal
import statistics
import subprocess
import sys
import textwrap
import threading
import time

import can
import pytest

import vxbus

pytestmark = pytest.mark.bus
INTERFACE = os.environ.get("VXBUS_TEST_INTERFACE", "vcan0")


@pytest.fixture
def peer():
    with can.Bus(interface="socketcan", channel=INTERFACE) as bus:
        yield bus


@pytest.fixture
def bus():
    with vxbus.Bus(INTERFACE) as bus:
        yield bus


def random_raw_values(message, rng):
    """In-range raw values for every signal the frame carries (the last multiplexed one)."""
    values = {s.name: rng.randint(s.raw_minimum, s.raw_maximum)
              for s in message.signals if s.multiplexer_value is None}
    if message.multiplexer is not None:
        chosen = message.signals[-1]
        values[message.multiplexer.name] = chosen.multiplexer_value
        values[chosen.name] = chosen.raw_maximum
    return values


def test_python_can_frames_reach_the_channel_with_their_values(bus, peer):
    rng = random.Random(11)
    sent = []
    for message in vxbus.messages:
        values = random_raw_values(message, rng)
        peer.send(vxbus.make_can_message(message.name, values, raw=True))
        sent.append((message.name, values))
    peer.send(can.Message(arbitration_id=0x1234567, is_extended_id=True, data=b"\x01"))
    received = [bus.recv(timeout=5.0) for _ in range(len(sent) + 1)]
    assert None not in received
    now = time.time()
    for (name, values), frame in zip(sent, received):
        assert frame.interface == INTERFACE
        assert frame.decode(raw=True) == (name, values)
        physical = frame.decode()[1]
        for signal, raw in values.items():
            assert physical[signal] == vxbus.message(name).signal(signal).decode(raw)
        assert abs(now - frame.timestamp) < 30  # the kernel's receive time, on the wall clock
    stamps = [frame.timestamp for frame in received]
    assert stamps == sorted(stamps)
    assert received[-1].is_extended_id and received[-1].frame_id == 0x1234567 and received[-1].message is None
    assert bus.recv(timeout=0.05) is None


def test_frames_from_the_module_reach_candump(tmp_path, bus):
    log = tmp_path / "candump.log"
    with open(log, "w") as out:
        candump = subprocess.Popen(["candump", "-L", INTERFACE], stdout=out)
    try:
        time.sleep(0.5)  # candump has its socket bound
        bus.send("inverter_velocity", inverter_1_velocity=1.5, inverter_2_velocity=-2.5)
        bus.send(vxbus.Frame(0x7FF, b"\xaa\xbb"))
        bus.send(vxbus.make_can_message("ams_status", soc=42))
        bus.send(can.Message(arbitration_id=0x18FF00F9, is_extended_id=True, data=b""))
        with bus.send_periodic("ams_status", 0.02, soc=10) as beat:
            time.sleep(0.2)
            beat.update(soc=20)
            time.sleep(0.2)
        stopped = time.time()
        time.sleep(0.3)
    finally:
        candump.send_signal(signal.SIGINT)
        candump.wait(timeout=10)
    frames = list(vxbus.read_log(log, errors="raise"))
    lines = [f"{f.frame_id:X}#{f.data.hex().upper()}" for f in frames]
    assert lines[:4] == ["776#DC0500003CF6FFFF", "7FF#AABB", "A#002A000000000000", "18FF00F9#"]
    assert frames[3].is_extended_id
    cyclic = [f.decode()[1]["soc"] for f in frames[4:]]
    assert cyclic[0] == 10 and cyclic[-1] == 20 and sorted(cyclic) == cyclic and len(cyclic) >= 5
    gaps = [b.timestamp - a.timestamp for a, b in zip(frames[4:], frames[5:])]
    assert 0.01 < statistics.median(gaps) < 0.04  # the 20 ms cycle
    assert frames[-1].timestamp < stopped  # and nothing after stop


def test_handlers_filters_and_stop(peer):
    with vxbus.Bus(INTERFACE, filters=["ams_status", (0x100, 0x700)]) as bus:
        seen, others = [], []
        bus.on("ams_status", lambda frame, values: seen.append(values["soc"]))
        bus.on_other = lambda frame: (others.append(frame.frame_id), bus.stop())
        peer.send(vxbus.make_can_message("inverter_velocity"))  # filtered out
        peer.send(vxbus.make_can_message("ams_status", soc=33))
        peer.send(can.Message(arbitration_id=0x1FF, is_extended_id=False, data=b"\x00"))  # unknown, passes the mask
        handled = bus.run(timeout=10.0)
        assert (handled, seen, others) == (2, [33.0], [0x1FF])
        bus.on("ams_status", None)
        peer.send(vxbus.make_can_message("ams_status", soc=34))
        assert bus.run(timeout=0.3) == 0 and seen == [33.0]


@pytest.mark.parametrize("kind", [["-L", "8"], ["-f", "-L", "64"]], ids=["classic", "fd"])
def test_drops_are_counted(tmp_path, kind):
    # A small receive buffer and nobody reading during a burst: the kernel drops, the Bus says so.
    with vxbus.Bus(INTERFACE, receive_buffer_bytes=1) as bus:
        subprocess.run(["cangen", INTERFACE, "-g", "0", "-n", "2000", "-I", "00A", *kind, "-D", "i"],
                       check=True, timeout=120)
        time.sleep(0.2)
        drops = []
        bus.on_drop = drops.append
        received, kinds = 0, set()
        while (frame := bus.recv(timeout=0.2)) is not None:
            received += 1
            kinds.add((frame.is_fd, len(frame.data)))
        assert bus.dropped > 0 and sum(drops) == bus.dropped
        assert received + bus.dropped == 2000
        assert kinds == {("-f" in kind, int(kind[-1]))}  # FD frames whole


WAITER = textwrap.dedent("""
    import sys, threading, vxbus
    bus = vxbus.Bus(sys.argv[1])
    ticks = 0
    def count():
        global ticks
        while True:
            ticks += 1
    threading.Thread(target=count, daemon=True).start()
    print("waiting", flush=True)
    try:
        bus.recv()
    except KeyboardInterrupt:
        print("interrupted", ticks > 1000, flush=True)
""")


def test_ctrl_c_interrupts_a_wait_that_lets_other_threads_run():
    waiter = subprocess.Popen([sys.executable, "-c", WAITER, INTERFACE], stdout=subprocess.PIPE, text=True)
    assert waiter.stdout.readline() == "waiting\n"
    time.sleep(1.0)
    waiter.send_signal(signal.SIGINT)
    output, _ = waiter.communicate(timeout=30)
    assert output == "interrupted True\n" and waiter.returncode == 0


def test_bus_errors_name_the_interface(bus):
    with pytest.raises(vxbus.BusError, match="nosuchcan0"):
        vxbus.Bus("nosuchcan0")
    with pytest.raises(vxbus.BusError):
        vxbus.Bus("a_name_of_16_chr")
    with pytest.raises(vxbus.RangeError):
        bus.send("ams_status", soc=101)
    with pytest.raises(vxbus.FrameError, match="11 bits"):
        bus.send(vxbus.Frame(0x800, b""))
    with pytest.raises(TypeError, match="signal values go with a message name"):
        bus.send(vxbus.Frame(0x123, b""), soc=1)
    bus.close()
    assert list(bus) == []
    with pytest.raises(vxbus.BusError):
        bus.send("ams_status", soc=1)


def test_close_from_another_thread_ends_the_loop(bus, peer):
    peer.send(vxbus.make_can_message("ams_status", soc=1))
    threading.Timer(0.5, bus.close).start()
    assert [frame.decode()[1]["soc"] for frame in bus] == [1.0]
    assert not list(bus)


def test_error_frames_drive_the_bus_state(peer):
    tx_warning = can.Message(is_error_frame=True, arbitration_id=0x204, data=[0, 0x08, 0, 0, 0, 0, 97, 12])
    bus_off = can.Message(is_error_frame=True, arbitration_id=0x40, data=bytes(8))
    with vxbus.Bus(INTERFACE, error_frames=True) as bus:
        states = []
        bus.on_bus_state = states.append
        for message in (tx_warning, bus_off, vxbus.make_can_message("ams_status", soc=5)):
            peer.send(message)
        frames = [bus.recv(timeout=5.0) for _ in range(3)]
        assert [f.is_error_frame for f in frames] == [True, True, False]
        assert [s.state for s in states] == ["error-warning", "bus-off"]
        assert (states[0].counters_known, states[0].tx_errors, states[0].rx_errors) == (True, 97, 12)
        assert bus.bus_state.state == "bus-off"
    with vxbus.Bus(INTERFACE) as bus:  # error frames still count, but recv hands out data frames only
        peer.send(tx_warning)
        peer.send(vxbus.make_can_message("ams_status", soc=6))
        assert bus.recv(timeout=5.0).message.name == "ams_status"
        assert bus.bus_state.state == "error-warning"


def test_send_waits_for_room_as_many_seconds_as_its_time_out_says(bus):
    # A queueing discipline that lets one frame out about every 1.3 s fills after a few frames.
    subprocess.run(["tc", "qdisc", "add", "dev", INTERFACE, "root", "tbf", "rate", "100bit", "burst", "160",
                    "limit", "160"], check=True)
    try:
        def fill():
            with pytest.raises(vxbus.BusError):
                for _ in range(1000):
                    bus.send(vxbus.Frame(0x100, b"\x00"), timeout=0)
        # A full queue: a send gives up only after its time-out, 0.3 s (not 0.3 ms or 0.3 us). A frame
        # that leaves the queue meanwhile lets the send through: then fill it and try again.
        for _ in range(20):
            fill()
            began = time.monotonic()
            try:
                bus.send(vxbus.Frame(0x101, b"\x00"), timeout=0.3)
            except vxbus.BusError:
                assert time.monotonic() - began >= 0.3
                break
        else:
            pytest.fail("the queue never stayed full for 0.3 s")
        # Given 30 s (not 30 ms), the send waits until a frame has left.
        fill()
        bus.send(vxbus.Frame(0x102, b"\x00"), timeout=30)
    finally:
        subprocess.run(["tc", "qdisc", "del", "dev", INTERFACE, "root"], check=True)


FD_BUS = "vcan2"       # brought up by run-on-vcan; the fixture below gives it the FD MTU
CLASSIC_BUS = "vcan3"  # and this one the classic MTU


def set_mtu(interface, mtu):
    for command in (["down"], ["mtu", str(mtu)], ["up"]):
        subprocess.run(["ip", "link", "set", "dev", interface, *command], check=True)


@pytest.fixture(scope="module")
def fd_buses():
    set_mtu(FD_BUS, 72)
    set_mtu(CLASSIC_BUS, 16)
    return FD_BUS, CLASSIC_BUS


def test_fd_frames_arrive_whole_and_are_never_taken_for_can1_messages(fd_buses):
    payload = bytes(range(64))
    with vxbus.Bus(FD_BUS) as bus:
        assert bus.carries_fd
        subprocess.run(["cansend", FD_BUS, "776##3" + payload.hex()], check=True)  # BRS, ESI; a can1 identifier
        subprocess.run(["cansend", FD_BUS, "00A#835C100401908100"], check=True)
        subprocess.run(["cansend", FD_BUS, "12345678##1" + payload[:12].hex()], check=True)
        frames = [bus.recv(timeout=5.0) for _ in range(3)]
        assert None not in frames
        assert [(f.is_fd, f.bitrate_switch, f.error_state_indicator, len(f.data)) for f in frames] == [
            (True, True, True, 64), (False, False, False, 8), (True, True, False, 12)]
        assert frames[0].data == payload and frames[0].frame_id == 0x776 and frames[0].message is None
        assert frames[2].is_extended_id and frames[2].data == payload[:12]
        with pytest.raises(vxbus.FrameError, match="CAN FD frame carries no can1 message"):
            frames[0].decode()

        typed, others = [], []
        bus.on("inverter_velocity", lambda frame, values: typed.append(frame))
        bus.on_other = lambda frame: (others.append(frame), bus.stop())
        subprocess.run(["cansend", FD_BUS, "776##0" + payload[:8].hex()], check=True)
        assert bus.run(timeout=10.0) == 1
        assert typed == [] and [(f.frame_id, f.is_fd, f.data) for f in others] == [(0x776, True, payload[:8])]


def test_fd_frames_from_the_module_reach_candump_with_their_flags(tmp_path, fd_buses):
    log = tmp_path / "candump.log"
    with vxbus.Bus(FD_BUS) as bus, open(log, "w") as out:
        candump = subprocess.Popen(["candump", "-L", FD_BUS], stdout=out)
        try:
            time.sleep(0.5)  # candump has its socket bound
            bus.send(vxbus.Frame(0x123, bytes(range(64)), is_fd=True, bitrate_switch=True))
            bus.send(can.Message(arbitration_id=0x1ABCDE, is_extended_id=True, is_fd=True,
                                 error_state_indicator=True, data=bytes(12)))
            bus.send(vxbus.Frame(0x124, b"\x01", is_fd=True))
            bus.send(vxbus.Frame(0x7FF, b"\xaa"))
            time.sleep(0.5)
        finally:
            candump.send_signal(signal.SIGINT)
            candump.wait(timeout=10)
    # candump writes the flags digit whole: the kernel adds CANFD_FDF (4) to what was sent.
    frames = [(f.frame_id, f.is_extended_id, f.is_fd, f.bitrate_switch, f.error_state_indicator, f.data)
              for f in vxbus.read_log(log, errors="raise")]
    assert frames == [(0x123, False, True, True, False, bytes(range(64))),
                      (0x1ABCDE, True, True, False, True, bytes(12)),
                      (0x124, False, True, False, False, b"\x01"),
                      (0x7FF, False, False, False, False, b"\xaa")]


def test_fd_frames_a_path_cannot_carry_are_refused_with_the_reason(fd_buses):
    with vxbus.Bus(CLASSIC_BUS) as bus:
        assert not bus.carries_fd
        with pytest.raises(vxbus.BusError, match="classic frames only"):
            bus.send(vxbus.Frame(0x123, bytes(64), is_fd=True))
        bus.send(vxbus.Frame(0x123, bytes(8)))  # classic frames still go
    refused = [
        (vxbus.Frame(0x123, bytes(13), is_fd=True), "12, 16, 20, 24, 32, 48 or 64 bytes, not 13"),
        (vxbus.Frame(0x123, bytes(9)), "at most 8 bytes, not 9"),
        (vxbus.Frame(0x123, b"", bitrate_switch=True), "belong to CAN FD frames"),
        (can.Message(arbitration_id=0x123, is_extended_id=False, is_fd=True, is_remote_frame=True),
         "CAN FD has no remote frames"),
    ]
    with vxbus.Bus(FD_BUS) as bus:
        for frame, reason in refused:
            with pytest.raises(vxbus.FrameError, match=reason):
                bus.send(frame)


def test_controller_overflows_are_reported_like_drops(peer):
    rx_overflow = can.Message(is_error_frame=True, arbitration_id=0x004, data=[0, 0x01, 0, 0, 0, 0, 0, 0])
    with vxbus.Bus(INTERFACE) as bus:
        told = []
        bus.on_controller_overflow = told.append
        peer.send(rx_overflow)
        peer.send(vxbus.make_can_message("ams_status", soc=7))
        assert bus.recv(timeout=5.0).message.name == "ams_status"
        assert (told, bus.controller_overflows, bus.bus_state.controller_overflows, bus.dropped) == ([1], 1, 1, 0)
