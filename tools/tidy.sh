#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy with the repository's .clang-tidy over every source file in
# BUILD_DIR's compilation database, in parallel; fails on any finding. The
# program's own files get every check; tests, fuzzers, benchmarks and the test
# machinery all but the function size rule. BUILD_DIR is configured first when
# it has no database yet (the layers' include roots appear only then).
#   tools/tidy.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
here=$(pwd -P)  # as CMake writes the paths
[ $# = 1 ] || { echo "usage: tools/tidy.sh BUILD_DIR" >&2; exit 2; }
build=$1
command -v run-clang-tidy >/dev/null ||
  { echo "tidy: run-clang-tidy is missing (Debian package clang-tidy)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || cmake -S . -B "$build" -G Ninja >/dev/null
# A database of another checkout would match no file here and pass unread.
grep -qF "\"file\": \"$here/src/" "$build/compile_commands.json" ||
  { echo "tidy: $build holds no source of $here; configure it from here" >&2; exit 1; }

# Paths in the database are absolute: anchor the patterns at this checkout.
root=$(printf '%s' "$here" | sed 's/[][\.*^$+?(){}|]/\\&/g')
not_program='(_test|_testing|_fuzz|_bench)\.cpp$'
program="^$root/src/(?!.*$not_program).*\.cpp$"
others="^$root/(tests/.*\.cpp$|src/.*$not_program)"

# clang-tidy reports how many warnings it suppressed in system headers for
# every file; only the findings are worth reading.
tidy() {
  run-clang-tidy -p "$build" -quiet -j "${TIDY_JOBS:-$(nproc)}" "$@" 2>&1 |
    { grep -Ev '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true; }
}
status=0
echo "== clang-tidy: the program's own code"
tidy "$program" || status=1
echo "== clang-tidy: tests and test machinery (no function size rule)"
tidy -checks=-readability-function-size "$others" || status=1
[ "$status" = 0 ] && echo "clang-tidy: no findings" || echo "clang-tidy: findings above"
exit "$status"
