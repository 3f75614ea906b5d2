#!/usr/bin/env bash
# vxbus link on virtual CAN interfaces, with ip and cansend as witnesses: showing an interface,
# making a vcan, FD on and off (its MTU, as cansend finds it), up and down, and the errors for a
# setting a vcan cannot take, an interface that is not CAN, one that is not there, and no privilege;
# then record and monitor across link changes: the controller line, down and up, away and back, and
# recording going on after a replug; CAN FD frames through record (candump's FD log form), monitor
# and replay, and counted where a classic interface cannot carry them; with WIDE_VXBUS (vxbus built
# with tests/logs/fixtures/wide_bus.dbc), send of an extended and a CAN FD message. Bitrates and
# controller state need a real driver.
# Usage (through tools/vbus/run-on-vcan --iface vcan0): link_test.sh VXBUS [WIDE_VXBUS]
# shellcheck disable=SC2015  # "check && pass || fail" throughout: pass never fails
set -euo pipefail

vxbus=$1
wide_vxbus=${2:-}
try=vxtry0
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbus-link-test.XXXXXX")
background=()
stop_background() {
    local pid
    for pid in "${background[@]}"; do
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    background=()
}
cleanup() {
    stop_background
    ip link del dev "$try" 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# shellcheck source=tests/vxbus/waits.sh
source "$(dirname "$0")/waits.sh"
start_pauses "$work"
# wait_for TEXT FILE: waits until the file contains TEXT; false after two minutes.
wait_for() { eventually text_holds "$2" "$1"; }
# sent_and_seen FRAME TEXT FILE...: sends the frame on $try, then true when every file contains TEXT.
sent_and_seen() {
    local frame=$1 text=$2 file; shift 2
    cansend "$try" "$frame"
    for file in "$@"; do
        text_holds "$file" "$text" || return 1
    done
}

# expect STATUS PATTERN WHAT -- COMMAND...: the command exits with STATUS and prints something
# that PATTERN (a shell pattern) matches.
expect() {
    local status=$1 pattern=$2 what=$3
    shift 4
    local got=0 out=''
    "$@" >"$work/out" 2>&1 || got=$?
    IFS= read -r -d '' out 2>/dev/null <"$work/out" || true
    # shellcheck disable=SC2053  # the pattern is matched as a pattern on purpose
    if [ "$got" = "$status" ] && [[ $out == *$pattern* ]]; then
        pass "$what"
    else
        fail "$what: exit $got (wanted $status), output:"
        sed 's/^/    /' "$work/out" >&2
    fi
}

mtu_of() { [[ $(ip -o link show dev "$1") =~ \ mtu\ ([0-9]+)\  ]] && echo "${BASH_REMATCH[1]}"; }
# UP among the flags in <...>, as a word of its own (not LOWER_UP).
readonly up_flag='<([^>]*,)?UP[,>]'
is_up() { [[ $(ip -o link show dev "$1") =~ $up_flag ]]; }
readonly fd_frame=123##1112233445566778899AABBCC  # 12 bytes: FD only

expect 0 "vcan0: CAN interface (vcan), up" "shows a vcan" -- "$vxbus" link vcan0
expect 0 "no controller" "says a vcan has no controller" -- "$vxbus" link vcan0

expect 0 "$try: CAN interface (vcan), up" "--create-vcan makes it and brings it up" -- "$vxbus" link "$try" --create-vcan
grep -q 'vcan' <<<"$(ip -details link show dev "$try")" && is_up "$try" && pass "ip sees the vcan up" || fail "ip does not see $try as an up vcan"
expect 0 "$try: CAN interface (vcan), up" "--create-vcan again keeps it" -- "$vxbus" link "$try" --create-vcan

expect 0 "MTU 16 (classic CAN only)" "--no-fd: classic MTU" -- "$vxbus" link "$try" --no-fd
[ "$(mtu_of "$try")" = 16 ] && is_up "$try" && pass "ip: mtu 16, still up" || fail "ip: mtu $(mtu_of "$try") after --no-fd"
if cansend "$try" "$fd_frame" >/dev/null 2>&1; then
    fail "cansend sent an FD frame on a classic interface"
else
    pass "cansend refuses an FD frame on the classic interface"
fi
expect 0 "MTU 72 (CAN FD)" "--fd: FD MTU" -- "$vxbus" link "$try" --fd
[ "$(mtu_of "$try")" = 72 ] && is_up "$try" && pass "ip: mtu 72, still up" || fail "ip: mtu $(mtu_of "$try") after --fd"
cansend "$try" "$fd_frame" && pass "cansend sends an FD frame after --fd" ||
    fail "cansend cannot send an FD frame after --fd"

expect 0 "$try: CAN interface (vcan), down" "--down" -- "$vxbus" link "$try" --down
is_up "$try" && fail "ip still sees $try up after --down" || pass "ip sees it down"
expect 1 "configure $try: cannot set bitrate 500k: a vcan interface has no controller" \
    "a bitrate on a vcan is refused by name" -- "$vxbus" link "$try" --bitrate 500k
is_up "$try" && fail "the refused setting brought $try up" || pass "the refused setting changed nothing"

expect 2 "query lo: not a CAN interface (it is a loopback interface)" "lo is not CAN" -- "$vxbus" link lo
expect 2 "configure lo: not a CAN interface" "setting lo up is refused" -- "$vxbus" link lo --up
expect 2 "no interface of that name (CAN interfaces here: *vcan0" "a missing interface lists the CAN ones" \
    -- "$vxbus" link nosuch0
expect 2 "is not a bit rate" "a bad bitrate is a usage error" -- "$vxbus" link vcan0 --bitrate 500q
expect 2 "is not a delay" "a bad restart delay is a usage error" -- "$vxbus" link vcan0 --restart soon
expect 2 "not permitted to start it: changing an interface needs CAP_NET_ADMIN" \
    "without CAP_NET_ADMIN: not permitted" -- setpriv --bounding-set=-net_admin "$vxbus" link "$try" --up

# ---- record and monitor across link changes ---------------------------------------------------------
"$vxbus" link "$try" --up >/dev/null
"$vxbus" record "$try" -o "$work/replug.log" 2>"$work/replug.err" &
background+=($!)
"$vxbus" monitor "$try" --lines >"$work/monitor.out" 2>"$work/monitor.err" &
background+=($!)
wait_for "controller none (vcan" "$work/replug.err" && wait_for "controller none (vcan" "$work/monitor.err" &&
    pass "record and monitor say the vcan has no controller (no assumed error-active)" ||
    fail "no controller line: $(cat "$work/replug.err" "$work/monitor.err")"
eventually sent_and_seen 7E3#01 7E3#01 "$work/replug.log" || fail "record did not start"
ip link set dev "$try" down
wait_for "interface down" "$work/replug.err" && wait_for "interface down" "$work/monitor.err" &&
    pass "down is reported" || fail "down not reported: $(cat "$work/replug.err")"
ip link set dev "$try" up
wait_for "interface up" "$work/replug.err" && pass "up is reported" || fail "up not reported: $(cat "$work/replug.err")"
ip link del dev "$try"
wait_for "interface away" "$work/replug.err" && pass "a deleted interface is reported away" ||
    fail "away not reported: $(cat "$work/replug.err")"
ip link add dev "$try" type vcan
ip link set dev "$try" up
wait_for "interface back (recording again)" "$work/replug.err" && pass "its return is reported" ||
    fail "back not reported: $(cat "$work/replug.err")"
eventually sent_and_seen 7E3#02 7E3#02 "$work/replug.log" && pass "record goes on after the replug" ||
    fail "nothing recorded after the replug: $(cat "$work/replug.log")"
wait_for "7E3#02" "$work/monitor.out" && pass "monitor goes on after the replug" ||
    fail "monitor shows nothing after the replug"
stop_background

# ---- CAN FD through record, monitor and replay, candump as the witness --------------------------------
"$vxbus" link "$try" --fd >/dev/null
"$vxbus" record "$try" -o "$work/fd.log" 2>/dev/null &
background+=($!)
"$vxbus" monitor "$try" --lines >"$work/fd-monitor.out" 2>/dev/null &
background+=($!)
candump -L "$try" >"$work/fd.dump" &
background+=($!)
eventually sent_and_seen 7E3#03 7E3#03 "$work/fd.log" "$work/fd.dump" "$work/fd-monitor.out" ||
    fail "record, monitor or candump did not start"
cansend "$try" "$fd_frame"
cansend "$try" 00000456##3"$(printf '%064d' 0)"  # 32 bytes, extended, BRS and ESI
# Whatever flags the kernel adds; the checks below read them.
wait_for "00000456##" "$work/fd.log" && wait_for "00000456##" "$work/fd.dump" &&
    wait_for "00000456##" "$work/fd-monitor.out" || true
stop_background
# The flags nibble as the kernel gives it: newer kernels add FDF (4) to what cansend asked for.
for sent in "123##1112233445566778899AABBCC" "00000456##3$(printf '%064d' 0)"; do
    line=$(grep -o " $try ${sent%%##*}##[0-9A-F]${sent#*##?}\$" "$work/fd.dump" | sed "s/^ $try //")
    [ -n "$line" ] || { fail "candump did not see $sent"; continue; }
    grep -q " $try $line\$" "$work/fd.log" && pass "record writes $line as candump does" ||
        fail "record's log lacks $line: $(grep -v '7E3#' "$work/fd.log")"
    grep -q "$line" "$work/fd-monitor.out" && pass "monitor shows $line" ||
        fail "monitor does not show $line: $(grep -v '7E3#' "$work/fd-monitor.out")"
done

printf '(1.000000) can0 123##1112233445566778899AABBCC\n(1.001000) can0 7E3#04\n' >"$work/fd-replay.log"
candump -L "$try" >"$work/fd-replay.dump" &
background+=($!)
eventually sent_and_seen 7E3#06 7E3#06 "$work/fd-replay.dump" || fail "candump did not start"
expect 0 "" "replay sends FD frames on an FD interface" -- "$vxbus" replay "$work/fd-replay.log" "$try"
wait_for "7E3#04" "$work/fd-replay.dump" || true
stop_background
grep -q " $try 123##[15]112233445566778899AABBCC\$" "$work/fd-replay.dump" && pass "candump sees the replayed FD frame" ||
    fail "candump did not see the replayed FD frame: $(cat "$work/fd-replay.dump")"
"$vxbus" link "$try" --no-fd >/dev/null
expect 1 "1 CAN FD frames not sent: the interface is classic CAN only" \
    "replay counts the FD frames a classic interface cannot carry" -- "$vxbus" replay "$work/fd-replay.log" "$try"

# ---- send of a 29-bit and a 64-byte CAN FD message, candump as the witness --------------------------------
if [ -n "$wide_vxbus" ]; then
    wide() { "$wide_vxbus" --database wide_bus "$@"; }
    expect 1 "CAN FD frame (the interface's MTU carries classic frames only)" \
        "send refuses a CAN FD message on a classic interface" -- wide send "$try" fd_telemetry sequence=7
    "$vxbus" link "$try" --fd >/dev/null
    candump -L "$try" >"$work/send.dump" &
    background+=($!)
    eventually sent_and_seen 7E3#05 7E3#05 "$work/send.dump" || fail "candump did not start"
    expect 0 "$try 18FEF100#4006C80000000000" "send prints the extended frame it sends" -- \
        wide send "$try" engine_extended engine_speed=200 coolant=-16
    expect 0 "$try 4B0##007" "send prints the CAN FD frame it sends" -- \
        wide send "$try" fd_telemetry sequence=7 near_end=4660
    telemetry="4B0##[0-9A-F]07$(printf '00%.0s' {1..59})34120000"
    readonly telemetry
    wait_for "18FEF100#" "$work/send.dump" && wait_for "4B0##" "$work/send.dump" || true
    stop_background
    grep -q " $try 18FEF100#4006C80000000000\$" "$work/send.dump" && pass "candump sees the extended frame" ||
        fail "candump did not see 18FEF100#4006C80000000000: $(cat "$work/send.dump")"
    grep -qE " $try $telemetry\$" "$work/send.dump" && pass "candump sees the 64-byte CAN FD frame" ||
        fail "candump did not see the CAN FD frame $telemetry: $(cat "$work/send.dump")"
    expect 2 "fd_telemetry is a CAN FD message of 64 bytes; --every sends classic frames only" \
        "send --every refuses a CAN FD message" -- wide send "$try" fd_telemetry --every 10ms
    "$vxbus" link "$try" --no-fd >/dev/null
fi

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "all vxbus link checks passed"
