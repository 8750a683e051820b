#!/usr/bin/env bash
# End-to-end runs of the real QuorCamera under Xvfb, installed into a scratch
# program directory: the window "BrelCamera" appears; File/Exit and the close
# box both end the program and write Config.xml (the 486-byte default, as
# nothing was changed). A Config.xml that can be neither read nor restored
# is app_e2e's. Usage: quorcamera_e2e.sh <QuorCamera>
set -euo pipefail

binary=${1:?QuorCamera binary}
here=$(cd "$(dirname "$0")" && pwd)
source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "$binary"
[ "$(realpath "$binary")" != "$(realpath "$prog/QuorCamera")" ] || fail "installed over the build"
for f in QuorCamera QuorSetup Language/1033.ini QuorCamera.desktop QuorCamera.png; do
  [ -e "$prog/$f" ] || fail "install lacks $f"
done
[ -d "$prog/Effects" ] || fail "install lacks Effects/"
[ ! -e "$prog/Config.xml" ] || fail "Config.xml must come from the first start, not the install"
grep -qx "Exec=\"$prog/QuorCamera\"" "$prog/QuorCamera.desktop" || fail "desktop entry: $(cat "$prog/QuorCamera.desktop")"
grep -qx "Icon=$prog/QuorCamera.png" "$prog/QuorCamera.desktop" || fail "desktop entry has no icon"

e2e_display 800x600x24

# ended <what>: the program ends (generous bound) with exit code 0 and has
# written Config.xml again (it was removed while the program ran).
ended() {
  app_ended "$1"
  [ -f "$prog/Config.xml" ] || fail "$1: Config.xml not written at exit"
  [ "$(stat -c %s "$prog/Config.xml")" -eq 486 ] || fail "$1: Config.xml is $(stat -c %s "$prog/Config.xml") bytes"
  cmp -s "$prog/Config.xml" "$src/src/resources/Config.xml" || fail "$1: Config.xml differs from the default"
}

echo "case: first start makes the 486-byte Config.xml; File/Exit saves it again"
start_app
[ "$(stat -c %s "$prog/Config.xml")" -eq 486 ] || fail "first start: Config.xml is not the 486-byte default"
rm "$prog/Config.xml"
# Alt+F opens "文件(&F)", X chooses "退出(&X)"; a key lost on a loaded
# machine is tried again.
for attempt in 1 2 3 4 5; do
  open_menu f || continue
  xdotool key x
  wait_until 20 app_gone && break
done
ended "File/Exit"

echo "case: the close box takes the same way out"
start_app --virtual-devices
rm "$prog/Config.xml"
python3 "$here/wm_close.py" "$wid"
ended "close box"

echo "case: a display size larger than the screen -> the window scaled down to fit it, menu and status bar on screen"
# DisplaySize 5 is 1280 x 1024, the screen 800 x 600.
sed 's|<DisplaySize>4</DisplaySize>|<DisplaySize>5</DisplaySize>|' "$src/src/resources/Config.xml" >"$prog/Config.xml"
start_app --virtual-devices
on_screen() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 800 ] && [ $((Y + HEIGHT)) -le 600 ] && [ "$WIDTH" -ge 500 ]
}
wait_until 60 on_screen || fail "large display size: window at $X,$Y, ${WIDTH}x$HEIGHT on an 800 x 600 screen"
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

echo "quorcamera_e2e: all cases passed"
