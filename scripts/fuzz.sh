#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}  # QUOR_JOBS caps parallel builds and tests on a shared machine
seconds=${1:-30}
bash scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
shopt -s nullglob
for f in build/fuzz/fuzz/*_fuzzer; do
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/${name%_fuzzer}" ] && seeds=("fuzz/seeds/${name%_fuzzer}")
  echo "fuzz: $name for ${seconds}s"
  "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" "${seeds[@]}" 2>&1 | tail -n 4
done
