#!/usr/bin/env bash
# Plug/unplug storms and recordings in a row on the real QuorCamera under a
# private Xvfb with the virtual devices. Prints open descriptors, threads and
# resident memory of the program at the start and after each phase, decodes
# every recording frame by frame to its end, and checks that the window
# still opens its save dialog and closes normally. Not part of the test
# suite: it runs for minutes. Runs of different phases share nothing and
# may run side by side.
#
# Usage: bench/stress/plug_storm.sh <build or program dir> <phase> [arguments]
#   preview <interval s> <cycles>  camera re-plugged <cycles> times, then the
#                                  microphone, while previewing
#   record <interval s> <cycles>   the microphone re-plugged <cycles> times
#                                  during one recording; then <cycles> times a
#                                  recording started and its camera re-plugged
#   recordings <n>                 Start/Stop Capture <n> times in a row
# QUOR_STORM_NOFILE=256 runs the program with that descriptor limit.
# QUOR_STORM_CURVE=<file> appends "n fds threads rss_kB anon_kB" after each
# recording (recordings) or camera re-plug while recording (record).
# QUOR_STORM_ENV="VAR=value ..." is added to the program's environment
# (e.g. MALLOC_ARENA_MAX=2 to compare allocator settings);
# QUOR_STORM_TRIM=1 makes the idle program trim its heap at the end (gdb);
# QUOR_STORM_ONE_FILE=1 records every recording into one file;
# QUOR_STORM_KEEP=1 keeps the scratch folder (program, files, log).
# The last line is a summary; the exit code is 0 when every check passed.
set -euo pipefail

build=${1:?build or program dir}
phase=${2:?phase: preview, record or recordings}
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
source "$src/scripts/lib-xvfb.sh"

