# shellcheck shell=bash
# Sourced by the end-to-end tests of recording, after scripts/lib-e2e.sh
# (which drives the menus and the save dialog): checks of a recorded AVI.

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
