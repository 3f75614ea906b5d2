#!/usr/bin/env bash
# vxbus on a virtual CAN bus with can-utils as witnesses: send seen by candump; cansend seen by
# monitor and record (with candump's own time stamps); a recording replayed by canplayer and by
# vxbus replay decodes to the same values; record across a replug in an FD burst; monitor on a
# terminal driven through tmux.
# Usage (through tools/vbus/run-on-vcan --iface vcan0 --iface vcan1 --iface vcan2):
#   bus_test.sh VXBUS SAMPLE_LOG VXBUS_WITH_SECOND_BUS (the copy with the fixture database second_bus)
# shellcheck disable=SC2015  # "check && pass || fail" throughout: pass never fails
set -euo pipefail

vxbus=$1
sample=$2
vxbus_two=$3
bus=vcan0
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbus-bus-test.XXXXXX")
tmux_socket=
background=()

cleanup() {
    local pid
    for pid in "${background[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    [ -n "$tmux_socket" ] && tmux -S "$tmux_socket" kill-server 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
section() { echo "== $*"; }

# Frames of no catalogue message that only the test sends.
readonly sync_id=7E0 start_id=7E2 end_id=7E1

# shellcheck source=tests/vxbus/waits.sh
source "$(dirname "$0")/waits.sh"
start_pauses "$work"

# The frames of a log in candump's notation, whatever its format (ASC, BLF, TRC through convert).
frames_in() {
    case $1 in
        *.asc | *.blf | *.trc) "$vxbus" convert "$1" - --format candump 2>/dev/null || true ;;
        *) cat "$1" 2>/dev/null || true ;;
    esac
}

# holds FILE TEXT: true when the file contains TEXT (a fixed string). Text files are read by the
# shell itself; the other formats need a run of vxbus convert.
holds() {
    local content=''
    case $1 in
        *.asc | *.blf | *.trc) content=$(frames_in "$1") ;;
        *) text_holds "$1" "$2"; return ;;
    esac
    [[ $content == *"$2"* ]]
}

# all_hold TEXT FILE...: true when every file contains TEXT. Text files are looked at first and the
# look ends at the first file without it, so that convert runs only when the rest are there.
all_hold() {
    local text=$1 file; shift
    for file in "$@"; do
        case $file in *.asc | *.blf | *.trc) ;; *) holds "$file" "$text" || return 1 ;; esac
    done
    for file in "$@"; do
        case $file in *.asc | *.blf | *.trc) holds "$file" "$text" || return 1 ;; esac
    done
}

# wait_for TEXT FILE...: waits until every file contains TEXT; false after two minutes.
wait_for() { eventually all_hold "$@"; }

# sent_and_seen IFACE FRAME TEXT FILE...: sends the frame, then true when every file contains TEXT.
sent_and_seen() {
    local iface=$1 frame=$2; shift 2
    cansend "$iface" "$frame"
    all_hold "$@"
}

# Sends sync frames until every listener has written one, then the start marker: what follows the
# start marker in each file is what all of them saw.
synchronise() {
    eventually sent_and_seen "$bus" "$sync_id#" "$sync_id#" "$@" || { fail "listeners did not start: $*"; return 1; }
    cansend "$bus" "$start_id#"
    wait_for "$start_id#" "$@" || { fail "listeners missed the start marker"; return 1; }
}

# Sends the end marker and waits until every listener has it.
finish_section() {
    cansend "$bus" "$end_id#"
    wait_for "$end_id#" "$@" || fail "listeners missed the end marker: $*"
}

# Ends the background programs with Ctrl-C's signal and waits for them.
stop_background() {
    local pid
    for pid in "${background[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
    done
    for pid in "${background[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    background=()
}

# The log lines between the start and the end marker.
between_markers() {
    awk -v start="$start_id#" -v end="$end_id#" 'index($0, end) { inside = 0 } inside { print } index($0, start) { inside = 1 }' "$1"
}

# Decoded values without time stamps, for comparing logs made at different times.
decoded_values() {
    "$vxbus" decode "$@" | sed 's/^([0-9.]*) //'
}

# ---- send -> candump ------------------------------------------------------------------------------
section "send, seen by candump"
candump -L "$bus" >"$work/send.dump" 2>&1 &
background+=($!)
synchronise "$work/send.dump"
"$vxbus" send "$bus" ams_status soc=87 sdc_closed=1 >"$work/send.out"
"$vxbus" send "$bus" stw_param_set stw_param_plim=80000 >/dev/null
"$vxbus" send "$bus" inverter_velocity inverter_1_velocity=1.5 inverter_2_velocity=-2.5 --every 20 --for 0.5 >/dev/null
finish_section "$work/send.dump"
stop_background
grep -q " $bus 00A#8057000000000000\$" "$work/send.dump" && pass "ams_status soc=87 sdc_closed=1 is 00A#8057000000000000" ||
    fail "candump did not see 00A#8057000000000000: $(cat "$work/send.dump")"
