#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs one whole menu session of the real binary under valgrind's memcheck in
# a tmux pane: start, move down, change menu and back, choose an item. Fails on
# any memcheck error, on a leak from velmorin's own code, or on a wrong result.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
binary="$PWD/$build/velmorin"
# memcheck needs the C library's malloc as a shared object to watch it; a
# statically linked velmorin gets a dynamic build of its own beside it.
if [ ! -x "$binary" ] || ! readelf -l "$binary" 2>/dev/null | grep -q 'program interpreter'; then
  build="$build-dynamic"
  cmake -S . -B "$build" -G Ninja -DVELMORIN_STATIC=OFF -DVELMORIN_TESTS=OFF >/dev/null
  cmake --build "$build" --target velmorin >/dev/null
  binary="$PWD/$build/velmorin"
fi
scratch=$(mktemp -d)
socket="velmorin-valgrind-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

printf '%%First menu\r\n*One\r\n?The first item\r\n+echo one\r\n*Two\r\n+echo two\r\n%%Second menu\r\n*Three\r\n+echo three\r\n' \
  >"$scratch/velmorin.def"
cat >"$scratch/run.sh" <<RUN
#!/bin/sh
cd "$scratch"
valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
  --log-file="$scratch/valgrind.log" "$binary"
echo \$? >"$scratch/status"
RUN
chmod +x "$scratch/run.sh"

tmux -L "$socket" -f /dev/null new-session -d -x 80 -y 25 "TERM=xterm-256color $scratch/run.sh; sleep 30"
wait_for() {  # text, seconds
  for _ in $(seq 1 $(( $2 * 10 ))); do
    tmux -L "$socket" capture-pane -p | grep -q "$1" && return 0
    sleep 0.1
  done
  echo "timed out waiting for '$1'"; tmux -L "$socket" capture-pane -p; return 1
}
wait_for "MENU 1 OF 2" 60
tmux -L "$socket" send-keys Down
sleep 0.5
tmux -L "$socket" send-keys Right
wait_for "MENU 2 OF 2" 20
tmux -L "$socket" send-keys Left
wait_for "MENU 1 OF 2" 20
tmux -L "$socket" send-keys Down Enter
for _ in $(seq 1 600); do [ -f "$scratch/status" ] && break; sleep 0.1; done
status=$(cat "$scratch/status" 2>/dev/null || echo none)
echo "velmorin under valgrind ended with status $status"
grep -E 'ERROR SUMMARY|definitely lost' "$scratch/valgrind.log" || true
[ "$status" = 0 ] || { cat "$scratch/valgrind.log"; exit 1; }
printf 'echo two\r\n' | cmp -s - "$scratch/temp.bat" || {
  echo "temp.bat is wrong:"; od -c "$scratch/temp.bat"; exit 1; }
echo "valgrind memcheck: no errors"
