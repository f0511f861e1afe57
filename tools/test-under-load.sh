#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the built test suite again beside 2 x nproc busy loops, as a loaded
# machine runs it, so that a test that waits for a time instead of for what
# it watches fails here rather than now and then. The loops and the suite
# are started and ended by their own process ids (the suite as a process
# group of its own, so that its tests go with it), on every way out.
#   tools/test-under-load.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# = 1 ] || { echo "usage: tools/test-under-load.sh BUILD_DIR" >&2; exit 2; }
build=$1
jobs=$(nproc)
busy=()
suite=
stop() {
  [ -n "$suite" ] && kill -TERM -- "-$suite" 2>/dev/null || true
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
for ((i = 0; i < 2 * jobs; ++i)); do
  (while :; do :; done) &
  busy+=("$!")
done
echo "test-under-load: ${#busy[@]} busy loops beside the suite"
# A job of its own (a process group led by ctest), waited for so that a
# signal to this script is acted on at once.
set -m
ctest --test-dir "$build" --output-on-failure -j "$jobs" &
suite=$!
set +m
status=0
wait "$suite" || status=$?
suite=
exit "$status"
