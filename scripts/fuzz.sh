#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs every one for a bounded time.
# Each target's whole log and any crash reproducer stay under build/fuzz/runs/;
# a crashing target does not stop the later ones, the script fails once at the end.
# Usage: scripts/fuzz.sh [seconds per target]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}  # QUOR_JOBS caps parallel builds and tests on a shared machine
seconds=${1:-30}
bash scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"

runs=build/fuzz/runs
shopt -s nullglob
targets=(build/fuzz/fuzz/*_fuzzer)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built" >&2
  exit 1
fi
failed=()
for f in "${targets[@]}"; do
  name=$(basename "$f")
  corpus=build/fuzz/corpus/$name
  out=$runs/$name
  rm -rf "$out"
  mkdir -p "$corpus" "$out"
  seeds=()
  [ -d "fuzz/seeds/${name%_fuzzer}" ] && seeds=("fuzz/seeds/${name%_fuzzer}")
  echo "fuzz: $name for ${seconds}s (log: $out/log.txt)"
  status=0
  "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/" "$corpus" "${seeds[@]}" > "$out/log.txt" 2>&1 || status=$?
  # The closing figures: executions, rate and coverage reached.
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb):' "$out/log.txt" |
    sed "s/^/  /" || true
  grep -E '^#[0-9]+.*(DONE|cov:)' "$out/log.txt" | tail -n 1 | sed "s/^/  /" || true
  if [ "$status" -ne 0 ]; then failed+=("$name") && echo "  FAILED (exit $status)"; fi
done

if [ ${#failed[@]} -ne 0 ]; then
  for name in "${failed[@]}"; do
    out=$runs/$name
    echo
    echo "==== $name crashed; whole log: $out/log.txt"
    # The first report: from the sanitizer's or libFuzzer's banner on.
    grep -n -m 1 -E '^(==[0-9]+==|.*runtime error:|.*deadly signal|.*Ran out of time|.*out-of-memory)' "$out/log.txt" |
      cut -d: -f1 | { read -r at || at=1; tail -n "+$at" "$out/log.txt" | head -n 40; }
    for a in "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*; do
      echo "reproducer: $a   (run: build/fuzz/fuzz/$name $a)"
    done
  done
  echo
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a crash"