grep -q " $bus 402#020080380100\$" "$work/send.dump" && pass "a multiplexed signal selects its multiplexer" ||
    fail "candump did not see 402#020080380100"
periodic=$(grep -c " $bus 776#DC0500003CF6FFFF\$" "$work/send.dump" || true)
[ "$periodic" -ge 2 ] && pass "send --every repeats the frame ($periodic copies)" || fail "send --every: $periodic copies"
head -n 1 "$work/send.out" | grep -qx "$bus 00A#8057000000000000" &&
    grep -q "^$bus 00A ams_status ams_state=0 sdc_closed=1 soc=87 " "$work/send.out" && pass "send prints the bytes it sent and their values" ||
    fail "send printed: $(cat "$work/send.out")"

# ---- cansend -> monitor (not a terminal) and record, against candump ------------------------------
section "cansend, seen by monitor and record"
"$vxbus" monitor "$bus" >"$work/monitor.out" 2>"$work/monitor.err" &
background+=($!)
"$vxbus" record "$bus" -o "$work/record.log" 2>"$work/record.err" &
background+=($!)
"$vxbus" record "$bus" -o "$work/rotated.log" --rotate-size 0.0001 2>"$work/rotated.err" &
background+=($!)
candump -L "$bus" >"$work/witness.dump" 2>&1 &
background+=($!)
for format in asc blf trc; do
    "$vxbus" record "$bus" -o "$work/record.$format" 2>/dev/null &
    background+=($!)
done
synchronise "$work/monitor.out" "$work/record.log" "$work/witness.dump" "$work/rotated-0001.log" \
    "$work/record.asc" "$work/record.blf" "$work/record.trc"
for frame in 776#DC0500003CF6FFFF 00A#R 18DAF110#0102 7E5#DEADBEEF 00A#81570D8002300000 402#050001000000; do
    cansend "$bus" "$frame"
done
finish_section "$work/monitor.out" "$work/record.log" "$work/witness.dump" \
    "$work/record.asc" "$work/record.blf" "$work/record.trc"
# A controller error frame: error-passive with 8 transmit and 128 receive errors.
cansend "$bus" 20000204#0010000000000880
wait_for "bus error-passive" "$work/monitor.err" && pass "monitor reports the bus state from error frames" ||
    fail "monitor's report: $(cat "$work/monitor.err")"
stop_background
for expected in \
    "$bus 776 inverter_velocity inverter_1_velocity=1.500 inverter_2_velocity=-2.500" \
    "$bus 00A#R ams_status (remote request)" \
    "$bus 18DAF110#0102 (extended identifier)" \
    "$bus 7E5#DEADBEEF (unknown identifier)" \
    "$bus 00A ams_status ams_state=1 sdc_closed=1 soc=87 min_cell_volt=3.456 max_cell_temp=35.0000 ams_imd_state=0 ams_imd_ok=0" \
    "$bus 402 stw_param_set stw_param_set=5 stw_param_tc_on=1"; do
    grep -qF -- ") $expected" "$work/monitor.out" && pass "monitor: $expected" || fail "monitor lacks: $expected"
done
between_markers "$work/record.log" >"$work/recorded.log"
between_markers "$work/witness.dump" >"$work/witnessed.log"
[ "$(wc -l <"$work/recorded.log")" -eq 6 ] && cmp -s "$work/recorded.log" "$work/witnessed.log" &&
    pass "record writes exactly what candump -L writes, kernel time stamps included" ||
    fail "record and candump differ: $(diff "$work/recorded.log" "$work/witnessed.log" || true)"
rotated_files=("$work"/rotated-*.log)
cat "${rotated_files[@]}" >"$work/rotated.all"
between_markers "$work/rotated.all" >"$work/rotated.between"
[ "${#rotated_files[@]}" -ge 3 ] && cmp -s "$work/rotated.between" "$work/witnessed.log" &&
    pass "record --rotate-size splits the log into ${#rotated_files[@]} files, nothing lost" ||
    fail "rotation: ${#rotated_files[@]} files; $(diff "$work/rotated.between" "$work/witnessed.log" || true)"
grep -q "frames recorded" "$work/record.err" && pass "record reports its count on Ctrl-C" || fail "record said: $(cat "$work/record.err")"
# The other formats hold the same frames and kernel time stamps; their channel 1 reads back as can0.
sed "s/ $bus / can0 /" "$work/recorded.log" >"$work/recorded.can0"
for format in asc blf trc; do
    frames_in "$work/record.$format" >"$work/record.$format.log"
    between_markers "$work/record.$format.log" | sed -E 's/^\(([0-9]+\.[0-9]{6})[0-9]*\)/(\1)/' >"$work/recorded.$format"
    cmp -s "$work/recorded.$format" "$work/recorded.can0" &&
        pass "record -o record.$format holds what candump -L saw, time stamps included" ||
        fail "record.$format differs: $(diff "$work/recorded.$format" "$work/recorded.can0" || true)"
