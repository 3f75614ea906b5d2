#!/usr/bin/env bash
# vxbus on a virtual CAN bus with can-utils as witnesses: send seen by candump; cansend seen by
# monitor and record (with candump's own time stamps); a recording replayed by canplayer and by
# vxbus replay decodes to the same values; monitor on a terminal driven through tmux.
# Usage (through tools/vbus/run-on-vcan --iface vcan0): bus_test.sh VXBUS SAMPLE_LOG
# shellcheck disable=SC2015  # "check && pass || fail" throughout: pass never fails
set -euo pipefail

vxbus=$1
sample=$2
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

# Waits until every file mentions the pattern; false after ten seconds.
wait_for() {
    local pattern=$1; shift
    local file
    for _ in $(seq 100); do
        local all=1
        for file in "$@"; do
            grep -q -- "$pattern" "$file" 2>/dev/null || all=0
        done
        [ "$all" = 1 ] && return 0
        sleep 0.1
    done
    return 1
}

# Sends sync frames until every listener has written one, then the start marker: what follows the
# start marker in each file is what all of them saw.
synchronise() {
    local file
    for _ in $(seq 100); do
        cansend "$bus" "$sync_id#"
        local all=1
        for file in "$@"; do
            grep -q "$sync_id#" "$file" 2>/dev/null || all=0
        done
        if [ "$all" = 1 ]; then
            cansend "$bus" "$start_id#"
            wait_for "$start_id#" "$@" || { fail "listeners missed the start marker"; return 1; }
            return 0
        fi
        sleep 0.1
    done
    fail "listeners did not start: $*"
    return 1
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
grep -q "^$bus 00A ams_status ams_state=0 sdc_closed=1 soc=87 " "$work/send.out" && pass "send prints what it sent" ||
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
synchronise "$work/monitor.out" "$work/record.log" "$work/witness.dump" "$work/rotated-0001.log"
for frame in 776#DC0500003CF6FFFF 00A#R 18DAF110#0102 7E5#DEADBEEF 00A#81570D8002300000 402#050001000000; do
    cansend "$bus" "$frame"
done
finish_section "$work/monitor.out" "$work/record.log" "$work/witness.dump"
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

# ---- monitor on a terminal, through tmux ----------------------------------------------------------
section "monitor in tmux"
socket_dir=/dev/shm
[ -d "$socket_dir" ] && [ -w "$socket_dir" ] || socket_dir=$work
tmux_socket=$(mktemp -u "$socket_dir/vxbus-tmux.XXXXXX")
run_tmux() { tmux -S "$tmux_socket" -f /dev/null "$@"; }
screen() { run_tmux capture-pane -p -t view; }
wait_screen() {
    local text
    for _ in $(seq 100); do
        text=$(screen)
        if grep -qF -- "$1" <<<"$text"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}
TERM=xterm run_tmux new-session -d -s view -x 150 -y 30 "bash --norc --noprofile"
run_tmux send-keys -t view "stty -g >'$work/stty.before'; '$vxbus' monitor $bus" Enter
if wait_screen "vxbus monitor $bus"; then
    # Keep sending until the rows show: the view redraws ten times a second.
    for _ in $(seq 50); do
        cansend "$bus" 776#DC0500003CF6FFFF
        cansend "$bus" 00A#81570D8002300000
        screen | grep -q "inverter_1_velocity=1.5" && screen | grep -q "soc=87" && break
        sleep 0.1
    done
    shown=$(screen)
    grep -q "^0x00A  *ams_status .*soc=87" <<<"$shown" && grep -q "^0x776  *inverter_velocity .*inverter_2_velocity=-2.5" <<<"$shown" &&
        pass "monitor shows one row per message with its latest values" || fail "monitor screen: $shown"
    run_tmux resize-window -t view -x 90 -y 12
    cansend "$bus" 776#DC0500003CF6FFFF
    sleep 0.5
    resized=$(screen)
    grep -q "^0x776  *inverter_velocity" <<<"$resized" && awk 'length > 90 { exit 1 }' <<<"$resized" &&
        pass "monitor redraws at the new size" || fail "after resize: $resized"
    run_tmux send-keys -t view C-c
    # Type only once the shell has the terminal again, so that monitor does not eat the keys.
    for _ in $(seq 100); do
        screen | grep -q "rate/s" || break
        sleep 0.1
    done
    run_tmux send-keys -t view "echo monitor-ended-\$?; stty -g >'$work/stty.after'" Enter
    if wait_screen "monitor-ended-0" && wait_for ":" "$work/stty.after"; then
        cmp -s "$work/stty.before" "$work/stty.after" && pass "Ctrl-C ends monitor and restores the terminal" ||
            fail "terminal settings differ after monitor: $(diff "$work/stty.before" "$work/stty.after" || true)"
        ! screen | grep -q "rate/s" && pass "the view leaves the alternate screen" || fail "the view stayed on screen"
    else
        fail "monitor did not end on Ctrl-C: $(screen)"
    fi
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
