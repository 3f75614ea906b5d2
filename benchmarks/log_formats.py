#!/usr/bin/python3
"""Frames per second of the log readers, per format, as ratios measured in the same run.

  reader vs python-can   the log library's frame source alone (benchmarks/log_read_throughput)
                         against python-can's LogReader over the same file
  decode vs candump      vxbus decode IN (text output) against vxbus decode of the same frames
                         as a candump log

The frames are random payloads of every can1 message (fixed seed), --frames of them (default
500000), written as candump by this script and as ASC, BLF and TRC by vxbus convert; MF4 (which
python-can cannot read) is written here from the standard's block layout, in DZ blocks of 64 KiB.
Not part of the test suite. Run: /usr/bin/python3 benchmarks/log_formats.py BUILD_DIR [--frames N]
"""
import argparse
import os
import random
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import can


def write_candump(path, frames):
    rng = random.Random(2026)
    listed = subprocess.run([VXBUS, "list"], capture_output=True, text=True, check=True).stdout.splitlines()[1:]
    messages = [(int(line.split()[0], 16), int(line.split()[2])) for line in listed if line.split()]
    start = 1766400000.0
    with open(path, "w") as out:
        for i in range(frames):
            ident, length = messages[rng.randrange(len(messages))]
            payload = rng.getrandbits(8 * length).to_bytes(length, "little").hex().upper() if length else ""
            out.write(f"({start + i * 0.000125:.6f}) can{i % 2} {ident:03X}#{payload}\n")
    return messages


def write_mf4(path, candump):
    """CAN_DataFrame records (time, bus, id, DLC, length, 64 data bytes) in DZ blocks of a DL list."""
    out = bytearray(b"MDF     4.10    bench   " + bytes(4) + struct.pack("<H", 410)).ljust(64, b"\0")

    def block(kind, links, data):
        at = len(out)
        out.extend(kind + bytes(4) + struct.pack("<QQ", 24 + 8 * len(links) + len(data), len(links)))
        for target in links:
            out.extend(struct.pack("<Q", target))
        out.extend(data)
        out.extend(bytes((8 - len(out) % 8) % 8))
        return at

    def link(at, index, target):
        out[at + 24 + 8 * index:at + 32 + 8 * index] = struct.pack("<Q", target)

    def text(value):
        return block(b"##TX", [], value.encode() + b"\0")

    def channel(name, kind, data_type, bit_offset, byte_offset, bits):
        return block(b"##CN", [0, 0, text(name), 0, 0, 0, 0, 0],
                     struct.pack("<BBBBLLLLBBH", kind, 1 if kind == 2 else 0, data_type, bit_offset, byte_offset,
                                 bits, 0, 0, 0, 0, 0) + bytes(48))

    header = block(b"##HD", [0] * 6, struct.pack("<QhhBBBBdd", 1766400000 * 10**9, 0, 0, 2, 0, 0, 0, 0, 0))
    channels = [channel("Timestamp", 2, 4, 0, 0, 64), channel("CAN_DataFrame.BusChannel", 0, 0, 0, 8, 8),
                channel("CAN_DataFrame.ID", 0, 0, 0, 9, 29), channel("CAN_DataFrame.IDE", 0, 0, 7, 12, 1),
                channel("CAN_DataFrame.DLC", 0, 0, 0, 13, 4), channel("CAN_DataFrame.DataLength", 0, 0, 0, 14, 7),
                channel("CAN_DataFrame.DataBytes", 0, 10, 0, 15, 512)]
    for first, second in zip(channels, channels[1:]):
        link(first, 0, second)
    group = block(b"##CG", [0, channels[0], text("CAN_DataFrame"), 0, 0, 0], struct.pack("<QQHH4xLL", 0, 0, 0, 0, 79, 0))
    records = bytearray()
    with open(candump) as lines:
        for line in lines:
            stamp, interface, frame = line.split()
            ident, payload = frame.split("#")
            data = bytes.fromhex(payload)
            records += struct.pack("<dBLBB", float(stamp[1:-1]) - 1766400000, int(interface[3:]) + 1, int(ident, 16),
                                   len(data), len(data)) + data.ljust(64, b"\0")
    pieces = []
    for at in range(0, len(records), 65536):
        chunk = bytes(records[at:at + 65536])
        packed = zlib.compress(chunk)
        pieces.append(block(b"##DZ", [], b"DT\0\0" + struct.pack("<LQQ", 0, len(chunk), len(packed)) + packed))
    listing = block(b"##DL", [0] + pieces, b"\x01" + bytes(3) + struct.pack("<LQ", len(pieces), 65536))
    data_group = block(b"##DG", [0, group, listing, 0], bytes(8))
    link(header, 0, data_group)
    with open(path, "wb") as mf4:
        mf4.write(out)


def seconds(command, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        started = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - started)
    return best


def reader_seconds(path, repeat=3):
    best = float("inf")
    for _ in range(repeat):
        result = subprocess.run([READER, path], capture_output=True, text=True, check=True).stdout.split()
        best = min(best, float(result[3]))
    return best


def python_can_seconds(path):
    started = time.perf_counter()
    count = sum(1 for _ in can.LogReader(path))
    return time.perf_counter() - started, count


def main():
    global VXBUS, READER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--frames", type=int, default=500000)
    arguments = parser.parse_args()
    VXBUS = os.path.join(arguments.build, "vxbus", "vxbus")
    READER = os.path.join(arguments.build, "benchmarks", "log_read_throughput")
    with tempfile.TemporaryDirectory() as work:
        files = {"candump": os.path.join(work, "bench.log")}
        write_candump(files["candump"], arguments.frames)
        for kind in ("asc", "blf", "trc"):
            files[kind] = os.path.join(work, f"bench.{kind}")
            subprocess.run([VXBUS, "convert", files["candump"], files[kind]], check=True, stderr=subprocess.DEVNULL)
        files["mf4"] = os.path.join(work, "bench.mf4")
        write_mf4(files["mf4"], files["candump"])
        decode_candump = seconds([VXBUS, "decode", files["candump"]])
        print(f"{arguments.frames} frames; vxbus decode of the candump log: {arguments.frames / decode_candump:,.0f} frames/s")
        print(f"{'format':8} {'vxbus read':>14} {'python-can':>12} {'ratio':>8}   {'decode':>14} {'vs candump':>10}")
        for kind, path in files.items():
            read = reader_seconds(path)
            decode = seconds([VXBUS, "decode", path])
            if kind == "mf4":
                theirs, ratio = "(no reader)", ""
            else:
                their_seconds, count = python_can_seconds(path)
                assert count == arguments.frames, (kind, count)
                theirs = f"{count / their_seconds:,.0f}"
                ratio = f"{their_seconds / read:.1f}x"
            print(f"{kind:8} {arguments.frames / read:>14,.0f} {theirs:>12} {ratio:>8}   "
                  f"{arguments.frames / decode:>14,.0f} {decode / decode_candump:>9.2f}x")
        print("ratio: vxbus frames/s over python-can's (target >= 20x); vs candump: decode time over the "
              "candump log's (target <= 2x for asc and trc)")


if __name__ == "__main__":
    sys.exit(main())