done
/usr/bin/python3 -c 'import can, sys; sys.exit(0 if sum(1 for _ in can.LogReader(sys.argv[1])) >= 6 else 1)' \
    "$work/record.blf" && pass "python-can reads record's BLF file" || fail "python-can cannot read record.blf"

# ---- drops: monitor stopped while the bus floods its socket's queue ------------------------------------
section "drops reported"
"$vxbus" monitor "$bus" >"$work/drops.out" 2>"$work/drops.err" &
monitor=$!
background+=("$monitor")
synchronise "$work/drops.out"
kill -STOP "$monitor"
cangen "$bus" -g 0 -i -n 3000 -I 7E3 -L 8 -D i
kill -CONT "$monitor"
finish_section "$work/drops.out"
kill -INT "$monitor"
monitor_status=0
wait "$monitor" || monitor_status=$?
background=()
grep -q "vcan0: the kernel dropped [0-9]* frames" "$work/drops.err" && [ "$monitor_status" -eq 1 ] &&
    pass "monitor reports dropped frames and exits with 1" ||
    fail "drops: status $monitor_status, $(cat "$work/drops.err")"

# ---- the recording replayed by canplayer and by vxbus replay ---------------------------------------
section "replay with canplayer and vxbus replay"
candump -L "$bus" >"$work/canplayer.dump" 2>&1 &
background+=($!)
synchronise "$work/canplayer.dump"
canplayer -I "$work/recorded.log"
finish_section "$work/canplayer.dump"
stop_background
"$vxbus" record "$bus" -o "$work/replayed.log" 2>/dev/null &
background+=($!)
synchronise "$work/replayed.log"
"$vxbus" replay "$work/recorded.log" "$bus" --loop 2 --speed 5
finish_section "$work/replayed.log"
stop_background
between_markers "$work/canplayer.dump" >"$work/by_canplayer.log"
between_markers "$work/replayed.log" >"$work/by_replay.log"
decoded_values "$work/recorded.log" >"$work/recorded.values"
decoded_values "$work/by_canplayer.log" >"$work/by_canplayer.values"
decoded_values "$work/by_replay.log" >"$work/by_replay.values"
cat "$work/recorded.values" "$work/recorded.values" >"$work/recorded_twice.values"
[ -s "$work/recorded.values" ] && cmp -s "$work/recorded.values" "$work/by_canplayer.values" &&
    pass "canplayer replays a recording to the same values" ||
    fail "canplayer: $(diff "$work/recorded.values" "$work/by_canplayer.values" || true)"
cmp -s "$work/recorded_twice.values" "$work/by_replay.values" && pass "vxbus replay --loop 2 sends the same values twice" ||
    fail "vxbus replay: $(diff "$work/recorded_twice.values" "$work/by_replay.values" || true)"

# The sample log, faster and only one message.
candump -L "$bus" >"$work/sample.dump" 2>&1 &
background+=($!)
synchronise "$work/sample.dump"
"$vxbus" replay "$sample" "$bus" --speed 10 --only ams_status,pdu_heartbeat
finish_section "$work/sample.dump"
stop_background
between_markers "$work/sample.dump" >"$work/sample.replayed"
decoded_values "$work/sample.replayed" >"$work/sample.replayed.values"
decoded_values --only ams_status,pdu_heartbeat "$sample" >"$work/sample.values"
[ "$(wc -l <"$work/sample.values")" -ge 3 ] && cmp -s "$work/sample.values" "$work/sample.replayed.values" &&
    pass "replay --only sends just the named messages" ||
    fail "replay --only: $(diff "$work/sample.values" "$work/sample.replayed.values" || true)"

# ---- send: what it prints, and a missing interface ---------------------------------------------
section "send's output and a missing interface"
missing_status=0
"$vxbus" send nosuchcan0 ams_status soc=1 >/dev/null 2>"$work/missing.err" || missing_status=$?
[ "$missing_status" -eq 2 ] && [ "$(wc -l <"$work/missing.err")" -eq 1 ] &&
    grep -q "^vxbus send: no interface 'nosuchcan0'; the CAN interfaces here are .*$bus" "$work/missing.err" &&
    pass "a missing interface is named in one line with the CAN interfaces there are" ||
    fail "missing interface: status $missing_status, $(cat "$work/missing.err")"

