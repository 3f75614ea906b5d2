"""Logs of other tools: files python-can writes (ASC, BLF, TRC 1.0 and 2.1) read by vxbus, and files
vxbus convert writes read by python-can, with the same frames and time stamps.

python-can (Debian's python3-can) runs in a child process with TZ=UTC: it takes the dates in file
headers as local time, and vxbus takes them as UTC. Its writers have faults of their own in start
times (ASC's date line is the time of writing, TRC's $STARTTIME is days and milliseconds), so frames
are compared with their offsets from the first frame, and the start vxbus finds with the header.
"""
import datetime
import json
import os
import struct
import subprocess

import pytest

import vxbus

START = 1766400000.123456  # 2025-12-22 10:40:00.123456 UTC

# (offset, channel, id, extended, remote, fd, brs, dlc or length, data, rx)
FRAMES = [
    (0.0, 0, 0x123, False, False, False, False, 3, "112233", True),
    (0.100250, 1, 0x1ABCDEF0, True, False, False, False, 8, "0001020304050607", False),
    (0.2, 0, 0x7FF, False, True, False, False, 4, "", True),
    (0.300001, 0, 0x456, False, False, True, True, 12, "000102030405060708090A0B", True),
    (1.5, 1, 0x10, True, False, True, False, 16, "00112233445566778899AABBCCDDEEFF", False),
    (2.75, 0, 0x100, False, False, False, False, 0, "", True),
]

PYTHON_CAN = r"""
import json, sys
import can
from can.io.trc import TRCFileVersion

def message(row, start):
    offset, channel, ident, extended, remote, fd, brs, length, data, rx = row
    return can.Message(timestamp=start + offset, channel=channel, arbitration_id=ident, is_extended_id=extended,
                       is_remote_frame=remote, is_fd=fd, bitrate_switch=brs, dlc=length,
                       data=bytes.fromhex(data), is_rx=rx)

command, path = sys.argv[1], sys.argv[2]
if command == "write":
    rows, start, version = json.loads(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
    writer = can.Logger(path)
    if version == "1.0":
        writer.file_version = TRCFileVersion.V1_0
    for row in rows:
        writer.on_message_received(message(row, start))
    writer.stop()
else:
    out = []
    for m in can.LogReader(path):
        out.append([m.timestamp, m.channel, m.arbitration_id, m.is_extended_id, m.is_remote_frame, m.is_fd,
                    m.bitrate_switch, m.dlc, m.data.hex().upper(), m.is_rx])
    print(json.dumps(out))
"""


def python_can(*args):
    result = subprocess.run(["/usr/bin/python3", "-c", PYTHON_CAN, *args], capture_output=True, text=True,
                            env={**os.environ, "TZ": "UTC"}, check=True)
    return result.stdout


def written_by_python_can(path, rows, version=""):
    python_can("write", str(path), json.dumps(rows), repr(START), version)


def frames_of(rows):
    """What both sides must agree on, times aside."""
    return [(channel, ident, extended, remote, fd, brs if fd else False, length, "" if remote else data)
            for (_, channel, ident, extended, remote, fd, brs, length, data, _) in rows]


def vxbus_rows(path):
    rows = []
    for frame in vxbus.read_log(path, errors="raise"):
        rows.append((frame.timestamp, int(frame.interface[3:]), frame.frame_id, frame.is_extended_id,
                     frame.is_remote_frame, frame.is_fd, False, frame.dlc, frame.data.hex().upper(), True))
    return rows


def assert_offsets(times, offsets, tolerance):
    assert len(times) == len(offsets)
    for time, offset in zip(times, offsets):
        assert time - times[0] == pytest.approx(offset - offsets[0], abs=tolerance)


def header_line(path, prefix):
    with open(path, encoding="latin-1") as text:
        return next(line for line in text if line.startswith(prefix)).strip()


def utc(text, layout):
    return datetime.datetime.strptime(text, layout).replace(tzinfo=datetime.timezone.utc).timestamp()


