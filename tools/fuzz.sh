#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every libFuzzer target with clang under address and undefined-behaviour
# sanitizers and runs each one for FUZZ_SECONDS (default 60), all at once, from
# its seed corpus (and its dictionary, NAME.dict, where it has one), and
# reports the coverage each one reached. Fails when any of them finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORIN_TESTS=OFF -DVELMORIN_FUZZ=ON -DVELMORIN_SANITIZE=address,undefined >/dev/null
cmake --build "$build"
pids=()
names=()
for fuzzer in $(find src -name '*_fuzz.cpp' | sort); do
  name=$(basename "$fuzzer" .cpp)
  corpus_dir="$(dirname "$fuzzer")/fuzz_corpus/${name%_fuzz}"
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus_dir" ] && seeds=("$corpus_dir")
  # A dictionary of the sequences the code knows, beside it as NAME.dict.
  dictionary=()
  [ -f "$(dirname "$fuzzer")/${name%_fuzz}.dict" ] &&
    dictionary=("-dict=$(dirname "$fuzzer")/${name%_fuzz}.dict")
  # The status is written whatever the fuzzer's end: set -e must not stop
  # the subshell before it when the fuzzer finds a fault.
  (set +e; "$build/$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
     "${dictionary[@]}" -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1
   echo $? >"$work/status") &
  pids+=($!)
  names+=("$name:$work")
done
failed=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || true
  name=${names[$i]%%:*}
  work=${names[$i]#*:}
  status=$(cat "$work/status" 2>/dev/null || echo "none")
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')
  speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$work/log" | grep -o '[0-9]*$' || echo '?')
  # The coverage reached: libFuzzer's last status line ("cov: N ft: M ...").
  coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$work/log" | tail -n 1 || true)
  echo "$name: status $status, $execs runs, $speed per second, ${coverage:-cov: ?}"
  if [ "$status" != 0 ]; then
    failed=1
    tail -n 40 "$work/log"
  fi
done
exit "$failed"