# ---- record: --only, --rotate-time on a quiet bus, a full file, drops -----------------------------
section "record --only, --rotate-time, a full file and drops"
"$vxbus" record "$bus" -o "$work/only.log" --only ams_status 2>/dev/null &
background+=($!)
"$vxbus" record "$bus" -o "$work/timed.log" --rotate-time 100ms 2>/dev/null &
background+=($!)
# Past the file size limit writes fail part-way, as on a full disk (SIGXFSZ ignored, so writes fail).
(trap '' XFSZ; ulimit -f 4; exec "$vxbus" record "$bus" -o "$work/full.log") 2>"$work/full.err" &
full_record=$!
background+=("$full_record")
synchronise "$work/full.log"
# in_timed_files TEXT: true when one of the time-rotated files contains TEXT.
in_timed_files() {
    local file
    for file in "$work"/timed-*.log; do
        holds "$file" "$1" && return 0
    done
    return 1
}
sent_and_timed() { cansend "$bus" "$sync_id#"; in_timed_files "$sync_id#"; }
eventually sent_and_timed || fail "record --rotate-time did not start"
eventually sent_and_seen "$bus" 00A#0000000000000000 "00A#" "$work/only.log" || fail "record --only did not start"
cansend "$bus" 776#DC0500003CF6FFFF
cansend "$bus" 00A#81570D8002300000
# A quiet second: time rotation must not leave empty files behind.
pause 1
cansend "$bus" "$end_id#"
wait_for "00A#81570D8002300000" "$work/only.log" || fail "record --only missed ams_status"
eventually in_timed_files "$end_id#" || fail "record --rotate-time missed the end marker"
# Fill the limited file until record gives up.
filled() {
    kill -0 "$full_record" 2>/dev/null || return 0
    cangen "$bus" -g 0 -n 20 -I 7E4 -L 8 -D i 2>/dev/null || true
    return 1
}
eventually filled || fail "record went on writing past the file size limit"
full_status=0
wait "$full_record" || full_status=$?
stop_background
! grep -q "776#" "$work/only.log" && grep -q "00A#81570D8002300000" "$work/only.log" &&
    pass "record --only keeps just the named messages" || fail "record --only: $(cat "$work/only.log")"
timed_files=("$work"/timed-*.log)
empty_files=$(find "$work" -name 'timed-*.log' -empty | wc -l)
[ "${#timed_files[@]}" -ge 2 ] && [ "$empty_files" -eq 0 ] && grep -q "$end_id#" "${timed_files[@]}" &&
    pass "record --rotate-time 100ms rotates (${#timed_files[@]} files) and leaves no empty file" ||
    fail "rotate-time: ${#timed_files[@]} files, $empty_files empty"
full_tail=$(tail -c 1 "$work/full.log" | od -An -c | tr -d ' ')
[ "$full_status" -eq 1 ] && [ -s "$work/full.log" ] && [ "$full_tail" = '\n' ] &&
    "$vxbus" decode "$work/full.log" >/dev/null 2>&1 &&
    grep -q "write $work/full.log: File too large; the file ends with the last whole line" "$work/full.err" &&
    pass "a full file ends with whole lines, named in a clear error, exit status 1" ||
    fail "full file: status $full_status, last byte '$full_tail', $(cat "$work/full.err")"

# record's exit status after the kernel dropped frames: stopped while the bus floods its queue.
"$vxbus" record "$bus" -o "$work/dropped.log" 2>"$work/dropped.err" &
recorder=$!
background+=("$recorder")
synchronise "$work/dropped.log"
kill -STOP "$recorder"
cangen "$bus" -g 0 -i -n 12000 -I 7E3 -L 8 -D i
kill -CONT "$recorder"
finish_section "$work/dropped.log"
kill -INT "$recorder"
record_status=0
wait "$recorder" || record_status=$?
background=()
grep -q "vcan0: the kernel dropped [0-9]* frames" "$work/dropped.err" && [ "$record_status" -eq 1 ] &&
    grep -q "dropped by the kernel" "$work/dropped.err" &&
    pass "record reports dropped frames and exits with 1" || fail "record drops: status $record_status, $(cat "$work/dropped.err")"

# ---- replay: timing by the speed, 18-digit time stamps, what cannot be replayed, mapping -----------
section "replay timing and interface mapping"
# The gap between the first and the last frame of ID in a candump -L file, in microseconds.
gap_us() {
    awk -v id="$2#" 'index($3, id) == 1 { gsub(/[()]/, "", $1); split($1, t, "."); us = t[1] * 1000000 + t[2]; if (!seen) { first = us; seen = 1 } last = us }
         END { print seen ? last - first : -1 }' "$1"
}
printf '(1.000000) vcan0 7E6#01\n(1.400000) vcan0 7E6#02\n' >"$work/gap.log"
printf '(100000000000000000.000000) vcan0 7E7#01\n(100000000000000000.200000) vcan0 7E7#02\n' >"$work/late.log"
printf '(1.000000) vcan0 7E8#01\n(900000000000000000.000000) vcan0 7E8#02\n' >"$work/span.log"
printf '(1.000000) logA 7E9#01\n(1.001000) logB 7EA#02\n(1.002000) logC 7EB#03\n' >"$work/two.log"
candump -L "$bus" >"$work/timing.dump" 2>&1 &
background+=($!)
candump -L vcan1 >"$work/timing1.dump" 2>&1 &
background+=($!)
synchronise "$work/timing.dump"
eventually sent_and_seen vcan1 "$sync_id#" "$sync_id#" "$work/timing1.dump" || fail "candump on vcan1 did not start"
"$vxbus" replay "$work/gap.log" "$bus" --speed 0.5
"$vxbus" replay "$work/late.log" "$bus"
span_status=0
"$vxbus" replay "$work/span.log" "$bus" 2>"$work/span.err" || span_status=$?
map_status=0
"$vxbus" replay "$work/two.log" logA="$bus" logB=vcan1 2>"$work/map.err" || map_status=$?
finish_section "$work/timing.dump"
stop_background
slow_gap=$(gap_us "$work/timing.dump" 7E6)
[ "$slow_gap" -ge 790000 ] && pass "replay --speed 0.5 doubles the time between frames (${slow_gap} us)" ||
    fail "replay --speed 0.5: gap ${slow_gap} us, expected 800000"
