#!/usr/bin/env bash
# The demo installs only what it needs: its package list holds the build tools and the tool's
# libraries, none of the test suite's, and run-demo asks for that list.
# Usage: demo_dependencies.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
demo=$("$source_dir/tools/install-dependencies" --demo --list)
all=$("$source_dir/tools/install-dependencies" --list)
status=0
for needed in g++ cmake ninja-build libcli11-dev libfmt-dev libcpp-httplib-dev libmnl-dev user-mode-linux; do
    grep -qx -- "$needed" <<<"$demo" || { echo "the demo's list lacks $needed" >&2; status=1; }
done
for suite_only in googletest chromium valgrind clang crossbuild-essential-arm64 python3-pandas; do
    grep -qx -- "$suite_only" <<<"$demo" && { echo "the demo's list holds the suite's $suite_only" >&2; status=1; }
    grep -qx -- "$suite_only" <<<"$all" || { echo "the full list lacks $suite_only" >&2; status=1; }
done
grep -q "^tools/install-dependencies --demo$" "$source_dir/run-demo" || { echo "run-demo installs more than the demo's list" >&2; status=1; }
grep -q "minutes" "$source_dir/run-demo" || { echo "run-demo does not say how long it takes" >&2; status=1; }
exit "$status"
