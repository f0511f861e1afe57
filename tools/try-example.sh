#!/usr/bin/env bash
# Builds velmorin and opens its menu on the bundled example definition, in a
# scratch directory so that temp.bat and LASTEXEC.DAT land there.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmorin-example.XXXXXX")
cp examples/velmorin.def "$scratch/"
cd "$scratch"
status=0
"$OLDPWD/build/velmorin" || status=$?
echo "velmorin ended with status $status in $scratch"
if [ -f temp.bat ]; then
  echo "temp.bat holds (code page 437, shown as UTF-8):"
  { iconv -f IBM437 -t UTF-8 < temp.bat 2>/dev/null || cat temp.bat; } | tr -d '\r' | sed 's/^/  /'
fi
exit "$status"
