# shellcheck shell=bash
# Sourced by the end-to-end tests, which ctest runs with QUOR_TEST_TMP,
# QUOR_SOURCE_DIR and QUOR_BUILD_DIR set. Sourcing empties the scratch
# folder $tmp and sets src, build and prog (the install folder), fail, and a
# cleanup at exit that ends the started program ($app_pid) and the X server.
#
#   e2e_install <binary>         installs the build into $prog
#   e2e_display [WxHxD]          a private Xvfb (DISPLAY) and session (SESSION_ENV)
#   start_app [NAME=value ...] [arguments...]
#                                runs $prog/QuorCamera there, sets app_pid and wid
#   wait_until <seconds> <command...>
#                                (scripts/lib-xvfb.sh) runs the command until it holds; false after the bound
#   wait_for <what> <command...> the same with a generous bound, else fails with <what>
#   open_menu <access letter>    opens a drop-down of the main window
#   preview_shown                the main window shows the camera's picture
#   menu <letter> <Down presses> activates an item of a drop-down
#   save_as <path>               answers the save dialog that is opening
#   frames_in <file> <n>         an AVI being written holds more than n video chunks
#   playable <file>              the file is finished: GStreamer's discoverer reads it
#   close_app <what>             the close box; the program must end with code 0
#   app_ended <what>             the program must end (generous bound) with code 0
tmp=${QUOR_TEST_TMP:?}
src=${QUOR_SOURCE_DIR:?}
build=${QUOR_BUILD_DIR:?}
prog=$tmp/prog
rm -rf "$tmp"
mkdir -p "$tmp"
source "$src/scripts/lib-xvfb.sh"

fail() {
  echo "FAIL: $*" >&2
  [ -f "$tmp/app.log" ] && cat "$tmp/app.log" >&2
  exit 1
}

app_pid=
e2e_cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
}
trap e2e_cleanup EXIT

e2e_install() {
  cmake --install "$build" --prefix "$prog" >/dev/null
  [ -x "$prog/QuorCamera" ] || fail "install lacks QuorCamera${1:+ ($1)}"
}

e2e_display() {
  start_xvfb "$tmp" "${1:-800x600x24}" || fail "no Xvfb"
  private_session_env "$tmp"
}

wait_for() {
  local what=$1
  shift
  wait_until 60 "$@" || fail "$what"
}

# The leading NAME=value words go into the program's environment (after
# LANG=C, so a LANG given wins); the rest are its arguments.
start_app() {
  local vars=()
  while [ $# -gt 0 ] && [[ $1 == *=* ]]; do
    vars+=("$1")
    shift
  done
  "${SESSION_ENV[@]}" LANG=C "${vars[@]}" "$prog/QuorCamera" "$@" >"$tmp/app.log" 2>&1 &
  app_pid=$!
  wid=$(find_window 60 '^BrelCamera$') || fail "no window BrelCamera"
}

# The grey levels of the view spread: a picture, not an empty view.
preview_shown() {
  import -window "$wid" "$tmp/view.png" 2>/dev/null || return 1
  local spread
  spread=$(convert "$tmp/view.png" -crop 560x360+40+60 +repage -colorspace Gray -format '%[fx:standard_deviation]' info:) ||
    return 1
  awk -v s="$spread" 'BEGIN{exit !(s > 0.05)}'
}

app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }

app_ended() {
  wait_until 60 app_gone || fail "$1: still running"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
}

close_app() {
  python3 "$src/tests/mainframe/wm_close.py" "$wid"
  app_ended "$1"
}

# The program's open drop-downs: its visible windows that bypass the window
# manager (Qt's popups; the window type is not always set on a drop-down).
dropdowns() {
  local w
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    xwininfo -id "$w" 2>/dev/null | grep -q 'Override Redirect State: yes' && echo "$w"
  done
  return 0
}
menu_open() { [ -n "$(dropdowns)" ]; }
menu_closed() { [ -z "$(dropdowns)" ]; }

# Alt+<letter> with the main window focused, after closing a drop-down that a
# lost key left open; true once a drop-down is up, false after 20 s. Keys
# sent next go to it.
open_menu() {
  xdotool windowfocus --sync "$wid"
  if menu_open; then
    xdotool key Escape key Escape
    wait_until 20 menu_closed || return 1
  fi
  xdotool key "alt+$1"
  wait_until 20 menu_open
}

# menu <access letter> <Down presses>: opens a drop-down and activates an item.
menu() {
  open_menu "$1" || fail "menu $1 did not open"
  for _ in $(seq "$2"); do xdotool key --delay 100 Down; done
  xdotool key Return
}

# save_as <path>: answers the save dialog that is opening.
save_as() {
  local dlg
  dlg=$(find_window 30 '^(Save|Save As|保存)') || fail "no save dialog"
  # A dialog still being built on a busy machine may miss the keys: the name
  # is typed again (over whatever arrived) until the dialog closes.
  local attempt
  for attempt in $(seq 10); do
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
    wait_until 5 dialog_closed && return 0
  done
  fail "the save dialog stayed open"
}

dialog_closed() { [ -z "$(xdotool search --onlyvisible --name '^(Save|Save As|保存)' 2>/dev/null)" ]; }

# playable <file>: the file is finished, so GStreamer's discoverer reads it.
playable() { gst-discoverer-1.0 "$1" 2>/dev/null | grep -q "video #"; }
# frames_in <file> <n>: the file holds at least n chunks of video (tagged
# 00db or 00dc; the header's index names the tag once more).
frames_in() {
  [ -f "$1" ] && python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
sys.exit(d.count(b"00db") + d.count(b"00dc") <= int(sys.argv[2]))' "$1" "$2"
}
