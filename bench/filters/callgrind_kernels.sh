#!/usr/bin/env bash
# Instructions per frame of the effect kernels (and of the floors), counted by
# callgrind: they repeat exactly where wall-clock times are noisy.
# Usage: bench/filters/callgrind_kernels.sh [build dir]   (default build/default)
#        BENCH=<another filters_bench> bench/filters/callgrind_kernels.sh   (e.g. a build of an older commit)
#        EFFECTS="zoom2 reversal_all" SIZES=1920x1080 bench/filters/callgrind_kernels.sh   (a subset)
#        BENCH_ARGS=--simd=ssse3 bench/filters/callgrind_kernels.sh   (a lower instruction set)
set -euo pipefail
build=${1:-build/default}
bench="${BENCH:-$build/bench/filters_bench}"
effects=${EFFECTS:-"inplace copy vflip hflip mosaic8 zoom2 reversal_all frame caption overlay_all yuy2_to_bgr"}
sizes=${SIZES:-"640x480 1920x1080"}
frames=10
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-40s %15s\n' "case" "instr/frame"
for size in $sizes; do
  for format in BGR BGRx; do
    for effect in $effects; do
      case_name="$effect/$format/$size"
      file="$out/cg.out"
      if valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$file" \
        "$bench" --callgrind="$case_name" --frames=$frames ${BENCH_ARGS:-} >/dev/null 2>&1; then
        total=$(awk '/^totals:/ {print $2}' "$file")
        printf '%-40s %15d\n' "$case_name" $((total / frames))
      else
        printf '%-40s %15s\n' "$case_name" "-"
      fi
    done
  done
done
