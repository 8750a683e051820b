#!/usr/bin/env bash
# Plug/unplug storm and recordings in a row on the real QuorCamera under Xvfb
# with the virtual devices. Prints open descriptors, threads and resident
# memory of the program at the start and after each phase, and checks that
# every recording decodes to its end and that the window still closes
# normally. Not part of the test suite: it runs for minutes.
#
# Usage: bench/stress/plug_storm.sh <build dir> [cycles per interval] [recordings] [slow cycles]
#   cycles per interval: camera+microphone re-plugs at 50 ms and 200 ms (default 300)
#   recordings: Start/Stop Capture in a row (default 50)
#   slow cycles: re-plugs at 1 s (default 60)
# Then the microphone and the camera are re-plugged while recording.
# QUOR_STORM_NOFILE=256 runs the program with that descriptor limit.
set -euo pipefail

build=${1:?build dir}
cycles=${2:-300}
recordings=${3:-50}
slow=${4:-60}
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
source "$src/scripts/lib-xvfb.sh"

app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prog=$tmp/prog
cmake --install "$build" --prefix "$prog" >/dev/null
printf 'camera\nmicrophone\n' >"$tmp/devices.txt"
start_xvfb "$tmp" 1024x768x24
private_session_env "$tmp"

(
  [ -n "${QUOR_STORM_NOFILE:-}" ] && ulimit -n "$QUOR_STORM_NOFILE"
  exec "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG=C QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" \
    "$prog/QuorCamera" --virtual-devices
) >"$tmp/app.log" 2>&1 &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^BrelCamera$' | head -n1) || fail "no window"

plug() {  # as an editor writes: aside, then renamed over
  printf "$1" >"$tmp/devices.new"
  mv "$tmp/devices.new" "$tmp/devices.txt"
}
figures() {
  local fds threads rss
  fds=$(ls "/proc/$app_pid/fd" | wc -l)
  threads=$(awk '/^Threads:/{print $2}' "/proc/$app_pid/status")
  rss=$(awk '/^VmRSS:/{print $2}' "/proc/$app_pid/status")
  printf '%-34s fds %4d  threads %3d  rss %7d kB\n' "$1" "$fds" "$threads" "$rss"
  echo "$fds $threads $rss" >"$tmp/last"
}
# Waits until the preview has been running again for a while.
settle() {
  plug 'camera\nmicrophone\n'
  sleep 4
}
menu() {
  xdotool windowfocus --sync "$wid" key --delay 120 "alt+$1"
  sleep 0.3
  for _ in $(seq "$2"); do xdotool key --delay 80 Down; done
  xdotool key Return
}
save_as() {
  local dlg
  dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^(Save|Save As|保存)' | head -n1) || fail "no save dialog"
  sleep 0.4
  xdotool windowfocus --sync "$dlg" key ctrl+a
  xdotool type --delay 10 "$1"
  xdotool key Return
}
storm() {  # storm <interval> <cycles> <what is unplugged>
  for _ in $(seq "$2"); do
    plug "$3"
    sleep "$1"
    plug 'camera\nmicrophone\n'
    sleep "$1"
  done
}
decodes() {
  gst-launch-1.0 -q filesrc location="$1" ! decodebin name=d d. ! queue ! fakesink d. ! queue ! fakesink \
    >/dev/null 2>&1 || gst-launch-1.0 -q filesrc location="$1" ! decodebin ! fakesink >/dev/null 2>&1
}

sleep 4
figures "start (previewing)"
read -r fds0 threads0 rss0 <"$tmp/last"

for interval in 0.05 0.2; do
  storm "$interval" "$cycles" 'microphone\n'
  storm "$interval" "$cycles" 'camera\n'
  settle
  figures "after ${cycles} re-plugs at ${interval} s"
done
storm 1 "$slow" 'microphone\n'
settle
figures "after ${slow} re-plugs at 1 s"

record() {  # record <file> <seconds>: Start Capture, the file, then Stop Capture
  menu c 0
  save_as "$1"
  sleep "$2"
  menu c 0  # while recording the first enabled item is Stop Capture
  sleep 0.6
}
record "$tmp/rec1.avi" 1.2
sleep 1
figures "after 1 recording"
read -r fdsR threadsR rssR <"$tmp/last"
for i in $(seq 2 "$recordings"); do record "$tmp/rec$i.avi" 1.2; done
sleep 1
figures "after $recordings recordings"

# Microphone re-plugged while recording: the recording goes on.
menu c 0
save_as "$tmp/mic-stormed.avi"
sleep 1
storm 0.2 20 'camera\n'
storm 0.05 40 'camera\n'
menu c 0
sleep 1
figures "after mic re-plugs while recording"
# Camera re-plugged while recording: the first loss stops the recording, an
# arrival restarts the preview.
menu c 0
save_as "$tmp/cam-stormed.avi"
sleep 1
storm 0.2 20 'microphone\n'
storm 0.05 40 'microphone\n'
settle
figures "after cam re-plugs while recording"

bad=0
for f in "$tmp"/*.avi; do
  [ -s "$f" ] && decodes "$f" || { echo "not decodable to its end: $f" >&2; bad=$((bad + 1)); }
done
echo "recordings decoded to their end: $(( $(ls "$tmp"/*.avi | wc -l) - bad )) of $((recordings + 2))"

# Idle streaming threads of GLib's pool end after a while; wait for that.
sleep 20
figures "20 s later"
if [ -n "${QUOR_STORM_DUMP:-}" ]; then
  ls -l "/proc/$app_pid/fd" | sed 's/.*[0-9] //' >&2
  cat /proc/"$app_pid"/task/*/comm | sort | uniq -c >&2
fi
read -r fds1 threads1 rss1 <"$tmp/last"
awk -v a="$rss0" -v r="$rssR" -v b="$rss1" \
  'BEGIN { printf "resident memory: end/start %.3f, end/after the first recording %.3f\n", b / a, b / r }'
echo "descriptors: $fds0 at start, $fdsR after the first recording, $fds1 at the end"
echo "threads: $threads0 at start, $threadsR after the first recording, $threads1 at the end"

python3 "$src/tests/mainframe/wm_close.py" "$wid"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not close within 15 s"
rc=0
wait "$app_pid" || rc=$?
app_pid=
echo "closed by the close box, exit code $rc"
[ "$bad" -eq 0 ] && [ "$rc" -eq 0 ]
