#!/usr/bin/env bash
# The program previewing the same user-space camera (YUYV 1280x720@30) two
# ways, under a private Xvfb, in interleaved rounds: direct V4L2 (the fake
# camera preloaded into the program) and through PipeWire (the fake in a
# producer process, published as a PipeWire node; a private pipewire and
# wireplumber). Prints per round the launch to first frame (GStreamer's
# clock, which starts with the process, at the renderer's first frame), the
# frames rendered per second, the program's CPU per rendered frame, and for
# PipeWire also the CPU per frame of the whole chain (program, producer,
# pipewire, wireplumber); then the medians and their ratios.
# Usage: bench/capture/pipewire.sh [build dir] [seconds] [rounds]
#   (default build/default, 8, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/default}")
seconds=${2:-8}
rounds=${3:-3}
preload=$build/tests/libquor_fake_v4l2.so
source "$root/scripts/lib-xvfb.sh"
source "$root/tests/support/pipewire/pw-world.sh"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  pw_world_stop
  stop_xvfb
  rm -rf "$tmp"
}
trap cleanup EXIT
cmake --install "$build" --prefix "$tmp/prog" >/dev/null
start_xvfb "$tmp" 1600x1000x24
private_session_env "$tmp"
"${SESSION_ENV[@]}" gst-inspect-1.0 >/dev/null 2>&1 || true  # the plugin registry, made once
pw_world_start "$tmp/runtime"
mkdir -m 700 "$tmp/novideo"  # the direct run's runtime folder: no PipeWire there
camera="camera 0 yuyv:1280x720@30"
pw_camera_start QuorBenchCamera "$preload" "$camera" 1280x720@30

cpu_ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done; echo "$t"; }
hz=$(getconf CLK_TCK)

# The renderer's frames from a base sink log: "first last count" in seconds of the run's clock.
renders() {
  awk -v from="$2" '/object unref after render/ {
      split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
      if (!seen++) first = s
      if (s >= from) { if (!n++) a = s; b = s }
    }
    END { printf "%s %s %s %d\n", (seen ? first : "-"), a, b, n }' "$1"
}

# measure <label> <extra pids for the chain> -- <env...>: one round.
measure() {
  local label=$1 extra=$2
  shift 2
  "${SESSION_ENV[@]}" DISPLAY="$DISPLAY" GST_DEBUG=basesink:5 GST_DEBUG_NO_COLOR=1 GST_DEBUG_FILE="$tmp/$label.gst.log" \
    "$@" "$tmp/prog/QuorCamera" >"$tmp/$label.log" 2>&1 &
  pid=$!
  local half=$((seconds / 2)) t0 c0 t1 c1
  sleep "$half"
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid"); e0=$(cpu_ticks $extra)
  sleep "$half"
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid"); e1=$(cpu_ticks $extra)
  read -r first a b n < <(renders "$tmp/$label.gst.log" "$half")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  awk -v l="$label" -v first="$first" -v a="$a" -v b="$b" -v n="$n" -v c="$((c1 - c0))" -v e="$((e1 - e0))" \
    -v hz="$hz" -v wall="$(awk -v x="$t0" -v y="$t1" 'BEGIN{print y - x}')" 'BEGIN {
      fps = n > 1 ? (n - 1) / (b - a) : 0; frames = fps * wall
      printf "%-10s first frame %6.3f s  %5.1f fps  program %6.2f ms/frame  chain %6.2f ms/frame\n", l, first, fps,
        frames ? c * 1000 / hz / frames : 0, frames ? (c + e) * 1000 / hz / frames : 0 }' | tee -a "$tmp/results"
}

chain="$(_pw_camera_process QuorBenchCamera) ${PW_PIDS[*]}"
for round in $(seq "$rounds"); do
  measure v4l2 "" env LD_PRELOAD="$preload" QUOR_FAKE_V4L2="$camera" XDG_RUNTIME_DIR="$tmp/novideo"
  measure pipewire "$chain" env XDG_RUNTIME_DIR="$tmp/runtime"
done
echo "medians of $rounds rounds:"
awk '{ k = $1; f[k] = f[k] " " $4; p[k] = p[k] " " $9; c[k] = c[k] " " $12 }
  function med(s,   a, n, i, j, t) { n = split(substr(s, 2), a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((n + 1) / 2)] }
  END {
    printf "first frame: v4l2 %.3f s, pipewire %.3f s (%.2f x)\n", med(f["v4l2"]), med(f["pipewire"]), med(f["pipewire"]) / med(f["v4l2"])
    printf "program CPU per frame: v4l2 %.2f ms, pipewire %.2f ms (%.2f x)\n", med(p["v4l2"]), med(p["pipewire"]), med(p["pipewire"]) / med(p["v4l2"])
    printf "whole chain CPU per frame: v4l2 %.2f ms, pipewire %.2f ms (%.2f x)\n", med(c["v4l2"]), med(c["pipewire"]), med(c["pipewire"]) / med(c["v4l2"])
  }' "$tmp/results"
