#!/usr/bin/python3
"""Reads vxbus decode's csv (long and wide) and jsonl output of a log back with Python's csv and json
modules and checks every value against the codec's own, as codec_values prints it: each value is
the codec's rounded to the decimals written. The wide csv also loads into pandas as its users load
it: a time index, one float column per signal of the messages in the log.

Usage: parse_back.py VXBUS CODEC_VALUES LOG
"""
import csv
from decimal import Decimal
import io
import json
import re
import subprocess
import sys

LOG_LINE = re.compile(r"^\((\d+\.\d+)\) (\S+) ([0-9A-F]{3}|[0-9A-F]{8})#(R|[0-9A-F]*)$")


def read_log(path):
    """The frames of a candump log as dicts, parsed here without vxbus."""
    frames = []
    with open(path, encoding="ascii") as log:
        for number, line in enumerate(log, 1):
            match = LOG_LINE.match(line.rstrip("\n"))
            if not match:
                sys.exit(f"{path}:{number}: not a candump log line: {line!r}")
            time, interface, ident, data = match.groups()
            frames.append({"time": time, "interface": interface, "id": ident, "data": data,
                           "text": f"{ident}#{data}"})
    return frames


def codec_expectations(codec_values, frames):
    """For each frame: {signal: value} of the signals the frame carries, or None when the codec has
    no values for it (not a standard data frame of a catalogue message, or too short)."""
    standard = [f for f in frames if len(f["id"]) == 3 and f["data"] != "R"]
    request = "".join(f"{f['id']} {f['data']}\n" for f in standard)
    output = subprocess.run([codec_values], input=request, capture_output=True, text=True, check=True).stdout
    blocks = output.split("end\n")
    expected = {}
    for frame, block in zip(standard, blocks):
        rows = [line.split(" ") for line in block.splitlines()]
        if not rows or rows[0][2] == "short":
            continue
        message = rows[0][0]
        multiplexer = next((float(r[4]) for r in rows if r[2] == "multiplexer"), None)
        signals = {}
        for msg, signal, role, mux_value, value in rows:
            # A multiplexed signal is in the frame only when the multiplexer selects it.
            if role == "multiplexed" and float(mux_value) != multiplexer:
                continue
            signals[signal] = float(value)
        expected[id(frame)] = (message, signals)
    return expected


def run_vxbus(vxbus, *arguments):
    result = subprocess.run([vxbus, "decode", *arguments], capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        sys.exit(f"vxbus decode {' '.join(arguments)} failed ({result.returncode}): {result.stderr}")
    return result.stdout


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def agrees(text, codec):
    """text is the codec's value rounded to the decimals it has."""
    decimals = len(text.partition(".")[2])
    return abs(Decimal(text) - Decimal(codec)) <= Decimal(5) / 10 ** (decimals + 1)


def values_agree(texts, codec):
    return texts.keys() == codec.keys() and all(agrees(texts[name], codec[name]) for name in codec)


def check_long_csv(vxbus, log, frames, expected):
    rows = list(csv.DictReader(io.StringIO(run_vxbus(vxbus, "-f", "csv", log))))
    by_frame = {}
    for row in rows:
        by_frame.setdefault((row["time"], row["id"]), []).append(row)
    check(len(by_frame) == len(frames), f"csv: {len(by_frame)} frames, the log has {len(frames)}")
    for frame in frames:
        got = by_frame.get((frame["time"], frame["id"]), [])
        check(all(float(r["time"]) == float(frame["time"]) and r["interface"] == frame["interface"] for r in got),
              f"csv: time or interface of {frame['text']}")
        if id(frame) in expected:
            message, signals = expected[id(frame)]
            values = {r["signal"]: r["value"] for r in got}
            check(all(r["message"] == message for r in got), f"csv: message of {frame['text']}")
            check(values_agree(values, signals), f"csv: {frame['text']}: {values} != codec {signals}")
        else:
            check(len(got) == 1 and got[0]["frame"] == frame["text"] and got[0]["value"] == "",
                  f"csv: {frame['text']} should stand raw, got {got}")


def check_wide_csv(vxbus, log, frames, expected):
    rows = list(csv.DictReader(io.StringIO(run_vxbus(vxbus, "-f", "csv-wide", log))))
    check(len(rows) == len(frames), f"csv-wide: {len(rows)} rows, the log has {len(frames)}")
    for frame, row in zip(frames, rows):
        check(float(row["time"]) == float(frame["time"]) and row["id"] == frame["id"],
              f"csv-wide: row of {frame['text']}: {row['time']} {row['id']}")
        filled = {k: v for k, v in row.items() if "." in k and v != ""}
        if id(frame) in expected:
            message, signals = expected[id(frame)]
            values = {k.split(".", 1)[1]: v for k, v in filled.items()}
            check(all(k.startswith(message + ".") for k in filled), f"csv-wide: columns of {frame['text']}")
            check(values_agree(values, signals), f"csv-wide: {frame['text']}: {values} != codec {signals}")
        else:
            check(not filled and row["frame"] == frame["text"], f"csv-wide: {frame['text']} should stand raw")


def check_jsonl(vxbus, log, frames, expected):
    records = [json.loads(line, parse_float=str, parse_int=str)
               for line in run_vxbus(vxbus, "-f", "jsonl", log).splitlines()]
    check(len(records) == len(frames), f"jsonl: {len(records)} records, the log has {len(frames)}")
    for frame, record in zip(frames, records):
        check(float(record["time"]) == float(frame["time"]) and record["interface"] == frame["interface"]
              and record["id"] == frame["id"], f"jsonl: {record} for {frame['text']}")
        if id(frame) in expected:
            message, signals = expected[id(frame)]
            check(record.get("message") == message and values_agree(record.get("signals", {}), signals),
                  f"jsonl: {frame['text']}: {record.get('signals')} != codec {signals}")
        else:
            check("signals" not in record and record.get("frame") == frame["text"],
                  f"jsonl: {frame['text']} should stand raw, got {record}")


def check_wide_csv_in_pandas(vxbus, log, expected):
    import pandas

    table = pandas.read_csv(io.StringIO(run_vxbus(vxbus, "-f", "csv-wide", log)), index_col="time")
    signal_columns = [column for column in table.columns if "." in column]
    present = {message for message, _ in expected.values()}
    check({column.split(".", 1)[0] for column in signal_columns} == present,
          f"csv-wide in pandas: columns of {sorted({c.split('.', 1)[0] for c in signal_columns})}, "
          f"the log has {sorted(present)}")
    check(all(table[column].dtype == "float64" for column in signal_columns),
          "csv-wide in pandas: a signal column is not float64")
    check(table.index.dtype == "float64", "csv-wide in pandas: the time index is not float64")


def main():
    vxbus, codec_values, log = sys.argv[1:4]
    frames = read_log(log)
    expected = codec_expectations(codec_values, frames)
    check(len(expected) >= 5, "the log should hold several catalogue messages")
    check_long_csv(vxbus, log, frames, expected)
    check_wide_csv(vxbus, log, frames, expected)
    check_wide_csv_in_pandas(vxbus, log, expected)
    check_jsonl(vxbus, log, frames, expected)
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(frames)} frames, {len(expected)} with values: "
          f"{'all formats read back to the codec values' if not failures else 'mismatches above'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
