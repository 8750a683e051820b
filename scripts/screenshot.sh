#!/usr/bin/env bash
# Starts QuorCamera with the virtual camera under Xvfb in a temporary program
# directory and writes a PNG of its main window.
# Usage: scripts/screenshot.sh [out.png] [locale] [menu position to open]
#   default: docs/screenshot.png, zh_CN.UTF-8 (the Chinese captions), no menu.
#   QUOR_BUILD_DIR    the build to install from (default build/default)
#   QUOR_NO_BUILD=1   install what is built without building first
# A locale the system has not generated is generated into the scratch folder
# (localedef), so nothing system-wide is needed.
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

fail() {
  echo "screenshot: $*" >&2
  [ -s "$tmp/app.log" ] && { echo "program output:" >&2; cat "$tmp/app.log" >&2; }
  exit 1
}

# Polls a condition (a command) every 0.1 s for up to 20 s.
wait_for() {
  for _ in $(seq 200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The locale: the system's if it has it, else one generated here.
locale_env=()
if ! locale -a 2>/dev/null | grep -qix "$(echo "$locale" | sed 's/\.UTF-8$/.utf8/I')"; then
  name=${locale%%.*}
  mkdir -p "$tmp/locale"
  localedef -i "$name" -f UTF-8 "$tmp/locale/$locale" 2>/dev/null ||
    [ -e "$tmp/locale/$locale/LC_CTYPE" ] || fail "cannot generate the locale $locale (package locales)"
  locale_env=(LOCPATH="$tmp/locale")
fi

[ "${QUOR_NO_BUILD:-}" = 1 ] || cmake --build "$build" --target quor_programs >/dev/null
cmake --install "$build" --prefix "$tmp/prog" >/dev/null
start_xvfb "$tmp" 800x600x24
private_session_env "$tmp"
"${SESSION_ENV[@]}" "${locale_env[@]}" DISPLAY="$DISPLAY" LANG="$locale" LC_ALL="$locale" \
  "$tmp/prog/QuorCamera" --virtual-devices >"$tmp/app.log" 2>&1 &
app_pid=$!
wid=$(find_window 20 '^BrelCamera$') ||
  fail "no window BrelCamera appeared"

# A picture whose pixels differ by this much (0..1) shows the camera; an
# empty view is one flat colour.
spread() { import -window "$1" ${2:+-crop "$2"} png:- 2>/dev/null | convert - -format '%[fx:standard_deviation]' info:; }
live() { awk "BEGIN { exit !($(spread "$wid") > 0.2) }"; }
wait_for live || fail "the window shows no camera picture"

visible() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | sort; }
target=$wid
if [ -n "$menu" ]; then
  # Open drop-down N by its position: Alt alone selects the menu bar's first
  # entry, Right moves along, Down opens it. Access keys differ by language.
  before=$(visible)
  rights=()
  for _ in $(seq "$menu"); do rights+=(Right); done
  xdotool windowfocus --sync "$wid" key alt "${rights[@]}" Down
  popup() { comm -13 <(echo "$before") <(visible) | head -n1; }
  opened() { [ -n "$(popup)" ]; }
  wait_for opened || fail "drop-down $menu did not open"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  frame_x=$X frame_y=$Y
  eval "$(xdotool getwindowgeometry --shell "$(popup)")"
  echo "screenshot: drop-down $menu at $((X - frame_x)),$((Y - frame_y)) in the window"
  painted() { awk "BEGIN { exit !($(spread root "${WIDTH}x${HEIGHT}+${X}+${Y}") > 0.05) }"; }
  wait_for painted || fail "drop-down $menu stayed blank"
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
