#!/usr/bin/env bash
# Resident memory of the program previewing a 1920x1080@30 virtual camera
# (YUY2 and MJPEG, effects off), under a private Xvfb, beside a plain
# GStreamer chain showing the same camera picture; and one screenshot each.
# Usage: bench/capture/memory.sh [build dir] [seconds]   (default build/default, 10)
#   prints VmRSS now and VmHWM (the peak) after the given seconds of preview
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/default}")
seconds=${2:-10}
source "$root/scripts/lib-xvfb.sh"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$tmp/prog" >/dev/null
start_xvfb "$tmp" 2000x1300x24
private_session_env "$tmp"

rss() { awk -v what="$2" '$1 == what":" {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

measure() {  # label, then the command
  local label=$1
  shift
  "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" "$@" >"$tmp/$label.log" 2>&1 &
  pid=$!
  sleep "$seconds"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$label: exited early"; cat "$tmp/$label.log"; pid=; return
  fi
  printf '%-34s VmRSS %7s MiB   VmHWM %7s MiB\n' "$label" "$(rss "$pid" VmRSS)" "$(rss "$pid" VmHWM)"
  import -window root "$tmp/$label.png" 2>/dev/null && cp "$tmp/$label.png" "${SHOTS:-$tmp}/" 2>/dev/null || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

picture="videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,width=1920,height=1080,framerate=30/1"
for mode in yuy2 mjpg; do
  echo "camera 1920x1080@30 $mode" >"$tmp/devices.txt"
  echo "microphone" >>"$tmp/devices.txt"
  measure "program-$mode" "$tmp/prog/QuorCamera" --virtual-devices
done
measure "gst-launch-yuy2-ximagesink" gst-launch-1.0 -q $picture,format=YUY2 ! videobalance ! gamma ! videoconvert ! ximagesink
measure "gst-launch-mjpg-ximagesink" gst-launch-1.0 -q $picture,format=I420 ! videobalance ! gamma ! jpegenc ! jpegdec ! videoconvert ! ximagesink
