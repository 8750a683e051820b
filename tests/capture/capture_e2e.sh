#!/usr/bin/env bash
# End-to-end run of the real QuorCamera with the virtual devices under Xvfb:
# the preview shows a picture, Start Capture -> a file -> Stop Capture writes
# an AVI with MP42 video and PCM audio, and closing the window while
# recording leaves a playable file; SIGTERM, SIGINT and SIGHUP close the
# window the same way. Usage: capture_e2e.sh <QuorCamera>
set -euo pipefail

binary=${1:?QuorCamera binary}
tmp=${QUOR_TEST_TMP:?}
src=${QUOR_SOURCE_DIR:?}
build=${QUOR_BUILD_DIR:?}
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
[ -x "$prog/QuorCamera" ] || fail "install lacks QuorCamera ($binary)"
printf 'camera\nmicrophone\n' >"$tmp/devices.txt"

start_xvfb "$tmp" 1024x768x24
private_session_env "$tmp"

start() {
  "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG=C QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" \
    "$prog/QuorCamera" --virtual-devices >"$tmp/app.log" 2>&1 &
  app_pid=$!
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^BrelCamera$' | head -n1) || fail "no window BrelCamera"
  sleep 1.5
}

ended() {
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "$1: still running"
  local rc=0
  wait "$app_pid" || rc=$?
  app_pid=
  [ "$rc" -eq 0 ] || fail "$1: exit code $rc"
}

# menu <access letter> <Down presses>: opens a drop-down and activates an item.
menu() {
  xdotool windowfocus --sync "$wid" key --delay 150 "alt+$1"
  sleep 0.4
  for _ in $(seq "$2"); do xdotool key --delay 100 Down; done
  xdotool key Return
}

# save_as <path>: answers the save dialog that is opening.
save_as() {
  local dlg
  dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^(Save|Save As|保存)' | head -n1) || fail "no save dialog"
  sleep 0.5
  xdotool windowfocus --sync "$dlg" key ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 1
}

# streams <file>: "video/x-msmpeg ... audio/x-raw ..." as GStreamer's discoverer reads the file.
check_avi() {
  local file=$1 what=$2 info
  [ -s "$file" ] || fail "$what: no file $file"
  info=$(gst-discoverer-1.0 "$file" 2>&1) || fail "$what: not readable: $info"
  grep -q "video #" <<<"$info" || fail "$what: no video stream: $info"
  grep -q "audio #" <<<"$info" || fail "$what: no audio stream: $info"
  grep -Eiq "video #.*(Microsoft MPEG-4 4\.2|msmpeg)" <<<"$info" || fail "$what: video is not MP42: $info"
  grep -Eiq "audio #.*PCM" <<<"$info" || fail "$what: audio is not PCM: $info"
  local seconds
  seconds=$(sed -n 's/^ *Duration: \([0-9]*\):\([0-9]*\):\([0-9.]*\).*/\1 \2 \3/p' <<<"$info" | awk '{print $1*3600+$2*60+$3}')
  awk -v s="${seconds:-0}" 'BEGIN{exit !(s > 1.0)}' || fail "$what: duration ${seconds:-?} s"
  gst-launch-1.0 -q playbin uri="file://$file" video-sink=fakesink audio-sink=fakesink >/dev/null 2>&1 \
    || fail "$what: does not play to its end"
}

# Waits until the recording holds more than a second of video and sound
# (about 0.6 MB a second), however loaded the machine: beyond the 1 MiB the
# file is preallocated with.
past_a_second() {
  for _ in $(seq 600); do
    [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt 1100000 ] && return 0
    sleep 0.1
  done
}

echo "case: the preview shows the virtual camera's picture"
start
import -window "$wid" "$tmp/preview.png"
spread=$(convert "$tmp/preview.png" -crop 560x360+40+60 +repage -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN{exit !(s > 0.05)}' || fail "the view shows no picture (grey spread $spread)"

echo "case: Start Capture -> file -> Stop Capture gives MP42 video with PCM audio"
menu c 0
save_as "$tmp/clip.avi"
past_a_second "$tmp/clip.avi"
# While recording the first enabled item is Stop Capture.
menu c 0
sleep 1.5
check_avi "$tmp/clip.avi" "stop capture"
import -window "$wid" "$tmp/after.png"
spread=$(convert "$tmp/after.png" -crop 560x360+40+60 +repage -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN{exit !(s > 0.05)}' || fail "no preview after the recording (grey spread $spread)"

echo "case: closing the window while recording leaves a playable file"
menu c 0
save_as "$tmp/closed.avi"
past_a_second "$tmp/closed.avi"
python3 "$src/tests/mainframe/wm_close.py" "$wid"
ended "close while recording"
check_avi "$tmp/closed.avi" "close while recording"

echo "case: SIGTERM while recording closes the window normally: exit 0, settings saved, file playable"
start
menu c 0
save_as "$tmp/killed.avi"
past_a_second "$tmp/killed.avi"
# Start-up restored or read Config.xml; only the exit's save can bring it back.
rm -f "$prog/Config.xml"
kill -TERM "$app_pid"
ended "SIGTERM while recording"
[ -s "$prog/Config.xml" ] || fail "SIGTERM: settings not saved"
check_avi "$tmp/killed.avi" "SIGTERM while recording"

for sig in INT HUP; do
  echo "case: SIG$sig while previewing: exit 0, settings saved"
  start
  rm -f "$prog/Config.xml"
  kill "-$sig" "$app_pid"
  ended "SIG$sig"
  [ -s "$prog/Config.xml" ] || fail "SIG$sig: settings not saved"
done

echo "capture_e2e: all cases passed"
