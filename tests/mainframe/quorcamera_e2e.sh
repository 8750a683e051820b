#!/usr/bin/env bash
# End-to-end runs of the real QuorCamera under Xvfb, installed into a scratch
# program directory: the window "BrelCamera" appears; File/Exit and the close
# box both end the program and write Config.xml (the 486-byte default, as
# nothing was changed); a program directory whose Config.xml can be neither
# read nor restored ends the start-up cleanly. Usage: quorcamera_e2e.sh <QuorCamera>
set -euo pipefail

binary=${1:?QuorCamera binary}
tmp=${QUOR_TEST_TMP:?}
src=${QUOR_SOURCE_DIR:?}
build=${QUOR_BUILD_DIR:?}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$tmp"
mkdir -p "$tmp"
source "$src/scripts/lib-xvfb.sh"

fail() { echo "FAIL: $*" >&2; [ -f "$tmp/app.log" ] && cat "$tmp/app.log" >&2; exit 1; }
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT

prog=$tmp/prog
cmake --install "$build" --prefix "$prog" >/dev/null
[ "$(realpath "$binary")" != "$(realpath "$prog/QuorCamera")" ] || fail "installed over the build"
for f in QuorCamera QuorSetup Language/1033.ini QuorCamera.desktop QuorCamera.png; do
  [ -e "$prog/$f" ] || fail "install lacks $f"
done
[ -d "$prog/Effects" ] || fail "install lacks Effects/"
[ ! -e "$prog/Config.xml" ] || fail "Config.xml must come from the first start, not the install"
grep -qx "Exec=\"$prog/QuorCamera\"" "$prog/QuorCamera.desktop" || fail "desktop entry: $(cat "$prog/QuorCamera.desktop")"
grep -qx "Icon=$prog/QuorCamera.png" "$prog/QuorCamera.desktop" || fail "desktop entry has no icon"

start_xvfb "$tmp" 800x600x24
private_session_env "$tmp"

# start [args]: runs the program, waits for its window, sets app_pid and wid.
start() {
  "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG=C "$prog/QuorCamera" "$@" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^BrelCamera$' | head -n1) || fail "no window BrelCamera"
}

# ended <what>: the program ends (generous bound) with exit code 0 and has
# written Config.xml again (it was removed while the program ran).
ended() {
  local rc=0
  for _ in $(seq 600); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "$1: still running"
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
  [ -f "$prog/Config.xml" ] || fail "$1: Config.xml not written at exit"
  [ "$(stat -c %s "$prog/Config.xml")" -eq 486 ] || fail "$1: Config.xml is $(stat -c %s "$prog/Config.xml") bytes"
  cmp -s "$prog/Config.xml" "$src/src/resources/Config.xml" || fail "$1: Config.xml differs from the default"
}

echo "case: first start makes the 486-byte Config.xml; File/Exit saves it again"
start
[ "$(stat -c %s "$prog/Config.xml")" -eq 486 ] || fail "first start: Config.xml is not the 486-byte default"
rm "$prog/Config.xml"
# Alt+F opens "文件(&F)", X chooses "退出(&X)". On a loaded machine the
# drop-down may open late: Escape closes whatever is open and it is tried again.
for attempt in 1 2 3 4 5; do
  before=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)
  xdotool windowfocus --sync "$wid" key Escape key Escape key alt+f
  # The drop-down is one more visible window of the program.
  for _ in $(seq 100); do
    [ "$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | wc -l)" -gt "$before" ] && break
    sleep 0.1
  done
  xdotool key x
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null || break
done
ended "File/Exit"

echo "case: the close box takes the same way out"
start --virtual-devices
rm "$prog/Config.xml"
python3 "$here/wm_close.py" "$wid"
ended "close box"

echo "case: a display size larger than the screen -> the frame at the screen's top-left, menu reachable"
# DisplaySize 5 is 1280 x 1024, the screen 800 x 600: centring alone would
# put the frame at negative coordinates.
sed 's|<DisplaySize>4</DisplaySize>|<DisplaySize>5</DisplaySize>|' "$src/src/resources/Config.xml" >"$prog/Config.xml"
start --virtual-devices
at_top_left() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$X" -eq 0 ] && [ "$Y" -eq 0 ]
}
placed=0
for _ in $(seq 100); do at_top_left && { placed=1; break; }; sleep 0.1; done
[ "$placed" -eq 1 ] || fail "large display size: frame at $X,$Y"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

echo "case: Config.xml can be neither read nor restored -> no window, clean exit"
rm "$prog/Config.xml"
mkdir "$prog/Config.xml"
rc=0
"${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG=C timeout 20 "$prog/QuorCamera" >"$tmp/app.log" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "unloadable settings: exit code $rc"
[ -d "$prog/Config.xml" ] || fail "unloadable settings: the folder was replaced"
if xdotool search --name '^BrelCamera$' >/dev/null 2>&1; then fail "a window opened"; fi
rmdir "$prog/Config.xml"

echo "quorcamera_e2e: all cases passed"
