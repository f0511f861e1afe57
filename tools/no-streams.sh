#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a program given links the C++ standard library's streams, whose
# locale tables, stream objects and start-up are pages of its own in every
# running menu and every waiting session; names what it found.
#   tools/no-streams.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  symbols=$(nm -C "$program")
  # A program without its symbol table would pass unseen.
  grep -q ' main$' <<<"$symbols" || { echo "$program: no symbol table to look in"; exit 1; }
  found=$(grep -E 'basic_ostream|basic_istream|basic_filebuf|basic_stringbuf|ios_base::Init' \
    <<<"$symbols" || true)
  if [ -n "$found" ]; then
    echo "$program links the standard library's streams ($(wc -l <<<"$found") symbols), such as:"
    head -n 10 <<<"$found"
    status=1
  fi
done
exit "$status"
