#!/usr/bin/env bash
# Sets up what building and testing need, builds, and runs every test; then a short fuzzing run of the wire
# decoders, and the server and network tests once more under AddressSanitizer and
# UndefinedBehaviorSanitizer (only those targets are built for it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/build.sh
preset="${RULFEX_PRESET:-default}"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
ctest --preset "$preset" -j "$jobs"
bash scripts/fuzz.sh 20
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