app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  stop_xvfb
  [ -n "${QUOR_STORM_KEEP:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prog=$tmp/prog
# A build directory is installed; an installed program directory is copied
# (the program keeps its settings beside itself).
if [ -e "$build/cmake_install.cmake" ]; then
  cmake --install "$build" --prefix "$prog" >/dev/null
else
  [ -x "$build/QuorCamera" ] || fail "$build is neither a build directory nor a program directory"
  cp -a "$build" "$prog"
fi
printf 'camera\nmicrophone\n' >"$tmp/devices.txt"
start_xvfb "$tmp" 1024x768x24
private_session_env "$tmp"
read -r -a extra_env <<<"${QUOR_STORM_ENV:-}"

(
  [ -n "${QUOR_STORM_NOFILE:-}" ] && ulimit -n "$QUOR_STORM_NOFILE"
  exec "${SESSION_ENV[@]}" "${extra_env[@]}" DISPLAY="$DISPLAY" LANG=C QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" \
    "$prog/QuorCamera" --virtual-devices
) >"$tmp/app.log" 2>&1 &
app_pid=$!
wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^BrelCamera$' | head -n1) || fail "no window"

plug() {  # as an editor writes: aside, then renamed over
  printf "$1" >"$tmp/devices.new"
  mv "$tmp/devices.new" "$tmp/devices.txt"
}
alive() { kill -0 "$app_pid" 2>/dev/null || fail "the program ended: $(tail -n 5 "$tmp/app.log")"; }
sample() {  # fds threads rss_kB anonymous_rss_kB
  alive
  echo "$(ls "/proc/$app_pid/fd" | wc -l)" \
    "$(awk '/^Threads:/{t=$2} /^VmRSS:/{r=$2} /^RssAnon:/{a=$2} END{print t, r, a}' "/proc/$app_pid/status")"
}
figures() {
  local s
  s=$(sample)
  echo "$s" >"$tmp/last"
  # shellcheck disable=SC2086
  printf '%-44s fds %4d  threads %3d  rss %7d kB (anonymous %7d kB)\n' "$1" $s
}
# Waits until both devices are back and the preview has run for a while.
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
# Start Capture into <file>: the first enabled item of the Capture menu,
# tried again while the preview is not back yet (the item is grey then).
start_recording() {
  local dlg=
  for _ in $(seq 15); do
    alive
    menu c 0
    dlg=$(timeout 2 xdotool search --sync --onlyvisible --name '^(Save|Save As|保存)' 2>/dev/null | head -n1) && break
    xdotool key Escape 2>/dev/null || true
    sleep 0.5
  done
  [ -n "$dlg" ] || fail "no save dialog: the window does not answer"
  sleep 0.4
  xdotool windowfocus --sync "$dlg" key ctrl+a
  xdotool type --delay 10 "$1"
  xdotool key Return
  # Recording: the multiplexer has written its header over the
  # preallocated zeros.
  for _ in $(seq 100); do
    [ "$(head -c 4 "$1" 2>/dev/null | tr -d '\0')" = RIFF ] && return 0
    sleep 0.1
  done
  fail "the recording into $1 did not start"
}
stop_recording() {
  menu c 0  # while recording the first enabled item is Stop Capture
  sleep 0.6
}
storm() {  # storm <interval> <cycles> <what stays plugged while the other is out>
  for _ in $(seq "$2"); do
    plug "$3"
    sleep "$1"
    plug 'camera\nmicrophone\n'
    sleep "$1"
  done
}
# Decodes every frame of every stream to the end of the file; prints the
# decoded video frames and the frames the AVI header declares.
decode() {
  local frames declared
  frames=$(gst-launch-1.0 -v filesrc location="$1" ! decodebin name=d d. ! queue ! video/x-raw ! \
    fakesink name=v silent=false d. ! queue ! fakesink 2>&1 | grep -c 'GstFakeSink:v: last-message = chain') ||
    frames=0
  gst-launch-1.0 -q filesrc location="$1" ! decodebin name=d d. ! queue ! fakesink d. ! queue ! fakesink \
    >/dev/null 2>&1 || gst-launch-1.0 -q filesrc location="$1" ! decodebin ! fakesink >/dev/null 2>&1 || frames=-1
  declared=$(od -An -tu4 -j48 -N4 "$1" | tr -d ' ')
  echo "$frames $declared"
}

sleep 4
figures "start (previewing)"
read -r fds0 threads0 rss0 _ <"$tmp/last"
fdsR=$fds0 threadsR=$threads0 rssR=$rss0
n=0
case $phase in
  preview)
    interval=${3:?interval} cycles=${4:?cycles}
    storm "$interval" "$cycles" 'microphone\n'
    settle
    figures "after $cycles camera re-plugs at $interval s"
    storm "$interval" "$cycles" 'camera\n'
    settle
    figures "after $cycles microphone re-plugs at $interval s"
    ;;
  record)
    interval=${3:?interval} cycles=${4:?cycles}
    # The first recording loads the encoder and the multiplexer: the figures
    # start after one.
    start_recording "$tmp/warm-up.avi"
    sleep 1
    stop_recording
    sleep 1
    figures "after a warm-up recording"
    read -r fdsR threadsR rssR _ <"$tmp/last"
    start_recording "$tmp/mic-stormed.avi"
    storm "$interval" "$cycles" 'camera\n'
    stop_recording
    settle
    figures "after $cycles mic re-plugs while recording"
    # The camera's loss ends each recording; its return restarts the preview.
    for i in $(seq "$cycles"); do
      start_recording "$tmp/cam$i.avi"
      sleep 0.5
      plug 'microphone\n'
      sleep "$interval"
      plug 'camera\nmicrophone\n'
      sleep "$interval"
      [ -n "${QUOR_STORM_CURVE:-}" ] && echo "$i $(sample)" >>"$QUOR_STORM_CURVE"
    done
    settle
    figures "after $cycles camera re-plugs while recording"
    ;;
  recordings)
    count=${3:?count}
    for i in $(seq "$count"); do
      # QUOR_STORM_ONE_FILE=1: every recording into the same file, so the
      # folder the save dialog lists does not grow.
      if [ -n "${QUOR_STORM_ONE_FILE:-}" ]; then start_recording "$tmp/rec.avi"; else start_recording "$tmp/rec$i.avi"; fi
      sleep 1
      stop_recording
      if [ "$i" -eq 1 ]; then
        sleep 1
        figures "after 1 recording"
        read -r fdsR threadsR rssR _ <"$tmp/last"
      fi
      [ -n "${QUOR_STORM_CURVE:-}" ] && echo "$i $(sample)" >>"$QUOR_STORM_CURVE"
    done
    sleep 1
    figures "after $count recordings"
    ;;
  *) fail "unknown phase $phase" ;;
