"""Decodes random and edge-case payloads of every message of a DBC file twice, with the generated code
(through DRIVER, see decode_driver.cpp) and with canmatrix, and fails on any difference: raw values
must be equal, physical values equal up to the rounding of double arithmetic, and a multiplexed
signal that canmatrix finds absent must be left at 0 by the generated unpack. The descriptions
(units, comments, value names, cycle times) must be canmatrix's too.

usage: /usr/bin/python3 compare_with_canmatrix.py DRIVER DATABASE.dbc
"""
import math
import random
import subprocess
import sys

import canmatrix.formats

PAYLOADS_PER_MESSAGE = 1000
# Bytes at the edges of multiplexer values, ranges and signs, drawn more often than chance would.
EDGE_BYTES = (0x00, 0x01, 0x02, 0x03, 0x04, 0x7F, 0x80, 0xC7, 0xC8, 0xFF)


def payloads(length, rng):
    yield bytes(length)
    yield bytes([0xFF] * length)
    for _ in range(PAYLOADS_PER_MESSAGE):
        yield bytes(rng.choice(EDGE_BYTES) if rng.random() < 0.6 else rng.getrandbits(8) for _ in range(length))


def same_raw(ours, theirs, is_float):
    if not is_float:
        return int(ours) == int(theirs)
    a, b = float(ours), float(theirs)
    return (math.isnan(a) and math.isnan(b)) or a == b


def same_physical(ours, theirs):
    a, b = float(ours), float(theirs)
    if math.isnan(a) or math.isnan(b) or math.isinf(a) or math.isinf(b):
        return (math.isnan(a) and math.isnan(b)) or a == b
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-300)


def text_of(hex_text):
    return "" if hex_text == "-" else bytes.fromhex(hex_text).decode("utf-8")


def compare_descriptions(driver, database):
    """Units, comments, value names and cycle times (GenMsgCycleTime, its default included)."""
    result = subprocess.run([driver, "--descriptions"], capture_output=True, text=True, check=True)
    frames = {frame.name: frame for frame in database.frames}
    failures = []
    frame = None
    for line in result.stdout.splitlines():
        words = line.split(" ")
        if words[0] == "message":
            frame = frames[words[1]]
            cycle_time = int(frame.attribute("GenMsgCycleTime", database) or 0)
            ours = (int(words[2]), text_of(words[3]))
            theirs = (cycle_time, frame.comment or "")
        else:
            signal = frame.signal_by_name(words[1])
            values = {int(raw): text_of(name) for raw, name in (word.split("=") for word in words[4:])}
            ours = (text_of(words[2]), text_of(words[3]), values)
            theirs = (signal.unit or "", signal.comment or "", dict(signal.values))
        if ours != theirs:
            failures.append("%s: %r here, %r in canmatrix" % (" ".join(words[:2]), ours, theirs))
    if failures:
        sys.exit("%d descriptions differ:\n%s" % (len(failures), "\n".join(failures[:20])))


def main(driver, database_path):
    database = canmatrix.formats.loadp_flat(database_path, dbcImportEncoding="utf-8", dbcImportCommentEncoding="utf-8")
    compare_descriptions(driver, database)
    rng = random.Random(23)
    frames = []
    for frame in database.frames:
        word = frame.arbitration_id.id | (0x80000000 if frame.arbitration_id.extended else 0)
        for payload in payloads(frame.size, rng):
            frames.append((frame, word, payload))
    request = "".join("%x %s\n" % (word, payload.hex() or "-") for _, word, payload in frames)
    result = subprocess.run([driver], input=request, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit("%s failed (%d): %s" % (driver, result.returncode, result.stderr))
    decoded = []
    for line in result.stdout.splitlines():
        if line.startswith("frame "):
            decoded.append({})
        else:
            name, raw, physical = line.split(" ")
            decoded[-1][name] = (raw, physical)
    if len(decoded) != len(frames):
        sys.exit("%d frames sent, %d decoded" % (len(frames), len(decoded)))

    failures = []
    compared = 0
    for (frame, word, payload), ours in zip(frames, decoded):
        theirs = frame.decode(payload)
        for signal in frame.signals:
            where = "%s.%s of %s" % (frame.name, signal.name, payload.hex())
            if signal.name not in theirs:
                if ours[signal.name][0] not in ("0", "-0"):
                    failures.append("%s: absent for canmatrix, %s here" % (where, ours[signal.name][0]))
                continue
            raw, physical = ours[signal.name]
            compared += 1
            if not same_raw(raw, theirs[signal.name].raw_value, signal.is_float):
                failures.append("%s: raw %s here, %s in canmatrix" % (where, raw, theirs[signal.name].raw_value))
            elif not same_physical(physical, theirs[signal.name].phys_value):
                failures.append("%s: physical %s here, %s in canmatrix" % (where, physical, theirs[signal.name].phys_value))
    if failures:
        sys.exit("%d differences, for example:\n%s" % (len(failures), "\n".join(failures[:20])))
    print("%s: %d frames, %d values as canmatrix decodes them" % (database_path, len(frames), compared))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
