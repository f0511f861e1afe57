#!/usr/bin/env bash
# Builds velmorin and its tests in BUILD_DIR (default: build) and runs every test.
# Further arguments go to CMake (CI adds -DVELMORIN_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
cmake -S . -B "$build" -G Ninja "$@"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
