#!/usr/bin/env bash
# Start-up of the installed program against the plainest viewer,
# `gst-launch-1.0 v4l2src ! videoconvert ! ximagesink`, on the same
# user-space V4L2 camera (the fake preloaded into both; YUYV 640x480@30, the
# program's default view), under a private Xvfb. first_frame_probe times
# each launch from just before exec: its first top-level window mapped, and
# the camera's picture first read back from the screen. Launches are
# interleaved; prints each round, then the medians and their ratios.
# Usage: bench/capture/startup.sh [build dir] [rounds]
#   (default build/default, 15). The plugin registry and the font cache are
#   made once before the rounds, as a user's are.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/default}")
rounds=${2:-15}
preload=$build/tests/libquor_fake_v4l2.so
probe=$build/bench/first_frame_probe
[ -x "$probe" ] || { echo "no $probe: build the bench first" >&2; exit 1; }
[ -f "$preload" ] || { echo "no $preload: build the tests first" >&2; exit 1; }
source "$root/scripts/lib-xvfb.sh"
tmp=$(mktemp -d)
cleanup() {
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$tmp/prog" >/dev/null
start_xvfb "$tmp" 800x600x24
private_session_env "$tmp"
camera="camera 0 yuyv:640x480@30"
run() {  # label, then the command
  local label=$1 line
  shift
  line=$("${SESSION_ENV[@]}" DISPLAY="$DISPLAY" LANG=C LD_PRELOAD="$preload" QUOR_FAKE_V4L2="$camera" \
    "$probe" -- "$@" 2>>"$tmp/$label.log") || { echo "$label: $line"; cat "$tmp/$label.log"; exit 1; }
  echo "$label $line" | tee -a "$tmp/results"
}
# One unmeasured launch of each: the registry, the font cache, the page cache.
run warm-gst gst-launch-1.0 -q v4l2src ! videoconvert ! ximagesink >/dev/null
run warm-program "$tmp/prog/QuorCamera" >/dev/null
: >"$tmp/results"
for round in $(seq "$rounds"); do
  run gst-launch gst-launch-1.0 -q v4l2src ! videoconvert ! ximagesink
  run program "$tmp/prog/QuorCamera"
done
echo "medians of $rounds interleaved rounds:"
awk '{ k = $1; m[k] = m[k] " " $3; f[k] = f[k] " " $5 }
  function med(s,   a, n, i, j, t) { n = split(substr(s, 2), a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END {
    pm = med(m["program"]); gm = med(m["gst-launch"]); pf = med(f["program"]); gf = med(f["gst-launch"])
    printf "window mapped: program %.1f ms, gst-launch %.1f ms (%.2f x)\n", pm, gm, pm / gm
    printf "first frame on screen: program %.1f ms, gst-launch %.1f ms (%.2f x)\n", pf, gf, pf / gf
    printf "program: window mapped %s its first frame (%.1f ms before)\n", pm < pf ? "before" : "NOT before", pf - pm
  }' "$tmp/results"
