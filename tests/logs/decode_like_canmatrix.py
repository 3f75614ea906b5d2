"""vxbus decode of a log of every message of a database (extended identifiers, CAN FD frames up to 64
bytes, 64-bit and float signals) against canmatrix, an independent DBC reader: each frame's values
as canmatrix decodes its payload, and frames no message can carry whole reported, not dropped.

usage: /usr/bin/python3 decode_like_canmatrix.py VXBUS DATABASE_NAME DATABASE.dbc
"""
import json
import math
import random
import subprocess
import sys
import tempfile

import canmatrix.formats

PAYLOADS_PER_MESSAGE = 200


def identifier(frame):
    ident = frame.arbitration_id.id
    return "%08X" % ident if frame.arbitration_id.extended else "%03X" % ident


def log_line(time, ident, payload, fd):
    return "(%d.000000) can0 %s%s%s\n" % (time, ident, "##0" if fd else "#", payload.hex().upper())


def finite_payload(frame, rng):
    """Random bytes whose float signals hold finite values (JSON has no NaN)."""
    while True:
        payload = bytes(rng.getrandbits(8) for _ in range(frame.size))
        values = frame.decode(payload)
        if all(math.isfinite(float(value.phys_value)) for value in values.values()):
            return payload, values


def main(vxbus, name, database_path):
    database = canmatrix.formats.loadp_flat(database_path)
    rng = random.Random(23)
    lines = []
    expected = []  # per line: {signal: physical} or the status word
    for frame in database.frames:
        fd = frame.size > 8
        for _ in range(PAYLOADS_PER_MESSAGE):
            payload, values = finite_payload(frame, rng)
            lines.append(log_line(len(lines), identifier(frame), payload, fd))
            expected.append((frame.name, {signal: float(value.phys_value) for signal, value in values.items()}))
        if fd:
            # A classic frame of a CAN FD message cannot carry it whole.
            lines.append(log_line(len(lines), identifier(frame), bytes(8), False))
            expected.append((frame.name, "short"))
    lines.append(log_line(len(lines), "1FFFFFFF", bytes(2), False))
    expected.append((None, "unknown"))
    # Float signals whose bits are NaN and infinity: JSON has neither, the line says null.
    for frame in database.frames:
        floats = [signal for signal in frame.signals if signal.is_float]
        if floats:
            values = {signal.name: 0 for signal in frame.signals}
            values.update({floats[0].name: float("nan"), floats[-1].name: float("inf")})
            payload = frame.encode(values)
            lines.append(log_line(len(lines), identifier(frame), payload, frame.size > 8))
            expected.append((frame.name, {name: None if name in (floats[0].name, floats[-1].name) else 0.0
                                          for name in values}))
    for frame in database.frames:
        if frame.arbitration_id.extended:
            lines.append(log_line(len(lines), "%03X" % (frame.arbitration_id.id & 0x7FF), bytes(1), False))
            expected.append((None, "unknown"))

    with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
        log.write("".join(lines))
        log.flush()

        def run(*arguments):
            result = subprocess.run([vxbus, "--database", name, "decode", "-f", "jsonl", *arguments, log.name],
                                    capture_output=True, text=True, check=False)
            if result.returncode != 0:
                sys.exit("vxbus decode %s failed (%d): %s" % (" ".join(arguments), result.returncode, result.stderr))
            return [json.loads(line) for line in result.stdout.splitlines()]

        decoded = run()
        chosen = [frame.name for frame in database.frames if frame.arbitration_id.extended or frame.size > 8]
        only = run("--only", ",".join(chosen))
    wanted = [entry[0] for entry in expected if entry[0] in chosen]
    if [line.get("message") for line in only] != wanted:
        sys.exit("--only %s gave %d lines of %s, not the %d of those messages" %
                 (",".join(chosen), len(only), sorted(set(line.get("message") for line in only), key=str),
                  len(wanted)))
    if len(decoded) != len(lines):
        sys.exit("%d lines logged, %d decoded" % (len(lines), len(decoded)))

    failures = []
    compared = 0
    for line, ours, (message, theirs) in zip(lines, decoded, expected):
        if ours.get("message") != message:
            failures.append("%s: message %r here, %r expected" % (line.strip(), ours.get("message"), message))
        elif isinstance(theirs, str):
            if ours.get("status") != theirs:
                failures.append("%s: status %r here, %r expected" % (line.strip(), ours.get("status"), theirs))
        elif set(ours.get("signals", {})) != set(theirs):
            failures.append("%s: signals %s here, %s in canmatrix" % (line.strip(), ours.get("signals"), theirs))
        else:
            for signal, value in theirs.items():
                compared += 1
                if value is None:
                    if ours["signals"][signal] is not None:
                        failures.append("%s: %s = %s here, null wanted" % (line.strip(), signal, ours["signals"][signal]))
                    continue
                # Printed with the decimals of the signal's scale (float signals in shortest form).
                if not math.isclose(float(ours["signals"][signal]), value, rel_tol=1e-12, abs_tol=1e-9):
                    failures.append("%s: %s = %s here, %r in canmatrix" % (line.strip(), signal,
                                                                            ours["signals"][signal], value))
    if failures:
        sys.exit("%d differences, for example:\n%s" % (len(failures), "\n".join(failures[:20])))
    print("%s: %d frames, %d values as canmatrix decodes them" % (database_path, len(lines), compared))


if __name__ == "__main__":
    main(*sys.argv[1:4])
