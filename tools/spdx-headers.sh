#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the licence's SPDX line at the top of every source file that lacks
# one: C and C++ files get a // line first, scripts a # line after their
# #! line. Run from anywhere; it changes only files git knows of.
set -euo pipefail
cd "$(dirname "$0")/.."
line='SPDX-License-Identifier: MIT'
git ls-files '*.cpp' '*.h' '*.c' '*.sh' '*.py' 'CMakeLists.txt' '.ci/run' 'debian/rules' |
  while IFS= read -r file; do
    head -n 3 "$file" | grep -q "$line" && continue
    case "$file" in
      *.cpp | *.h | *.c) sed -i "1i // $line" "$file" ;;
      *)
        if head -n 1 "$file" | grep -q '^#!'; then
          sed -i "1a # $line" "$file"
        else
          sed -i "1i # $line" "$file"
        fi
        ;;
    esac
    echo "$file"
  done
