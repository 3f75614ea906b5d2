#!/usr/bin/env bash
# The round trip on a CAN interface: a receiver printing decoded messages from its callbacks, and a
# sender transmitting a handful of messages from decoded records. Usage: round_trip.sh BUILD_DIR [IFACE]
set -euo pipefail
build=$1
interface=${2:-vcan0}
output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$build/examples/bus_receiver" "$interface" 5 5 >"$output" &
receiver=$!
for _ in $(seq 100); do
    grep -q '^ready$' "$output" && break
    sleep 0.1
done
"$build/examples/bus_sender" "$interface"
status=0
wait "$receiver" || status=$?
sed '/^ready$/d' "$output"
exit "$status"
