#!/usr/bin/python3
"""Frames per second of decoding a candump log from Python, three ways, as ratios in one run.

  column-wise   vxbus.decode_log: parse and decode in C++ into NumPy columns (the whole log),
                with its default threads, four and one
  per frame     vxbus.read_log + Frame.decode: a Python loop over the module's frames
  python-can    can.CanutilsLogReader + a plain Python bit decoder of the same signals

The log holds random payloads of every can1 message in random order (fixed seed), --lines long
(default 10 million, about 450 MB, generated once into --log). The two Python loops take far
longer per frame, so they run over the first --sample lines and are reported in frames per second
like the rest. Run from a build: PYTHONPATH=build/python benchmarks/python_log_decoding.py
"""
import argparse
import os
import random
import sys
import time

import vxbus


def write_log(path, lines):
    rng = random.Random(2026)
    catalogue = list(vxbus.messages)
    # A pool of prepared lines keeps generation quick; the order stays random.
    pool = []
    for _ in range(20000):
        message = rng.choice(catalogue)
        payload = bytearray(rng.getrandbits(8) for _ in range(message.length))
        if message.multiplexer is not None:
            payload[0], payload[1] = rng.randrange(11), 0
        pool.append(f"vcan0 {message.frame_id:03X}#{payload.hex().upper()}\n")
    started = 1766000000.0
    with open(path + ".partial", "w") as out:
        chunk = []
        for i in range(lines):
            chunk.append(f"({started + i * 0.0001:.6f}) {pool[rng.randrange(len(pool))]}")
            if len(chunk) == 100000:
                out.writelines(chunk)
                chunk.clear()
        out.writelines(chunk)
    os.replace(path + ".partial", path)


def python_bit_decoder():
    """{frame_id: (name, length, [(name, start, length, little_endian, signed, scale, offset, mux)])},
    and a decode function in plain Python over int.from_bytes."""
    table = {}
    for message in vxbus.messages:
        signals = [(s.name, s.start_bit, s.length, s.byte_order == "little_endian", s.is_signed, s.scale, s.offset,
                    s.multiplexer_value) for s in message.signals]
        table[message.frame_id] = (message.name, message.length, signals,
                                   message.multiplexer.name if message.multiplexer else None)

    def extract(data, start, length, little_endian, signed):
        if little_endian:
            value = (int.from_bytes(data, "little") >> start) & ((1 << length) - 1)
        else:
            # Big-endian: the start bit is the most significant bit; count positions as DBC does.
            msb = (start // 8) * 8 + (7 - start % 8)
            total = len(data) * 8
            value = (int.from_bytes(data, "big") >> (total - msb - length)) & ((1 << length) - 1)
        if signed and value >> (length - 1):
            value -= 1 << length
        return value

    def decode(frame_id, data):
        name, length, signals, multiplexer = table[frame_id]
        if len(data) < length:
            raise ValueError("short")
        values = {}
        selector = None
        for signal, start, bits, little, signed, scale, offset, mux in signals:
            if mux is not None:
                continue
            raw = extract(data, start, bits, little, signed)
            if signal == multiplexer:
                selector = raw
            values[signal] = raw * scale + offset
        if multiplexer is not None:
            for signal, start, bits, little, signed, scale, offset, mux in signals:
                if mux == selector:
                    values[signal] = extract(data, start, bits, little, signed) * scale + offset
        return name, values

    return table, decode


def check_bit_decoder(path, decode, count=20000):
    """The benchmark's own Python decoder must agree with the module before it is timed."""
    for index, frame in enumerate(vxbus.read_log(path)):
        if index == count:
            break
        name, values = frame.decode()
        other_name, other = decode(frame.frame_id, frame.data)
        assert name == other_name and values.keys() == other.keys(), name
        for signal, value in values.items():
            assert abs(value - other[signal]) <= 1e-9 * max(1.0, abs(value)), (name, signal, value, other[signal])


def head(path, lines, out_path):
    with open(path) as source, open(out_path, "w") as out:
        for index, line in enumerate(source):
            if index == lines:
                break
            out.write(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lines", type=int, default=10_000_000)
    parser.add_argument("--sample", type=int, default=300_000, help="lines for the two Python loops")
    parser.add_argument("--log", default="/tmp/vxbus_benchmark.log")
    arguments = parser.parse_args()

    path = f"{arguments.log}.{arguments.lines}"
    if not os.path.exists(path):
        print(f"writing {arguments.lines} lines to {path} ...", file=sys.stderr)
        write_log(path, arguments.lines)
    sample = f"{path}.head{arguments.sample}"
    if not os.path.exists(sample):
        head(path, arguments.sample, sample)

    import can

    table, bit_decode = python_bit_decoder()
    check_bit_decoder(sample, bit_decode)
    results = []

    begin = time.perf_counter()
    log = vxbus.decode_log(path)
    seconds = time.perf_counter() - begin
    results.append(("column-wise (vxbus.decode_log)", log.frames, seconds))

    for threads in (4, 1):
        begin = time.perf_counter()
        log = vxbus.decode_log(path, threads=threads)
        results.append((f"column-wise, threads={threads}", log.frames, time.perf_counter() - begin))
        del log

    begin = time.perf_counter()
    frames = 0
    for frame in vxbus.read_log(sample):
        frame.decode()
        frames += 1
    results.append(("per frame (vxbus.read_log + Frame.decode)", frames, time.perf_counter() - begin))

    begin = time.perf_counter()
    frames = 0
    for message in can.CanutilsLogReader(sample):
        bit_decode(message.arbitration_id, bytes(message.data))
        frames += 1
    results.append(("python-can CanutilsLogReader + Python bit decoder", frames, time.perf_counter() - begin))

    # A small file: the call's own cost, beside reading the same file from Python.
    small = f"{path}.head50"
    head(path, 50, small)
    calls = 200
    begin = time.perf_counter()
    for _ in range(calls):
        vxbus.decode_log(small)
    per_call = (time.perf_counter() - begin) / calls
    begin = time.perf_counter()
    for _ in range(calls):
        with open(small, "rb") as source:
            source.read()
    per_read = (time.perf_counter() - begin) / calls

    baseline = results[-1][1] / results[-1][2]
    print(f"{'way':<52} {'frames':>11} {'seconds':>9} {'frames/s':>12} {'x python-can':>13}")
    for name, count, elapsed in results:
        rate = count / elapsed
        print(f"{name:<52} {count:>11} {elapsed:>9.3f} {rate:>12,.0f} {rate / baseline:>13.1f}")
    four = results[1][1] / results[1][2]
    print(f"column-wise on four threads is {four / (results[3][1] / results[3][2]):.0f} x the per-frame loop and "
          f"{four / (results[2][1] / results[2][2]):.1f} x one thread; goal 20,000,000 frames/s on four: "
          f"{'met' if four >= 20e6 else 'not met'}")
    print(f"decode_log of a 50-line file: {per_call * 1e6:.0f} us a call, {per_call / per_read:.1f} x reading "
          f"the file in Python ({per_read * 1e6:.0f} us)")


if __name__ == "__main__":
    main()
