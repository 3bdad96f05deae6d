#!/usr/bin/env bash
# Configures and builds the default preset into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${RULFEX_PRESET:-default}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
