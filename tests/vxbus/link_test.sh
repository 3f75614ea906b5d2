#!/usr/bin/env bash
# vxbus link on virtual CAN interfaces, with ip and cansend as witnesses: showing an interface,
# making a vcan, FD on and off (its MTU, as cansend finds it), up and down, and the errors for a
# setting a vcan cannot take, an interface that is not CAN, one that is not there, and no privilege.
# Bitrates and controller state need a real driver (the emulated controllers' tests).
# Usage (through tools/vbus/run-on-vcan --iface vcan0): link_test.sh VXBUS
# shellcheck disable=SC2015  # "check && pass || fail" throughout: pass never fails
set -euo pipefail

vxbus=$1
try=vxtry0
work=$(mktemp -d "${TMPDIR:-/tmp}/vxbus-link-test.XXXXXX")
cleanup() {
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

# expect STATUS PATTERN WHAT -- COMMAND...: the command exits with STATUS and prints PATTERN.
expect() {
    local status=$1 pattern=$2 what=$3
    shift 4
    local got=0
    "$@" >"$work/out" 2>&1 || got=$?
    if [ "$got" = "$status" ] && grep -q -- "$pattern" "$work/out"; then
        pass "$what"
    else
        fail "$what: exit $got (wanted $status), output:"
        sed 's/^/    /' "$work/out" >&2
    fi
}

mtu_of() { ip -o link show dev "$1" | sed -n 's/.* mtu \([0-9]*\) .*/\1/p'; }
is_up() { ip -o link show dev "$1" | grep -q '<[^>]*\bUP\b'; }
readonly fd_frame=123##1112233445566778899AABBCC  # 12 bytes: FD only

expect 0 "vcan0: CAN interface (vcan), up" "shows a vcan" -- "$vxbus" link vcan0
expect 0 "no controller" "says a vcan has no controller" -- "$vxbus" link vcan0

expect 0 "$try: CAN interface (vcan), up" "--create-vcan makes it and brings it up" -- "$vxbus" link "$try" --create-vcan
ip -details link show dev "$try" | grep -q 'vcan' && is_up "$try" && pass "ip sees the vcan up" || fail "ip does not see $try as an up vcan"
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
expect 2 "no interface of that name (CAN interfaces here: .*vcan0" "a missing interface lists the CAN ones" \
    -- "$vxbus" link nosuch0
expect 2 "is not a bit rate" "a bad bitrate is a usage error" -- "$vxbus" link vcan0 --bitrate 500q
expect 2 "is not a delay" "a bad restart delay is a usage error" -- "$vxbus" link vcan0 --restart soon
expect 2 "not permitted to start it: changing an interface needs CAP_NET_ADMIN" \
    "without CAP_NET_ADMIN: not permitted" -- setpriv --bounding-set=-net_admin "$vxbus" link "$try" --up

[ "$failures" = 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "all vxbus link checks passed"
