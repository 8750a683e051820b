#!/usr/bin/env bash
# End-to-end run of the real QuorCamera with the virtual devices under Xvfb:
# the preview shows a picture, Start Capture -> a file -> Stop Capture writes
# an AVI with MP42 video and PCM audio, naming it again asks before it is
# replaced, and closing the window while recording leaves a playable file;
# SIGTERM, SIGINT and SIGHUP close the window the same way.
# Usage: capture_e2e.sh <QuorCamera>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
printf 'camera\nmicrophone\n' >"$tmp/devices.txt"
e2e_display 1024x768x24

start() {
  start_app QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices
  wait_for "the view shows no picture" preview_shown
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

echo "case: the preview shows the virtual camera's picture"
start  # waits for the picture

echo "case: Start Capture -> file -> Stop Capture gives MP42 video with PCM audio"
menu c 0
save_as "$tmp/clip.avi"
# Two seconds of frames recorded, however long a busy machine takes for them.
wait_for "no frames recorded" frames_in "$tmp/clip.avi" 60
# While recording the first enabled item is Stop Capture.
menu c 0
wait_for "the file was not finished" playable "$tmp/clip.avi"
check_avi "$tmp/clip.avi" "stop capture"
import -window "$wid" "$tmp/after.png"
spread=$(convert "$tmp/after.png" -crop 560x360+40+60 +repage -colorspace Gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN{exit !(s > 0.05)}' || fail "no preview after the recording (grey spread $spread)"

echo "case: naming the earlier recording asks first: No (the default) keeps it byte for byte, Yes replaces it"
# The replace question is titled like the save dialog; it is the small one.
save_windows() { xdotool search --onlyvisible --name '^(Save|Save As|保存)' 2>/dev/null; }
is_small() { [ "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | sed -n 's/^HEIGHT=//p')" -lt 250 ] 2>/dev/null; }
question() { local w; for w in $(save_windows); do is_small "$w" && { echo "$w"; return 0; }; done; return 1; }
file_dialog() { local w; for w in $(save_windows); do is_small "$w" || { echo "$w"; return 0; }; done; return 1; }
no_question() { ! question >/dev/null; }
# name_existing <path>: typed into the save dialog (again, should it miss the keys) until the question shows.
name_existing() {
  local attempt dlg
  for attempt in $(seq 10); do
    dlg=$(wait_until 30 file_dialog) || fail "no save dialog"
    xdotool windowfocus --sync "$dlg" 2>/dev/null || true
    xdotool key ctrl+a
    xdotool type --delay 20 "$1"
    xdotool key Return
    wait_until 5 question >/dev/null && return 0
    # The dialog took the name (it shows the question only once it has closed).
    if ! file_dialog >/dev/null; then
      wait_until 30 question >/dev/null && return 0
      fail "the save dialog took $1 without asking before replacing it"
    fi
  done
  fail "no replace question for $1"
}
# answer <key>: pressed in the question until it closes.
answer() {
  local attempt q
  for attempt in $(seq 10); do
    q=$(question) || return 0
    xdotool windowfocus --sync "$q" 2>/dev/null || true
    xdotool key "$1"
    wait_until 5 no_question && return 0
  done
  fail "the replace question stayed open"
}
earlier=$(md5sum <"$tmp/clip.avi")
menu c 0
name_existing "$tmp/clip"  # the default extension makes it clip.avi
answer Return
wait_for "the save dialog did not come back after No" file_dialog
xdotool key Escape
wait_for "the save dialog stayed open" dialog_closed
[ "$(md5sum <"$tmp/clip.avi")" = "$earlier" ] || fail "No: the earlier recording was changed"
menu c 0  # Start Capture again: still previewing
name_existing "$tmp/clip.avi"
answer alt+y
changed() { [ "$(md5sum <"$tmp/clip.avi")" != "$earlier" ] && frames_in "$tmp/clip.avi" 60; }
wait_for "Yes: the recording did not replace the file" changed
menu c 0
wait_for "the file was not finished" playable "$tmp/clip.avi"
check_avi "$tmp/clip.avi" "replaced recording"

echo "case: closing the window while recording leaves a playable file"
menu c 0
save_as "$tmp/closed.avi"
wait_for "no frames recorded" frames_in "$tmp/closed.avi" 60
close_app "close while recording"
check_avi "$tmp/closed.avi" "close while recording"

echo "case: SIGTERM while recording closes the window normally: exit 0, settings saved, file playable"
start
menu c 0
save_as "$tmp/killed.avi"
# Past a second of video and sound (about 0.6 MB a second), however loaded
# the machine: beyond the 1 MiB the file is preallocated with.
larger_than() { [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt "$2" ]; }
wait_for "no second recorded" larger_than "$tmp/killed.avi" 1100000
# Start-up restored or read Config.xml; only the exit's save can bring it back.
rm -f "$prog/Config.xml"
kill -TERM "$app_pid"
app_ended "SIGTERM while recording"
[ -s "$prog/Config.xml" ] || fail "SIGTERM: settings not saved"
check_avi "$tmp/killed.avi" "SIGTERM while recording"

for sig in INT HUP; do
  echo "case: SIG$sig while previewing: exit 0, settings saved"
  start
  rm -f "$prog/Config.xml"
  kill "-$sig" "$app_pid"
  app_ended "SIG$sig"
  [ -s "$prog/Config.xml" ] || fail "SIG$sig: settings not saved"
done

echo "capture_e2e: all cases passed"