late_gap=$(gap_us "$work/timing.dump" 7E7)
[ "$late_gap" -ge 190000 ] && pass "18-digit time stamps keep their timing (${late_gap} us)" ||
    fail "18-digit time stamps: gap ${late_gap} us, expected 200000"
[ "$span_status" -eq 2 ] && grep -q "span.log:2: cannot be replayed" "$work/span.err" &&
    grep -c "7E8#" "$work/timing.dump" | grep -qx 1 &&
    pass "a log beyond the replayable span is refused at its line" || fail "span: status $span_status, $(cat "$work/span.err")"
grep -q " $bus 7E9#01\$" "$work/timing.dump" && grep -q " vcan1 7EA#02\$" "$work/timing1.dump" &&
    ! grep -q "7EB#" "$work/timing.dump" "$work/timing1.dump" && [ "$map_status" -eq 0 ] &&
    grep -q "1 frames of interfaces that no LOGIFACE=IFACE names skipped" "$work/map.err" &&
    pass "replay maps log interfaces to bus interfaces and counts the unmapped" ||
    fail "mapping: status $map_status, $(cat "$work/map.err")"

# ---- several interfaces: monitor vcan0 vcan1, record any ------------------------------------------
section "several interfaces"
"$vxbus" monitor "$bus" vcan1 >"$work/multi.out" 2>/dev/null &
background+=($!)
# vcan1 on the second database, vcan0 on can1.
"$vxbus_two" monitor "$bus" vcan1@second_bus >"$work/multi-db.out" 2>/dev/null &
background+=($!)
"$vxbus" record any -o "$work/any.log" 2>/dev/null &
background+=($!)
both_seen() {
    cansend "$bus" "$sync_id#"
    cansend vcan1 "$sync_id#"
    all_hold " $bus $sync_id#" "$@" && all_hold " vcan1 $sync_id#" "$@"
}
eventually both_seen "$work/multi.out" "$work/multi-db.out" "$work/any.log" || fail "several interfaces: the listeners did not start"
cansend vcan1 123#01
cansend "$bus" 124#02
cansend vcan1 258#0301
cansend "$bus" 258#0301
cansend "$bus" 00A#81570D8002300000
cansend vcan1 "$end_id#"
wait_for " vcan1 $end_id#" "$work/multi.out" "$work/multi-db.out" "$work/any.log" ||
    fail "several interfaces: the end marker did not arrive"
stop_background
grep -q " vcan1 123#01 " "$work/multi.out" && grep -q " $bus 124#02 " "$work/multi.out" &&
    pass "monitor of two interfaces shows each frame with its interface" || fail "monitor of two: $(cat "$work/multi.out")"
grep -q " vcan1 123#01\$" "$work/any.log" && grep -q " $bus 124#02\$" "$work/any.log" &&
    pass "record any records every CAN interface, each line naming its own" || fail "record any: $(cat "$work/any.log")"
multi_db=$(cat "$work/multi-db.out")
grep -q " vcan1 258 drive_state state=3 (driving) torque_limit=8.0\$" <<<"$multi_db" &&
    grep -q " $bus 258#0301 (unknown identifier)\$" <<<"$multi_db" && grep -q " $bus 00A ams_status .*soc=87 " <<<"$multi_db" &&
    pass "monitor vcan0 vcan1@second_bus decodes each interface with its own database" || fail "monitor of two databases: $multi_db"
# The recording decoded afterwards, vcan1's lines with second_bus: what that monitor showed.
# (Sorted: frames of two interfaces may be recorded in either order.)
recorded_db=$("$vxbus_two" --database vcan1@second_bus decode --only drive_state,ams_status "$work/any.log" |
    sed 's/^([0-9.]*) //' | sort)
shown_db=$(grep -e " vcan1 258 " -e " $bus 00A " <<<"$multi_db" | sed 's/^([0-9.]*) //' | sort)
[ -n "$recorded_db" ] && [ "$recorded_db" = "$shown_db" ] &&
    pass "record any, decoded with --database vcan1@second_bus, gives each interface its database" ||
    fail "decode of the recording by interface: $recorded_db"
