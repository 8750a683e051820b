#!/usr/bin/env bash
# Starts QuorCamera under Xvfb in a temporary program directory and writes a
# PNG of its main window.
# Usage: scripts/screenshot.sh [out.png] [locale] [menu position to open]
#   default: docs/screenshot.png, zh_CN.UTF-8 (the Chinese captions), no menu.
# Needs a build in build/default (scripts/run.sh or scripts/test.sh makes one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
locale=${2:-zh_CN.UTF-8}
menu=${3:-}
build=${QUOR_BUILD_DIR:-$root/build/default}
source "$root/scripts/lib-xvfb.sh"

tmp=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT

cmake --build "$build" --target QuorCamera >/dev/null
cmake --install "$build" --prefix "$tmp/prog" >/dev/null
start_xvfb "$tmp" 800x600x24
private_session_env "$tmp"
"${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG="$locale" LC_ALL="$locale" "$tmp/prog/QuorCamera" \
  >"$tmp/app.log" 2>&1 &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^BrelCamera$' | head -n1) || {
  echo "no window BrelCamera appeared; program output:" >&2
  cat "$tmp/app.log" >&2
  exit 1
}
sleep 0.5
target=$wid
if [ -n "$menu" ]; then
  # Open drop-down N with its access key (Alt + the letter after '&').
  keys=(f d c o)
  xdotool windowfocus --sync "$wid" key "alt+${keys[$menu]}"
  sleep 0.7
  target=root
fi
mkdir -p "$(dirname "$out")"
if [ "$target" = root ]; then
  # The open drop-down is a window of its own: take the screen, cut to the frame.
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
else
  import -window "$wid" "$out"
fi
echo "screenshot: $out"
