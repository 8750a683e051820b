#!/usr/bin/env bash
# Sets up, builds and starts QuorCamera: installs the packages, configures,
# builds, installs a self-contained program directory and starts it.
# Usage: scripts/run.sh [program arguments]
#   QUOR_INSTALL_DIR  the program directory (default ~/.local/share/QuorCamera)
#   QUOR_JOBS         caps the parallel build jobs
# Without a camera (no /dev/video*) the virtual camera and microphone are
# offered (--virtual-devices).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QUOR_JOBS:-$(nproc)}
dir=${QUOR_INSTALL_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/QuorCamera}

bash scripts/install-deps.sh
cmake --preset default
# Every program the install lays out, not only the one started here.
cmake --build --preset default -j "$jobs" --target quor_programs
cmake --install build/default --prefix "$dir"

# The desktop entry, so the program is in the desktop's application list too.
apps=${XDG_DATA_HOME:-$HOME/.local/share}/applications
mkdir -p "$apps"
cp "$dir/QuorCamera.desktop" "$apps/quorcamera.desktop"

args=("$@")
if ! compgen -G "/dev/video*" >/dev/null; then
  echo "run: no camera device found, offering the virtual camera and microphone"
  args+=(--virtual-devices)
fi
exec "$dir/QuorCamera" "${args[@]}"
