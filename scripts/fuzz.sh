#!/usr/bin/env bash
# Builds the fuzz targets of the wire decoders (clang, libFuzzer, ASan, UBSan) into build-fuzz/
# and runs each one for SECONDS (default 20). A crash, a sanitizer report or an allocation beyond
# the limit stops the run with a non-zero exit; the input that caused it is kept in
# build-fuzz/artifacts/ (replay it with `build-fuzz/fuzz_reply_decoder FILE`).
#
#   bash scripts/fuzz.sh          # the short run of scripts/test.sh
#   bash scripts/fuzz.sh 1800     # a longer run: half an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
jobs=$(( $(nproc) > 4 ? 4 : $(nproc) ))
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$jobs"
mkdir -p build-fuzz/artifacts
for target in reply request; do
  # The inputs found so far grow in build-fuzz/corpus; the seeds in fuzz/corpus stay as they are.
  corpus="build-fuzz/corpus/$target"
  mkdir -p "$corpus"
  echo "fuzz: ${target} decoder, ${seconds} s"
  "build-fuzz/fuzz_${target}_decoder" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -malloc_limit_mb=512 -print_final_stats=0 -artifact_prefix=build-fuzz/artifacts/ \
    "$corpus" "fuzz/corpus/$target" 2>&1 | grep -v '^#' | tail -n 3
done
echo "fuzz: no fault found"
