#!/usr/bin/env bash
# Configures and builds the default preset into build/, quietly: the compiler's output goes to
# build/build.log and only its errors are shown when the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${RULFEX_PRESET:-default}"
jobs="${RULFEX_JOBS:-$(nproc)}"
mkdir -p build
log=build/build.log
if ! cmake --preset "$preset" >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if ! cmake --build --preset "$preset" -j "$jobs" >>"$log" 2>&1; then
  echo "build: failed; the errors (the whole output is in $log):" >&2
  grep -E -A4 "error|Error|FAILED" "$log" | head -80 >&2
  exit 1
fi
echo "build: done (programs in build/bin)"
