#!/usr/bin/env bash
# End-to-end start-up of the real QuorCamera under Xvfb with a Config.xml it
# cannot use: a damaged file is kept as Config.xml.damaged, a box says so,
# and the program starts on the defaults (the next start says nothing); a
# folder in the file's place, or a full program folder without the file
# (libquor_fault_io.so), gives a box and exit code 1 with no window. The
# standard dialogs speak the program's language.
# Usage: app_e2e.sh <QuorCamera> <LD_PRELOAD value of the full-disk library>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
faultio=${2:?full-disk library}
e2e_display 1024x768x24

# launch [NAME=value ...]: the program in the background, without waiting for a window.
launch() {
  "${SESSION_ENV[@]}" LANG=C "$@" "$prog/QuorCamera" --virtual-devices >"$tmp/app.log" 2>&1 &
  app_pid=$!
}
# The program's message box: a dialog window under the application title
# (the main window may carry that title too while it starts).
box() {
  local w
  for w in $(xdotool search --all --onlyvisible --pid "$app_pid" --name '^QuorCamera$' 2>/dev/null); do
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q DIALOG && echo "$w" && return 0
  done
  return 0
}
box_shown() { [ -n "$(box)" ]; }
main_window() { xdotool search --all --onlyvisible --pid "$app_pid" --name '^BrelCamera$' 2>/dev/null | head -n1; }
# OK on the program's message box; a key lost on a loaded machine is sent again.
answer_box() {
  wait_for "$1: no message box" box_shown
  local w attempt
  for attempt in 1 2 3 4 5; do
    w=$(box)
    [ -n "$w" ] || return 0
    timeout 10 xdotool windowfocus --sync "$w" 2>/dev/null || true
    xdotool key Return
    wait_until 10 eval '[ -z "$(box)" ]' && return 0
  done
  fail "$1: the box did not close"
}
ended_with() {
  wait_until 60 app_gone || fail "$1: still running"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq "$2" ] || fail "$1: exit code $rc, not $2"
}

echo "case: one missing '>' -> kept as Config.xml.damaged, one box, the defaults; the next start says nothing"
sed 's|<ZoomOut>0</ZoomOut>|<ZoomOut>3</ZoomOut|' "$src/src/resources/Config.xml" >"$prog/Config.xml"
cp "$prog/Config.xml" "$tmp/damaged.xml"
launch
answer_box "damaged"
wait_for "damaged: no main window after the box" eval '[ -n "$(main_window)" ]'
wid=$(main_window)
cmp -s "$prog/Config.xml.damaged" "$tmp/damaged.xml" || fail "damaged: the damaged file was not kept"
grep -q "Config.xml.damaged" "$tmp/app.log" || fail "damaged: the log does not name the kept file"
close_app "damaged"
cmp -s "$prog/Config.xml" "$src/src/resources/Config.xml" || fail "damaged: Config.xml is not the default"
start_app --virtual-devices  # fails when a box holds the window back
close_app "damaged, next start"

echo "case: a folder where Config.xml belongs -> a box, no window, exit code 1"
rm -f "$prog/Config.xml" "$prog/Config.xml.damaged"
mkdir "$prog/Config.xml"
launch
wait_for "folder: no message box" box_shown
[ -z "$(main_window)" ] || fail "folder: a window opened"
answer_box "folder"
ended_with "folder" 1
[ -d "$prog/Config.xml" ] || fail "folder: the folder was replaced"
rmdir "$prog/Config.xml"

echo "case: a full program folder without Config.xml -> a box, no window, exit code 1"
launch LD_PRELOAD="$faultio" QUOR_FAULT_IO="0 $prog/"
wait_for "full: no message box" box_shown
[ -z "$(main_window)" ] || fail "full: a window opened"
answer_box "full"
ended_with "full" 1
[ ! -e "$prog/Config.xml" ] || fail "full: a Config.xml was left: $(ls -l "$prog/Config.xml")"
grep -q "No space left on device" "$tmp/app.log" || fail "full: the log does not say why"

# save_dialog_titled <title>: Capture -> Start Capture, by keyboard alone (the
# menus' access letters differ by language), until a save dialog of that
# title shows; it is then cancelled.
save_dialog_titled() {
  local attempt dlg
  want_title=$1
  for attempt in 1 2 3 4 5; do
    xdotool windowfocus --sync "$wid" 2>/dev/null || true
    xdotool key --delay 150 alt Right Right Down Return
    if wait_until 20 eval '[ -n "$(titled)" ]'; then
      for attempt in 1 2 3 4 5; do
        dlg=$(titled)
        [ -n "$dlg" ] || return 0
        timeout 10 xdotool windowfocus --sync "$dlg" 2>/dev/null || true
        xdotool key Escape
        wait_until 10 eval '[ -z "$(titled)" ]' && return 0
      done
      fail "the save dialog $want_title stayed open"
    fi
    xdotool key Escape Escape
  done
  fail "no save dialog titled $want_title"
}
# The program's visible window titled $want_title (its UTF-8 title, which
# xdotool's name match does not read).
titled() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xprop -id "$w" _NET_WM_NAME 2>/dev/null | grep -qF "= \"$want_title\"" && echo "$w" && return 0
  done
  return 0
}

echo "case: Qt's own dialogs follow the program's language: Chinese in a Chinese run; English in an Italian one (no Italian language file)"
rm -rf "$prog/Config.xml"
start_app LANG=zh_CN.UTF-8 --virtual-devices
save_dialog_titled 另存为
close_app "Chinese"
start_app LANG=it_IT.UTF-8 --virtual-devices
save_dialog_titled "Save As"
close_app "Italian"

echo "app_e2e: all cases passed"
