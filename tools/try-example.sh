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
  echo "temp.bat holds:"
  tr -d '\r' < temp.bat | sed 's/^/  /'
fi
exit "$status"
