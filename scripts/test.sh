#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
preset="${RULFEX_PRESET:-default}"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
ctest --preset "$preset" -j "$jobs"
