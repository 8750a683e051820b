#!/usr/bin/env bash
# Resident memory of the program previewing a 1920x1080@30 virtual camera
# (YUY2 and MJPEG, effects off), under a private Xvfb, beside a plain
# GStreamer chain showing the same camera picture at the same size: in the
# program's 1080p view (the view at the camera's size) against ximagesink's
# 1920x1080 window, and in its default 640x480 view (a 640x360 picture
# between bars) against ximagesink's 640x360 window; one screenshot each.
# VIEWS="1080 640" (the default) picks the views.
# Usage: bench/capture/memory.sh [build dir] [seconds] [more build dirs...]
#   (default build/default, 10). Every build dir given is installed and
#   measured in the same run, one after the other (an earlier commit's build
#   beside this one's). Prints VmRSS and VmHWM (the peak) after the given
#   seconds of preview, the anonymous, file-backed and shared parts of the
#   resident set, and over the second half of the run the frames per second
#   the sink rendered (counted from GStreamer's base sink log) and the
#   process's CPU time per second. MAPS=N also lists the N largest resident
#   parts of each process by mapped file.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
builds=("$(realpath "${1:-$root/build/default}")")
seconds=${2:-10}
for extra in "${@:3}"; do builds+=("$(realpath "$extra")"); done
source "$root/scripts/lib-xvfb.sh"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
for i in "${!builds[@]}"; do
  cmake --install "${builds[$i]}" --prefix "$tmp/prog$i" >/dev/null
done
# The program's view: its settings file beside it, as the settings sheet writes it.
set_view() {  # display size: 13 (the camera's size) or 4 (640x480)
  for i in "${!builds[@]}"; do
    sed "s|<DisplaySize>[0-9]*</DisplaySize>|<DisplaySize>$1</DisplaySize>|" "$root/src/resources/Config.xml" \
      >"$tmp/prog$i/Config.xml"
  done
}
start_xvfb "$tmp" 2000x1300x24
private_session_env "$tmp"
# GStreamer's plugin registry is made on the first start in the fresh home:
# made once here, as a user's is, so it adds to no one process's heap (about
# 3 MiB to whichever would come first).
"${SESSION_ENV[@]}" gst-inspect-1.0 >/dev/null 2>&1 || true

# User plus system CPU time of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

status() { awk -v what="$2" '$1 == what":" {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# Frames rendered per second from the second half of a base sink log: one
# "object unref after render" line per frame, stamped with the run's clock.
rendered_fps() {
  awk -v from="$2" '/object unref after render/ {
      split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
      if (s < from) next
      if (n == 0) first = s
      last = s; n++
    }
    END { if (n > 1) printf "%.1f", (n - 1) / (last - first); else printf "-" }' "$1"
}

measure() {  # label, then the command
  local label=$1
  shift
  "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" GST_DEBUG=basesink:5 \
    GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE="$tmp/$label.gst.log" "$@" >"$tmp/$label.log" 2>&1 &
  pid=$!
  local half ticks
  half=$(awk "BEGIN {print $seconds / 2}")
  sleep "$half"
  ticks=$(cpu_ticks "$pid" 2>/dev/null || echo 0)
  sleep "$half"
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$label: exited early"; cat "$tmp/$label.log"; pid=; return
  fi
  ticks=$(($(cpu_ticks "$pid") - ticks))
  printf '%-40s VmRSS %6s MiB  VmHWM %6s MiB  (anon %5s, file %5s, shmem %5s)  %5s fps  CPU %4s ms/s\n' "$label" \
    "$(status "$pid" VmRSS)" "$(status "$pid" VmHWM)" "$(status "$pid" RssAnon)" "$(status "$pid" RssFile)" \
    "$(status "$pid" RssShmem)" "$(rendered_fps "$tmp/$label.gst.log" "$half")" \
    "$(awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" -v s="$half" 'BEGIN {printf "%.0f", t * 1000 / hz / s}')"
  if [ -n "${MAPS:-}" ]; then  # MAPS=N: the N largest resident parts, by file (or [heap], [anon])
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]" }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) printf "%8.1f MiB  %s\n", rss[n] / 1024, n }' "/proc/$pid/smaps" |
      sort -rn | head -n "$MAPS" | sed 's/^/    /'
  fi
  import -window root "$tmp/$label.png" 2>/dev/null && cp "$tmp/$label.png" "${SHOTS:-$tmp}/" 2>/dev/null || true
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
}

# The virtual camera's own elements, for the plain chains.
picture="videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,width=1920,height=1080,framerate=30/1"
for view in ${VIEWS:-1080 640}; do
  if [ "$view" = 1080 ]; then
    set_view 13
    shown="videoconvert ! ximagesink"
  else
    set_view 4
    shown="videoconvert ! videoscale ! video/x-raw,width=640,height=360 ! ximagesink"
  fi
  for mode in yuy2 mjpg; do
    echo "camera 1920x1080@30 $mode" >"$tmp/devices.txt"
    echo "microphone" >>"$tmp/devices.txt"
    for i in "${!builds[@]}"; do
      label="program-$view-$mode"
      [ "${#builds[@]}" -gt 1 ] && label="program-$((i + 1))-$view-$mode"  # the build dirs in the order given
      measure "$label" "$tmp/prog$i/QuorCamera" --virtual-devices
    done
  done
  # shellcheck disable=SC2086  # the chains are word lists
  measure "gst-launch-$view-yuy2-ximagesink" gst-launch-1.0 -q $picture,format=YUY2 ! videobalance ! gamma ! $shown
  # shellcheck disable=SC2086
  measure "gst-launch-$view-mjpg-ximagesink" gst-launch-1.0 -q $picture,format=I420 ! videobalance ! gamma ! jpegenc ! jpegdec ! $shown
done
