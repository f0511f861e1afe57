#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds velmorin and its tests in BUILD_DIR (default: build) and runs every test.
# Further arguments go to CMake (CI adds -DVELMORIN_WERROR=ON). Missing Debian
# packages are installed first when run as root, and named otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
./tools/install-packages.sh build test ||
  echo "test.sh: going on without them; a test that needs a missing tool skips (fails when CI=true)"
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