# --only across two databases: each interface's kernel filters pass its own database's messages only.
"$vxbus_two" record "$bus" vcan1@second_bus --only drive_state,ams_status -o "$work/only-db.log" 2>/dev/null &
background+=($!)
both_passed() {
    cansend "$bus" 00A#81570D8002300000
    cansend vcan1 258#0301
    holds "$work/only-db.log" " $bus 00A#" && holds "$work/only-db.log" " vcan1 258#"
}
eventually both_passed || fail "record --only over two databases did not start"
# Frames of the other database's identifiers, then on each interface a last one that passes: once
# those are in, the others would have been.
cansend "$bus" 258#0301
cansend vcan1 00A#81570D8002300000
cansend "$bus" 00A#81580D8002300000
cansend vcan1 258#0401
wait_for " $bus 00A#81580D8002300000" "$work/only-db.log" && wait_for " vcan1 258#0401" "$work/only-db.log" ||
    fail "record --only over two databases: the last frames did not arrive"
stop_background
! grep -q -e " $bus 258#" -e " vcan1 00A#" "$work/only-db.log" &&
    pass "record --only over two databases filters each interface by its own" ||
    fail "record --only over two databases: $(cat "$work/only-db.log")"

# ---- record across a replug in the middle of an FD burst -----------------------------------------
section "record across a replug in the middle of an FD burst"
fd_bus=vcan2
replug_id=5F4
# burst_frames FILE: how many frames of the burst the file holds (counted by the shell itself).
burst_frames() {
    local content='' frame=" $fd_bus $replug_id##"
    IFS= read -r -d '' content 2>/dev/null <"$1" || true
    local others=${content//"$frame"/}
    echo $(((${#content} - ${#others}) / ${#frame}))
}
# holds_burst FILE COUNT: true when the file holds at least COUNT frames of the burst.
holds_burst() { [ "$(burst_frames "$1")" -ge "$2" ]; }
"$vxbus" record "$fd_bus" -o "$work/replug.log" 2>"$work/replug.err" &
recorder=$!
background+=("$recorder")
eventually sent_and_seen "$fd_bus" "$sync_id#" "$sync_id#" "$work/replug.log" || fail "record on $fd_bus did not start"
# cansend as the peer, each frame numbered in its first two bytes (flags 3: BRS and ESI, 64 bytes);
# its exit status tells what the interface refused while it was away or not yet up. A short pause
# between frames keeps it from taking a whole processor; the waits below are on events, not counts
# per second.
printf -v filler 'A5%.0s' {1..62}
(
    number=0
    while [ ! -e "$work/replug.stop" ]; do
        printf -v frame '%s##3%04X%s' "$replug_id" "$number" "$filler"
        if cansend "$fd_bus" "$frame" 2>/dev/null; then
            echo "$number" >>"$work/replug.sent"
        else
            echo "$number" >>"$work/replug.refused"
        fi
        number=$((number + 1))
        pause 0.02
    done
) &
burst=$!
background+=("$burst")
eventually holds_burst "$work/replug.log" 5 || fail "record wrote no FD frame before the replug"
ip link del dev "$fd_bus"
wait_for "$fd_bus: interface away" "$work/replug.err" || fail "record did not report the interface away"
# At least one frame refused while the interface is away, however quick the rest is.
eventually test -s "$work/replug.refused" || fail "cansend was never refused while $fd_bus was away"
ip link add dev "$fd_bus" type vcan
# Bound again before it is up: what cansend gets through from then on is record's to write.
wait_for "$fd_bus: interface back" "$work/replug.err" || fail "record did not report the interface back"
ip link set dev "$fd_bus" mtu 72 up
at_up=$(burst_frames "$work/replug.log")
eventually holds_burst "$work/replug.log" $((at_up + 5)) || fail "record wrote no FD frame after the replug"
touch "$work/replug.stop"
wait "$burst" || true
kill -INT "$recorder"
record_status=0
wait "$recorder" || record_status=$?
background=()
grep " $fd_bus $replug_id##" "$work/replug.log" >"$work/replug.lines" || true
# candump's FD form; the flags digit may also carry CANFD_FDF (4), set by newer kernels.
malformed=$(grep -cvE "^\([0-9]+\.[0-9]{6}\) $fd_bus $replug_id##[37][0-9A-F]{4}(A5){62}\$" "$work/replug.lines" || true)
sed -E 's/.*##.(....).*/\1/' "$work/replug.lines" | while read -r hex; do echo $((16#$hex)); done >"$work/replug.logged"
dropped=$(grep -o "[0-9]* dropped by the kernel" "$work/replug.err" | grep -o "^[0-9]*" || echo 0)
touch "$work/replug.sent" "$work/replug.refused"
logged=$(wc -l <"$work/replug.logged")
sent=$(wc -l <"$work/replug.sent")
refused=$(wc -l <"$work/replug.refused")
first_refused=$(head -n 1 "$work/replug.refused")
last_refused=$(tail -n 1 "$work/replug.refused")
before=$(awk -v n="$first_refused" '$1 < n' "$work/replug.logged" | wc -l)
after=$(awk -v n="$last_refused" '$1 > n' "$work/replug.logged" | wc -l)
grep -q "$fd_bus: interface away" "$work/replug.err" && grep -q "$fd_bus: interface back (recording again)" "$work/replug.err" &&
    pass "record says on standard error that the interface went away and came back" ||
    fail "record across the replug said: $(cat "$work/replug.err")"
[ "$refused" -gt 0 ] && [ "$before" -gt 0 ] && [ "$after" -gt 0 ] && [ "$malformed" -eq 0 ] &&
    pass "record writes whole FD frames in candump's FD form before ($before) and after ($after) the replug" ||
    fail "replug: $refused refused, $before before, $after after, $malformed malformed: $(head -n 3 "$work/replug.lines")"
sort "$work/replug.logged" >"$work/replug.logged.sorted"
sort "$work/replug.sent" >"$work/replug.sent.sorted"
not_sent=$(comm -23 "$work/replug.logged.sorted" "$work/replug.sent.sorted" | wc -l)
[ $((logged + dropped)) -eq "$sent" ] && [ "$not_sent" -eq 0 ] &&
    { [ "$dropped" -gt 0 ] || cmp -s "$work/replug.logged" "$work/replug.sent"; } &&
    { [ "$record_status" -eq 0 ] || [ "$dropped" -gt 0 ]; } &&
    pass "recorded ($logged) + dropped ($dropped) frames are those cansend sent ($sent; $refused refused)" ||
    fail "replug accounting: $logged recorded ($not_sent never sent), $dropped dropped, $sent sent, $refused refused, status $record_status"

# ---- monitor on a terminal, through tmux ----------------------------------------------------------
section "monitor in tmux"
socket_dir=/dev/shm
[ -d "$socket_dir" ] && [ -w "$socket_dir" ] || socket_dir=$work
tmux_socket=$(mktemp -u "$socket_dir/vxbus-tmux.XXXXXX")
run_tmux() { tmux -S "$tmux_socket" -f /dev/null "$@"; }
screen() { run_tmux capture-pane -p -t view; }
# look: the screen as it is now, in $shown (one run of tmux; the checks below read $shown).
shown=
look() { shown=$(screen); }
# shows TEXT: true when the screen last looked at holds TEXT.
shows() { [[ $shown == *"$1"* ]]; }
# shows_line REGEX: true when a line of that screen matches the extended regular expression.
shows_line() {
    local - IFS=$'\n' line
    set -f
    for line in $shown; do
        [[ $line =~ $1 ]] && return 0
    done
    return 1
}
# fits COLUMNS: true when no line of that screen is wider.
fits() {
    local - IFS=$'\n' line
    set -f
    for line in $shown; do
        [ "${#line}" -le "$1" ] || return 1
    done
}
# The rate column of the row of 0x7E5 on that screen, empty while there is none.
rate_of_7e5() {
    local - IFS=$'\n' line
    set -f
    for line in $shown; do
        if [[ $line =~ ^0x7E5[[:space:]]+[^[:space:]]+[[:space:]]+([^[:space:]]+) ]]; then
            echo "${BASH_REMATCH[1]}"
            return
        fi
    done
}
looks_like() { look && shows "$1"; }
wait_screen() { eventually looks_like "$1"; }
TERM=xterm run_tmux new-session -d -s view -x 150 -y 30 "bash --norc --noprofile"
run_tmux send-keys -t view "stty -g >'$work/stty.before'; '$vxbus' monitor $bus" Enter
if wait_screen "vxbus monitor $bus"; then
    # Keep sending until the rows show: the view redraws ten times a second.
    rows_shown() {
        cansend "$bus" 776#DC0500003CF6FFFF
        cansend "$bus" 00A#81570D8002300000
        look && shows "inverter_1_velocity=1.5" && shows "soc=87"
    }
    eventually rows_shown || true
    look
    # Values with their signal's decimals, as decode writes them (-2.500, not -2.5).
    shows_line "^0x00A  *ams_status .*soc=87" &&
        shows_line "^0x776  *inverter_velocity .*inverter_1_velocity=1.500 inverter_2_velocity=-2.500\$" &&
        pass "monitor shows one row per message with its latest values" || fail "monitor screen: $shown"
    run_tmux resize-window -t view -x 90 -y 12
    cansend "$bus" 776#DC0500003CF6FFFF
    pause 0.5
    look
    shows_line "^0x776  *inverter_velocity" && fits 90 &&
        pass "monitor redraws at the new size" || fail "after resize: $shown"
    run_tmux resize-window -t view -x 150 -y 30
    keys() { run_tmux send-keys -t view "$@"; }
    # Home selects the first row (0x00A); Enter expands it to one line per signal.
    keys Home Enter
    wait_screen "    ams_imd_ok" && look && shows_line "^    max_cell_temp  *35.0000$" &&
        pass "Enter expands a message to all its signals" || fail "expand: $shown"
    keys Enter
    keys -l /inverter
    keys Enter
    wait_screen "filter 'inverter'" && look && shows_line "^0x776 " && ! shows_line "^0x00A " &&
        pass "/ filters rows by name" || fail "filter: $shown"
    keys Escape
    row_00a_shown() { look && shows_line "^0x00A "; }
    eventually row_00a_shown && pass "Esc clears the filter" || fail "after Esc: $shown"
    # More frames of 0x776 than of 0x00A: sorted by count, 0x776 comes first.
    for _ in 1 2 3 4 5; do cansend "$bus" 776#DC0500003CF6FFFF; done
    keys s s s
    wait_screen "sort count"
    order=
    sorted_by_count() {
        local - IFS=$'\n' line
        set -f
        look
        order=
        for line in $shown; do
            [[ $line =~ ^0x[0-9A-F]* ]] && order+="${BASH_REMATCH[0]} "
        done
        [ "${order%% *}" = 0x776 ]
    }
    eventually sorted_by_count && pass "s sorts the rows (by count: $order)" || fail "sort by count: $order; $shown"
    keys s s
    wait_screen "sort id"
    keys p
    wait_screen "PAUSED"
    cansend "$bus" 00A#81580D8002300000
    pause 0.5
    look
    shows "soc=87" && ! shows "soc=88" && pass "p pauses the view" || fail "pause: $shown"
    keys p
    wait_screen "soc=88" && pass "p again shows the bus as it is now" || fail "after pause: $shown"
    # The rate of a message sent every 20 ms: above zero while it is sent, at most 50 a second
    # (plus slack for the window's edges), and zero once it stops.
    cangen "$bus" -g 20 -I 7E5 -L 2 -D i -n 150 &
    generator=$!
    rate_seen=
    plausible_rate() { awk -v r="${1:-0}" 'BEGIN { exit !(r > 0 && r <= 60) }'; }
    rate_while_sent() {
        look
        rate_seen=$(rate_of_7e5)
        [ -n "$rate_seen" ] && plausible_rate "$rate_seen"
    }
    eventually rate_while_sent && pass "the rate of a 50/s message reads $rate_seen/s" ||
        fail "rate of 0x7E5: '$rate_seen'; $shown"
    wait "$generator" || true
    rate_stopped() { look && [ "$(rate_of_7e5)" = "0.0" ]; }
    eventually rate_stopped && pass "the rate falls to 0 when the message stops" ||
        fail "rate after the end: $shown"
    run_tmux resize-window -t view -x 40 -y 12
    narrow() {
        cansend "$bus" 776#DC0500003CF6FFFF
        look && shows_line "^0x776 " && fits 40
    }
    eventually narrow && pass "monitor fits a 40-column terminal" || fail "at 40 columns: $shown"
    run_tmux resize-window -t view -x 150 -y 30
    run_tmux send-keys -t view C-c
    # Type only once the shell has the terminal again, so that monitor does not eat the keys.
    view_gone() { look && ! shows "rate/s"; }
    eventually view_gone || true
    run_tmux send-keys -t view "echo monitor-ended-\$?; stty -g >'$work/stty.after'" Enter
    if wait_screen "monitor-ended-0" && wait_for ":" "$work/stty.after"; then
        cmp -s "$work/stty.before" "$work/stty.after" && pass "Ctrl-C ends monitor and restores the terminal" ||
            fail "terminal settings differ after monitor: $(diff "$work/stty.before" "$work/stty.after" || true)"
        look
        ! shows "rate/s" && pass "the view leaves the alternate screen" || fail "the view stayed on screen"
    else
        fail "monitor did not end on Ctrl-C: $(screen)"
    fi
    # An explicit format gives lines on a terminal too.
    run_tmux send-keys -t view "clear; '$vxbus' monitor $bus -f csv" Enter
    if wait_screen "time,interface,id"; then
        csv_shown() {
            cansend "$bus" 776#DC0500003CF6FFFF
            look && shows ",$bus,776,inverter_velocity,inverter_1_velocity,1.5"
        }
        eventually csv_shown || true
        look
        shows ",$bus,776,inverter_velocity,inverter_1_velocity,1.5" && ! shows "rate/s" &&
            pass "monitor -f csv writes lines on a terminal" || fail "monitor -f csv: $shown"
    else
        fail "monitor -f csv on a terminal: $(screen)"
    fi
    run_tmux send-keys -t view C-c
else
    fail "monitor did not start in tmux: $(screen)"
fi
run_tmux kill-server 2>/dev/null || true
tmux_socket=

if [ "$failures" -gt 0 ]; then
    echo "$failures checks failed" >&2
    exit 1
fi
echo "all bus checks passed"
