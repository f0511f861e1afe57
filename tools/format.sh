#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lays out every C and C++ file of the tree (src/, tests/, bench/) as Debian
# 12's clang-format 14 does with .clang-format; another version lays some
# lines out otherwise. With --check it changes nothing and fails on a file
# laid out otherwise, as CI and a test of ./tools/test.sh run it.
#   tools/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=clang-format-14
check=0
[ "${1:-}" = --check ] && check=1
if ! command -v "$formatter" >/dev/null; then
  echo "format: $formatter is missing (Debian package clang-format-14)" >&2
  # The test skips (ctest's SKIP_RETURN_CODE) on a machine without it,
  # except in CI.
  [ "$check" = 1 ] && [ "${CI:-}" != true ] && exit 77
  exit 1
fi
mapfile -d '' files < <(find src tests bench -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) \
  -print0 | sort -z)
if [ "$check" = 1 ]; then
  "$formatter" --dry-run -Werror "${files[@]}"
else
  "$formatter" -i "${files[@]}"
fi
