"""Logs: lazy reading frame by frame, column-wise decoding into NumPy and pandas, malformed lines."""
import math
import os
import pathlib
import random
import threading

import numpy
import pytest

import vxbus

SOURCE = pathlib.Path(os.environ.get("VXBUS_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
MIXED = pathlib.Path(__file__).parent / "fixtures" / "mixed.log"
MIXED_MALFORMED = [24, 33, 39]  # odd hex digits, no '#', bad time stamp


@pytest.fixture(scope="module")
def every_message_log(tmp_path_factory):
    """Random payloads of every message (every multiplexer value too), shuffled."""
    rng = random.Random(5)
    frames = []
    for message in vxbus.messages:
        for _ in range(25):
            payload = bytearray(rng.getrandbits(8) for _ in range(message.length))
            if message.multiplexer is not None:
                payload[0], payload[1] = rng.randrange(12), 0
            frames.append((message.frame_id, bytes(payload)))
    rng.shuffle(frames)
    path = tmp_path_factory.mktemp("logs") / "every_message.log"
    with open(path, "w") as out:
        for i, (frame_id, payload) in enumerate(frames):
            out.write(f"({1766000000 + i * 0.000125:.6f}) can0 {frame_id:03X}#{payload.hex().upper()}\n")
    return path


def logs_to_compare(every_message_log):
    yield every_message_log
    yield MIXED
    sample = SOURCE / "examples" / "logs" / "sample.log"
    if sample.exists():
        yield sample


@pytest.mark.parametrize("raw", [False, True])
def test_column_wise_agrees_with_frame_by_frame(every_message_log, raw):
    for path in logs_to_compare(every_message_log):
        expected = {}
        for frame in vxbus.read_log(path, errors="ignore"):
            if frame.message is None or len(frame.data) < frame.message.length:
                continue
            name, values = frame.decode(raw=raw)
            columns = expected.setdefault(name, {"timestamps": [], **{s: [] for s in frame.message.signal_names}})
            columns["timestamps"].append(frame.timestamp)
            for signal in frame.message.signal_names:
                columns[signal].append(values.get(signal, 0 if raw else math.nan))
        log = vxbus.decode_log(path, raw=raw, errors="ignore")
        assert set(log) == set(expected), path
        assert log.frames == sum(len(c["timestamps"]) for c in expected.values())
        for name, columns in expected.items():
            decoded = log[name]
            numpy.testing.assert_array_equal(decoded.timestamps, numpy.array(columns["timestamps"]))
            assert list(decoded) == list(vxbus.message(name).signal_names)
            for signal in decoded:
                assert decoded[signal].dtype == (numpy.int64 if raw else numpy.float64)
                numpy.testing.assert_array_equal(decoded[signal], numpy.array(columns[signal]), err_msg=f"{path} {name}.{signal}")


def test_mixed_log_accounts_for_every_line():
    log = vxbus.decode_log(MIXED, errors="ignore")
    assert [line for line, _ in log.malformed] == MIXED_MALFORMED
    assert "odd number of hex digits" in log.malformed[0][1]
    assert log.rejected == [(20, "inverter_velocity needs 8 bytes, the frame has 2")]
    assert log.unknown == {0x7FF: 1}
    assert log.other_frames == 2  # one extended, one remote
    assert log.lines == 48 and log.frames == 40
    # Multiplexed signals: NaN where the frame carries another one.
    mux = log["stw_param_set"]
    on = mux["stw_param_set"] == 5
    assert on.any() and not numpy.isnan(mux["stw_param_tc_on"][on]).any()
    assert numpy.isnan(mux["stw_param_tc_on"][~on]).all()


def test_malformed_lines_are_reported_with_their_numbers():
    with pytest.warns(UserWarning, match=r"3 malformed line\(s\) skipped; first at line 24: odd number"):
        vxbus.decode_log(MIXED)
    with pytest.raises(vxbus.LogError) as caught:
        vxbus.decode_log(MIXED, errors="raise")
    assert (caught.value.line, caught.value.path) == (24, str(MIXED))
    assert str(caught.value).startswith(f"{MIXED}:24: error: odd number of hex digits")

    reader = vxbus.read_log(MIXED, errors="raise")
    before = []
    with pytest.raises(vxbus.LogError) as caught:
        for frame in reader:
            before.append(frame.line)
    assert caught.value.line == 24 and before[-1] == 23
    with pytest.warns(UserWarning) as warned:
        reader = vxbus.read_log(MIXED)
        frames = list(reader)
    assert [str(w.message).split(":")[1] for w in warned] == ["24", "33", "39"]
    assert [line for line, _ in reader.malformed] == MIXED_MALFORMED
    assert len(frames) == 48 - 1 - 3  # a blank line, three malformed ones


def test_frames_of_a_log_keep_what_the_line_says():
    frames = {frame.line: frame for frame in vxbus.read_log(MIXED, errors="ignore")}
    first = frames[1]
    assert (first.timestamp, first.interface, first.frame_id, first.data.hex()) == (
        1766380000.001476, "vcan0", 0x779, "215eea9a79a09410")
    assert first.message.name == "inverter_torque_actual_cw"
    assert frames[12].is_extended_id and frames[12].message is None
    assert frames[16].is_remote_frame and frames[16].data == b""
    with pytest.raises(vxbus.FrameError, match="extended frame"):
        frames[12].decode()
    with pytest.raises(vxbus.FrameError, match="needs 8 bytes"):
        frames[20].decode()


def test_selection_and_dataframe():
    log = vxbus.decode_log(MIXED, ["ams_status", 0x402], errors="ignore")
    assert set(log) == {"ams_status", "stw_param_set"}
    frame = log.dataframe("ams_status")
    assert list(frame.columns) == list(vxbus.message("ams_status").signal_names)
    assert frame.index.name == "timestamp"
    numpy.testing.assert_array_equal(frame.index.to_numpy(), log["ams_status"].timestamps)
    numpy.testing.assert_array_equal(frame["soc"].to_numpy(), log["ams_status"]["soc"])
    assert list(log["ams_status"].dataframe(time_index=False).columns)[0] == "timestamp"
    with pytest.raises(vxbus.UnknownNameError, match="did you mean ams_status"):
        vxbus.decode_log(MIXED, ["ams_stats"])
    with pytest.raises(KeyError, match="does not occur"):
        log["inverter_velocity"]
    with pytest.raises(vxbus.UnknownNameError, match="did you mean soc"):
        log["ams_status"]["sox"]


def test_progress_and_file_errors(tmp_path):
    seen = []
    vxbus.decode_log(MIXED, errors="ignore", progress=lambda done, total: seen.append((done, total)))
    # A small file is done before the first progress tick would come: no waiting for one.
    assert seen == [(MIXED.stat().st_size,) * 2]
    with pytest.raises(FileNotFoundError, match="no_such.log"):
        vxbus.decode_log(tmp_path / "no_such.log")
    with pytest.raises(FileNotFoundError):
        vxbus.read_log(tmp_path / "no_such.log")
    empty = tmp_path / "empty.log"
    empty.write_text("")
    assert (len(vxbus.decode_log(empty)), list(vxbus.read_log(empty))) == (0, [])
    with pytest.raises(ValueError, match="errors must be"):
        vxbus.decode_log(MIXED, errors="skip")


def test_parts_decoded_in_parallel_join_as_one_pass(tmp_path):
    # Large enough for several parts; malformed and short lines all over, so line numbers must be
    # counted on correctly from part to part.
    rng = random.Random(9)
    pool = [f"{m.frame_id:03X}#{bytes(rng.getrandbits(8) for _ in range(m.length)).hex()}" for m in vxbus.messages]
    path = tmp_path / "large.log"
    with open(path, "w") as out:
        for i in range(700_000):
            if i % 65_537 == 3:
                out.write("(1.5) can0 776#ABC\n")
            elif i % 91_001 == 5:
                out.write("(1.5) can0 776#AB\n")
            else:
                out.write(f"({i}.000001) can0 {pool[i % len(pool)]}\n")
    assert path.stat().st_size > 3 * 8 << 20
    for raw in (False, True):
        one = vxbus.decode_log(path, raw=raw, errors="ignore", threads=1)
        many = vxbus.decode_log(path, raw=raw, errors="ignore", threads=5)
        assert (many.lines, many.frames, many.malformed, many.rejected) == (one.lines, one.frames, one.malformed,
                                                                           one.rejected)
        assert one.malformed[1][0] == 65_537 + 3 + 1
        assert set(many) == set(one)
        for name in one:
            numpy.testing.assert_array_equal(many[name].timestamps, one[name].timestamps)
            for signal in one[name]:
                numpy.testing.assert_array_equal(many[name][signal], one[name][signal])
    with pytest.raises(vxbus.LogError) as caught:
        vxbus.decode_log(path, errors="raise", threads=5)
    assert caught.value.line == 4


@pytest.mark.parametrize("length, rejected", [(7, True), (8, False), (0, True)])
def test_a_frame_shorter_than_its_message_is_rejected_by_the_column_decoder(tmp_path, length, rejected):
    path = tmp_path / "edge.log"
    path.write_text(f"(1.0) can0 776#{'11' * length}\n")
    log = vxbus.decode_log(path, errors="ignore")
    expected = [(1, f"inverter_velocity needs 8 bytes, the frame has {length}")] if rejected else []
    assert (log.rejected, log.frames) == (expected, 0 if rejected else 1)


@pytest.mark.parametrize("path", [None, 12, 1.5])
def test_decode_log_refuses_what_is_no_path(path):
    for call in (vxbus.decode_log, vxbus.read_log):
        with pytest.raises(TypeError):
            call(path)


def test_paths_are_taken_as_the_file_functions_take_them(tmp_path):
    path = tmp_path / "log ü.log"
    path.write_text("(1.0) can0 776#DC0500003CF6FFFF\n")
    for given in (str(path), os.fsencode(path), path):
        reader = vxbus.read_log(given)
        assert repr(reader).startswith(f"<LogReader {path}")
        assert [frame.frame_id for frame in reader] == [0x776]
        assert vxbus.decode_log(given).path == str(path)


def test_a_huge_misspelt_name_costs_little_to_suggest_for():
    # Run in a child with its address space capped, so that a quadratic search fails instead of
    # slowing the machine down.
    script = ("import resource, vxbus\n"
              "soft, hard = resource.getrlimit(resource.RLIMIT_AS)\n"
              "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
              "resource.setrlimit(resource.RLIMIT_AS, (used + (64 << 20), hard))\n"
              "for lookup in (lambda n: vxbus.message(n), lambda n: vxbus.encode('ams_status', **{n: 1})):\n"
              "    try:\n"
              "        lookup('s' + 'o' * 1_000_000)\n"
              "    except vxbus.UnknownNameError as error:\n"
              "        assert 'did you mean' not in str(error)[-200:], str(error)[-200:]\n"
              "print('ok')\n")
    import subprocess
    import sys
    finished = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=600)
    assert (finished.returncode, finished.stdout) == (0, "ok\n"), finished.stderr[-2000:]


def boundary_log(tmp_path, threads, long_line):
    """A log whose part boundaries (size // threads * i) each fall inside a line of long_line bytes."""
    pool = [f"{m.frame_id:03X}#{'5A' * m.length}" for m in vxbus.messages]
    short = [f"({i}.000001) can0 {pool[i % len(pool)]}\n" for i in range(4000)]
    long = "(2.0) can0 " + "7" * long_line + "\n"
    size = sum(map(len, short)) + (threads - 1) * len(long)
    boundaries = [size // threads * i for i in range(1, threads)]
    lines, at = [], 0
    for line in short:
        while boundaries and at <= boundaries[0] < at + len(long):
            lines.append(long)  # starts at or before the boundary and reaches past it
            at += len(long)
            boundaries.pop(0)
        lines.append(line)
        at += len(line)
    path = tmp_path / f"boundaries-{long_line}.log"
    path.write_text("".join(lines))
    assert path.stat().st_size == size and not boundaries
    return path


@pytest.mark.parametrize("long_line", [200, 70_000, 3_000_000])  # the last is longer than the read buffer
def test_every_thread_count_gives_one_threads_result_at_any_part_boundary(tmp_path, long_line):
    path = boundary_log(tmp_path, 4, long_line)
    def decoded(threads):
        return vxbus._vxbus._decode_log(str(path), [], False, False, None, threads, 1)
    one = decoded(1)
    assert one["lines"] == 4003
    for threads in (2, 3, 4, 7):
        many = decoded(threads)
        assert [many[key] for key in ("lines", "frames", "malformed", "rejected")] == \
            [one[key] for key in ("lines", "frames", "malformed", "rejected")], threads
        assert many["messages"].keys() == one["messages"].keys()
        for name, (stamps, signals) in one["messages"].items():
            numpy.testing.assert_array_equal(many["messages"][name][0], stamps)
            for signal, values in signals.items():
                numpy.testing.assert_array_equal(many["messages"][name][1][signal], values)


def test_decode_log_is_cancelled_inside_an_endless_line():
    # A pipe fed with one line that never ends; the progress callback stops the decoding.
    read_end, write_end = os.pipe()

    def feed():
        try:
            with os.fdopen(write_end, "wb") as out:
                while True:
                    out.write(b"7" * 65536)
        except OSError:
            pass  # the reading end was closed

    threading.Thread(target=feed, daemon=True).start()
    calls = []

    class Stop(Exception):
        pass

    def progress(done, total):
        calls.append(done)
        if len(calls) == 3:
            raise Stop
    try:
        with pytest.raises(Stop):
            vxbus.decode_log(f"/dev/fd/{read_end}", progress=progress)
    finally:
        os.close(read_end)


def test_iterating_never_raises_and_decoding_is_asked_for():
    # The module's own loop over a log with frames of no can1 message and short payloads.
    decoded = []
    for frame in vxbus.read_log(MIXED, errors="ignore"):
        result = frame.decode(errors="ignore")
        if result is not None:
            decoded.append(frame.line)
    frames = {frame.line: frame for frame in vxbus.read_log(MIXED, errors="ignore")}
    assert frames[12].decode(errors="ignore") is None  # extended
    assert frames[16].decode(errors="ignore") is None  # remote
    assert frames[20].decode(errors="ignore") is None  # one byte short
    assert vxbus.Frame(0x7E5, b"\x01").decode(errors="ignore") is None  # no can1 message
    assert frames[1].decode(errors="ignore") == frames[1].decode()
    assert 12 not in decoded and 20 not in decoded and 1 in decoded
    with pytest.raises(ValueError, match="errors must be"):
        frames[1].decode(errors="warn")


def test_dataframe_with_a_datetime_index_in_utc():
    log = vxbus.decode_log(MIXED, ["ams_status"], errors="ignore")
    frame = log.dataframe("ams_status", time_index="datetime")
    assert str(frame.index.dtype) == "datetime64[ns, UTC]"
    assert frame.index.name == "timestamp"
    expected = numpy.rint(log["ams_status"].timestamps * 1e6).astype("int64") * 1000
    numpy.testing.assert_array_equal(frame.index.asi8, expected)
    numpy.testing.assert_array_equal(frame["soc"].to_numpy(), log["ams_status"]["soc"])
    assert len(frame.resample("1s").mean()) >= 1
    with pytest.raises(ValueError, match="time_index"):
        log.dataframe("ams_status", time_index="seconds")


def test_can_fd_lines_keep_their_flags_and_are_counted_where_not_decoded(tmp_path):
    payload = bytes(range(64))
    path = tmp_path / "fd.log"
    path.write_text(
        "(1766380000.000100) vcan2 776##3" + payload.hex().upper() + "\n"  # BRS and ESI; a can1 identifier
        "(1766380000.000200) vcan2 00A#835C100401908100\n"
        "(1766380000.000300) vcan2 12345678##1" + payload[:12].hex() + "\n"
        "(1766380000.000400) vcan2 123##0\n")
    frames = list(vxbus.read_log(path, errors="raise"))
    flags = [(f.is_fd, f.bitrate_switch, f.error_state_indicator, f.is_extended_id, len(f.data)) for f in frames]
    assert flags == [(True, True, True, False, 64), (False, False, False, False, 8),
                     (True, True, False, True, 12), (True, False, False, False, 0)]
    assert frames[0].data == payload and frames[0].message is None
    with pytest.raises(vxbus.FrameError, match="CAN FD frame carries no can1 message"):
        frames[0].decode()

    with pytest.warns(UserWarning, match=r"3 CAN FD frame\(s\) not decoded"):
        log = vxbus.decode_log(path)
    assert (log.fd_frames, log.other_frames, log.frames, list(log)) == (3, 3, 1, ["ams_status"])
    assert "3 CAN FD frames not decoded" in repr(log)
    assert vxbus.decode_log(path, errors="ignore", threads=2).fd_frames == 3


def test_python_can_fd_messages_are_not_decoded_as_can1():
    import can

    fd = can.Message(arbitration_id=0x776, is_extended_id=False, is_fd=True, data=bytes(8))
    with pytest.raises(vxbus.FrameError, match="CAN FD"):
        vxbus.decode_can_message(fd)
