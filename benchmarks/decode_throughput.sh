#!/usr/bin/env bash
# vxbus decode throughput on a generated candump log, in lines per second per output format, as
# ratios to cat and wc -l of the same file measured in the same run, on one thread and on four.
# Not part of the test suite.
# Usage: benchmarks/decode_throughput.sh BUILD_DIR [LINES [OTHER_BUILD_DIR]]   (default 10 million lines)
# With OTHER_BUILD_DIR (a build of another version), its vxbus is timed on the same file too.
set -euo pipefail
build=$(cd "${1:?usage: decode_throughput.sh BUILD_DIR [LINES [OTHER_BUILD_DIR]]}" && pwd)
lines=${2:-10000000}
vxbus=$build/vxbus/vxbus
[ -x "$vxbus" ] || { echo "no $vxbus: build the tool first" >&2; exit 2; }
other=
if [ -n "${3:-}" ]; then
    other=$(cd "$3" && pwd)/vxbus/vxbus
    [ -x "$other" ] || { echo "no $other" >&2; exit 2; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vxbus-throughput.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
log=$work/generated.log

# A race weekend's mix: every catalogue message but one in turn, random payloads of each message's
# length, a few unknown identifiers; the message left out serves for the parse-and-decode-only run.
"$vxbus" list | awk 'NR > 1 && $2 != "laptop_sdo_node" { print $1, $3 }' >"$work/messages"
/usr/bin/python3 - "$work/messages" "$lines" "$log" <<'EOF'
import random, sys
messages = [line.split() for line in open(sys.argv[1])]
frames = [(int(ident, 16), int(length)) for ident, length in messages] + [(0x7E5, 8), (0x123, 3)]
count, path = int(sys.argv[2]), sys.argv[3]
random.seed(1)
payloads = [random.randbytes(8).hex().upper() for _ in range(4096)]
with open(path, "w", buffering=1 << 20) as log:
    t = 1700000000.0
    chunk = []
    for i in range(count):
        ident, length = frames[i % len(frames)]
        t += 0.000125
        chunk.append(f"({t:.6f}) can0 {ident:03X}#{payloads[i % 4096][:2 * length]}\n")
        if len(chunk) == 65536:
            log.write("".join(chunk))
            chunk.clear()
    log.write("".join(chunk))
EOF
size=$(stat -c %s "$log")
echo "generated $lines lines, $((size / 1000000)) MB: $log"

# Seconds of one run of the command, output to /dev/null (the file is in the page cache by then).
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }'
}

cat "$log" >/dev/null  # into the page cache
cat_s=$(seconds cat "$log")
wc_s=$(seconds wc -l "$log")
printf '%-34s %10s %14s %9s %9s\n' "run" "seconds" "lines/s" "x cat" "x wc -l"
report() {
    awk -v name="$1" -v s="$2" -v lines="$lines" -v cat_s="$cat_s" -v wc_s="$wc_s" \
        'BEGIN { printf "%-34s %10.3f %14.0f %9.1f %9.1f\n", name, s, lines / s, s / cat_s, s / wc_s }'
}
report "cat" "$cat_s"
report "wc -l" "$wc_s"
if [ -n "$other" ]; then
    for format in text csv jsonl; do
        report "other build: decode -f $format" "$(seconds "$other" decode -f "$format" "$log")"
    done
fi
for threads in 1 4; do
    report "decode -j$threads, parse only (--only)" "$(seconds "$vxbus" decode -j$threads --only laptop_sdo_node "$log")"
    for format in text csv csv-wide jsonl; do
        report "decode -j$threads -f $format" "$(seconds "$vxbus" decode -j$threads -f "$format" "$log")"
    done
done
echo "x cat and x wc -l: the run's time over cat's and wc -l's time on the same file (smaller is faster)"
echo "-j1: one pass on one core; -j4: four threads (the default is one per core)"