@pytest.mark.parametrize("suffix,version", [(".asc", ""), (".blf", ""), (".trc", "2.1"), (".trc", "1.0")])
def test_files_python_can_writes_are_read_with_the_same_frames_and_times(tmp_path, suffix, version):
    # python-can's TRC writer leaves out remote and FD frames, its version 1.0 the channels too.
    rows = [row for row in FRAMES if suffix != ".trc" or not (row[4] or row[5])]
    if version == "1.0":
        rows = [(row[0], 0) + row[2:] for row in rows]
    path = tmp_path / f"python-can{suffix}"
    written_by_python_can(path, rows, version)
    ours = vxbus_rows(str(path))
    ours_frames = [(channel, ident, extended, remote, fd, False, length, data)
                   for (_, channel, ident, extended, remote, fd, _, length, data, _) in ours]
    expected = [(channel, ident, extended, remote, fd, False, length, data)
                for (channel, ident, extended, remote, fd, _, length, data) in frames_of(rows)]
    assert ours_frames == expected
    # python-can's TRC 1.0 writer rounds the offsets to whole milliseconds.
    assert_offsets([row[0] for row in ours], [row[0] for row in rows], 5e-4 if version == "1.0" else 1.5e-6)

    # The start: what the header says, plus the first frame's offset in the file.
    if suffix == ".asc":
        date = header_line(path, "Begin Triggerblock").split(None, 2)[2]
        start = utc(date, "%a %b %d %I:%M:%S.%f %p %Y")
        assert ours[0][0] == pytest.approx(start, abs=1e-6)  # python-can writes the first frame at 0
    elif suffix == ".blf":
        with open(path, "rb") as blf:
            fields = struct.unpack_from("<8H", blf.read(144), 40)
        year, month, _, day, hour, minute, second, millisecond = fields
        start = datetime.datetime(year, month, day, hour, minute, second, millisecond * 1000,
                                  tzinfo=datetime.timezone.utc).timestamp()
        theirs = json.loads(python_can("read", str(path)))
        assert ours[0][0] == pytest.approx(theirs[0][0], abs=1e-6)
        assert start <= ours[0][0] < start + 0.001
    elif version == "2.1":
        days = float(header_line(path, ";$STARTTIME=").split("=")[1])
        assert ours[0][0] == pytest.approx((days - 25569) * 86400, abs=1e-5)
    else:
        assert ours[0][0] == pytest.approx(0.0)  # TRC 1.0 has no start: offsets only


@pytest.mark.parametrize("suffix", [".asc", ".blf", ".trc"])
def test_files_vxbus_writes_are_read_by_python_can_with_the_same_frames_and_times(tmp_path, suffix):
    rows = [row for row in FRAMES if suffix != ".trc" or not (row[4] or row[5])]
    source = tmp_path / "source.log"
    with open(source, "w") as log:
        for offset, channel, ident, extended, remote, fd, brs, length, data, _ in rows:
            text = f"{ident:08X}" if extended else f"{ident:03X}"
            text += f"#R{length}" if remote else (f"##{1 if brs else 0}{data}" if fd else f"#{data}")
            log.write(f"({START + offset:.6f}) can{channel} {text}\n")
    converted = tmp_path / f"vxbus{suffix}"
    subprocess.run([os.environ["VXBUS_TOOL"], "convert", str(source), str(converted)], check=True,
                   capture_output=True)
    theirs = json.loads(python_can("read", str(converted)))
    if suffix == ".trc":
        # python-can's TRC reader gives the bus number as it stands (its writer adds one).
        theirs = [row[:1] + [row[1] - 1] + row[2:] for row in theirs]
    theirs_frames = [(channel, ident, extended, remote, fd, brs, length, "" if remote else data)
                     for (_, channel, ident, extended, remote, fd, brs, length, data, _) in theirs]
    assert theirs_frames == frames_of(rows)
    assert_offsets([row[0] for row in theirs], [row[0] for row in rows], 1.5e-6)
    if suffix == ".blf":
        assert theirs[0][0] == pytest.approx(START, abs=1e-6)  # absolute, from the header
    # And back through our own reader, to the microsecond.
    ours = vxbus_rows(str(converted))
    assert [row[0] for row in ours] == pytest.approx([START + row[0] for row in rows], abs=1e-6)


def test_every_reader_serves_decode_log_and_reports_bad_input_by_line(tmp_path):
    message = next(m for m in vxbus.messages if m.multiplexer is None)
    payload = bytes(range(message.length)).hex(" ").upper()
    asc = tmp_path / "bench.asc"
    asc.write_text("date Mon Dec 22 10:40:00.000 am 2025\nbase hex  timestamps absolute\n"
                   f"   0.500000 1  {message.frame_id:X}             Rx   d {message.length} {payload}\n"
                   "   0.600000 1  J1939TP FEEBp 3 0 4 -> FF\n"
                   f"   0.700000 1  {message.frame_id:X}             Rx   d {message.length} {payload}\n")
    decoded = vxbus.decode_log(str(asc), errors="ignore")
    assert list(decoded[message.name].timestamps) == [1766400000.5, 1766400000.7]
    assert [line for line, _ in decoded.malformed] == [4]
    reader = vxbus.read_log(str(asc), errors="ignore")
    assert [frame.line for frame in reader] == [3, 5]
    assert [line for line, _ in reader.malformed] == [4]
    gzip = tmp_path / "race.log.gz"
    gzip.write_bytes(b"\x1f\x8b\x08\x00\x00\x00")
    with pytest.raises(vxbus.LogError, match="looks like a gzip archive"):
        vxbus.read_log(str(gzip))
    with pytest.raises(vxbus.LogError, match="looks like a gzip archive"):
        vxbus.decode_log(str(gzip))
