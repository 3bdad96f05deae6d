#!/usr/bin/env bash
# Sets up what building and testing need, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
bash scripts/build.sh
preset="${RULFEX_PRESET:-default}"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
ctest --preset "$preset" -j "$jobs"
