#!/usr/bin/env bash
# Installs what is needed, configures, builds and runs every test.
# Usage: scripts/test.sh [preset]   (default: "default"; "asan" for ASan + LSan +
# UBSan, "tsan" for ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}  # QUOR_JOBS caps parallel builds and tests on a shared machine
preset=${1:-default}
bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
