# shellcheck shell=bash
# Sourced by the end-to-end tests of recording, after scripts/lib-e2e.sh:
# the menus and the save dialog driven by keys, and checks of a recorded AVI.

# frames_in <file> <n>: the file holds at least n chunks of video (tagged
# 00db or 00dc; the header's index names the tag once more).
frames_in() {
  [ -f "$1" ] && python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
sys.exit(d.count(b"00db") + d.count(b"00dc") <= int(sys.argv[2]))' "$1" "$2"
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
  dlg=$(timeout 30 xdotool search --sync --onlyvisible --name '^(Save|Save As|保存)' | head -n1) || fail "no save dialog"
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
