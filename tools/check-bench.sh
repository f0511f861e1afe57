#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python of bench/ and tools/ kept as the C++ is: pyflakes finds nothing
# (Debian's python3-pyflakes), and no function is longer than 60 lines
# (tools/function_lengths.py, since no linter counts them). With --smoke,
# also a short run of the whole benchmark (bench/bench.py --smoke and
# bench/side_by_side.py --smoke, into build-bench-smoke/), so that a change
# to bench/ cannot break it unseen.
#   tools/check-bench.sh [--smoke]
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's interpreter, which has the Debian packages (pyflakes, pyte); a
# python3 earlier on the PATH (pyenv) may have neither.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
if ! "$python" -c 'import pyflakes' 2>/dev/null; then
  echo "check-bench: pyflakes is missing (Debian package python3-pyflakes)" >&2
  # The test skips (ctest's SKIP_RETURN_CODE) on a machine without it,
  # except in CI.
  [ "${CI:-}" != true ] && exit 77
  exit 1
fi
files=(bench/*.py tools/*.py)
"$python" -m pyflakes "${files[@]}"
"$python" tools/function_lengths.py "${files[@]}"
if [ "${1:-}" = --smoke ]; then
  "$python" bench/bench.py --smoke --build-dir build-bench-smoke >/dev/null
  "$python" bench/side_by_side.py --smoke --build-dir build-bench-smoke/side-by-side >/dev/null
fi
echo "check-bench: ${#files[@]} Python files clean${1:+, the smoke run done}"
