#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds velmorin and opens its menu on the bundled example definition, in a
# scratch directory so that temp.bat and LASTEXEC.DAT land there. The scratch
# directory is removed at the end unless --keep is given (or KEEP_SCRATCH=1).
set -euo pipefail
cd "$(dirname "$0")/.."
keep=${KEEP_SCRATCH:-0}
case "${1:-}" in
  --keep) keep=1 ;;
  "") ;;
  *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
esac
./tools/install-packages.sh build
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmorin-example.XXXXXX")
if [ "$keep" = 1 ]; then
  echo "the scratch directory $scratch is kept"
else
  trap 'rm -rf "$scratch"' EXIT
fi
cp examples/velmorin.def "$scratch/"
cd "$scratch"
status=0
"$OLDPWD/build/velmorin" || status=$?
echo "velmorin ended with status $status"
if [ -f temp.bat ]; then
  echo "temp.bat holds (code page 437, shown as UTF-8):"
  { iconv -f IBM437 -t UTF-8 < temp.bat 2>/dev/null || cat temp.bat; } | tr -d '\r' | sed 's/^/  /'
fi
exit "$status"