esac

bad=0 all_frames=0 all_declared=0
for f in "$tmp"/*.avi; do
  [ -e "$f" ] || continue
  n=$((n + 1))
  read -r frames declared <<<"$(decode "$f")"
  all_frames=$((all_frames + frames)) all_declared=$((all_declared + declared))
  if [ "$frames" -le 0 ] || [ "$frames" -lt "$declared" ]; then
    echo "not decodable to its end: $(basename "$f") ($frames of $declared frames)" >&2
    bad=$((bad + 1))
  fi
done
echo "recordings decoded to their end: $((n - bad)) of $n ($all_frames video frames decoded, $all_declared declared)"

# Idle streaming threads of GLib's pool end after a while; wait for that.
sleep 20
figures "20 s later"
if [ -n "${QUOR_STORM_DUMP:-}" ]; then
  ls -l "/proc/$app_pid/fd" | sed 's/.*[0-9] //' >&2
  cat /proc/"$app_pid"/task/*/comm | sort | uniq -c >&2
fi
read -r fds1 threads1 rss1 _ <"$tmp/last"
# QUOR_STORM_TRIM=1: how much of that is memory the allocator keeps freed
# but mapped, asked of the program through a debugger.
if [ -n "${QUOR_STORM_TRIM:-}" ]; then
  gdb -q -batch -p "$app_pid" -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1 || echo "gdb could not attach" >&2
  figures "after malloc_trim(0)"
fi

# Still answering: the save dialog opens and is cancelled, then the close box.
responsive=no
menu c 0
if dlg=$(timeout 10 xdotool search --sync --onlyvisible --name '^(Save|Save As|保存)' | head -n1); then
  xdotool windowfocus --sync "$dlg" key Escape
  responsive=yes
fi
sleep 0.5
python3 "$src/tests/mainframe/wm_close.py" "$wid"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the window did not close within 15 s"
rc=0
wait "$app_pid" || rc=$?
app_pid=
grep -q 'CRITICAL\|Too many open files' "$tmp/app.log" && { echo "program log:" >&2; grep 'CRITICAL\|Too many' "$tmp/app.log" | sort | uniq -c | head >&2; }

awk -v p="$phase ${3:-} ${4:-}" -v lim="${QUOR_STORM_NOFILE:-default}" -v f0="$fds0" -v fR="$fdsR" -v f1="$fds1" \
  -v t0="$threads0" -v tR="$threadsR" -v t1="$threads1" -v r0="$rss0" -v rR="$rssR" -v r1="$rss1" \
  -v ok=$((n - bad)) -v n="$n" -v resp="$responsive" -v rc="$rc" 'BEGIN {
    printf "SUMMARY %s | nofile %s | fds %d -> %d | threads %d -> %d | rss %d -> %d kB (end/start %.3f", p, lim, f0, f1, t0, t1, r0, r1, r1 / r0
    if (rR != r0) printf "; after the first recording fds %d threads %d rss %d kB, end/then %.3f", fR, tR, rR, r1 / rR
    printf ") | decoded %d/%d | save dialog %s | exit %d\n", ok, n, resp, rc }'
[ "$bad" -eq 0 ] && [ "$rc" -eq 0 ] && [ "$responsive" = yes ]
