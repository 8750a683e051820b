#!/usr/bin/env bash
# Instructions per frame of the effect kernels (and of one memcpy), counted by
# callgrind: they repeat exactly where wall-clock times are noisy.
# Usage: bench/filters/callgrind_kernels.sh [build dir]   (default build/default)
#        BENCH=<another filters_bench> bench/filters/callgrind_kernels.sh   (e.g. a build of an older commit)
set -euo pipefail
build=${1:-build/default}
bench="${BENCH:-$build/bench/filters_bench}"
frames=10
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-40s %15s\n' "case" "instr/frame"
for size in 640x480 1920x1080; do
  for format in BGR BGRx; do
    for effect in memcpy vflip hflip mosaic8 zoom2 reversal_all frame caption overlay_all; do
      case_name="$effect/$format/$size"
      file="$out/cg.out"
      valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$file" \
        "$bench" --callgrind="$case_name" --frames=$frames >/dev/null 2>&1
      total=$(awk '/^totals:/ {print $2}' "$file")
      printf '%-40s %15d\n' "$case_name" $((total / frames))
    done
  done
done
