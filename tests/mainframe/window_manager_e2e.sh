#!/usr/bin/env bash
# The real QuorCamera under a real window manager (openbox) on a 1024 x 768
# screen: at every display size the whole window, the manager's caption and
# borders included, lies inside the work area, so the caption and the status
# bar's bottom are on screen; a display size that does not fit fills the work
# area on one side with the decorations the manager really added.
# Usage: window_manager_e2e.sh <QuorCamera>
set -euo pipefail

binary=${1:?QuorCamera binary}
source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
command -v openbox >/dev/null || fail "no window manager: openbox is not installed (scripts/install-deps.sh)"
e2e_install "$binary"
e2e_display 1024x768x24

"${SESSION_ENV[@]}" openbox --sm-disable >"$tmp/wm.log" 2>&1 &
wm_pid=$!
trap 'kill "$wm_pid" 2>/dev/null || true; e2e_cleanup' EXIT
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
wait_until 60 wm_running || fail "no window manager: openbox did not start ($(cat "$tmp/wm.log"))"

# The work area as the manager announces it: left top width height.
work_area() {
  xprop -root _NET_WORKAREA 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p'
}
# Asked afresh at each try (an argument "$(work_area)" would be read once).
work_area_known() { [ -n "$(work_area)" ]; }
wait_for "the window manager announces no work area" work_area_known
read -r wx wy ww wh <<<"$(work_area)"

# frame: the window with its decorations (fx fy fw fh), or false while the
# manager has not decorated it yet.
frame() {
  local info ext l r t b
  info=$(xwininfo -id "$wid" 2>/dev/null) || return 1
  ext=$(xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
  [ -n "$ext" ] || return 1
  read -r l r t b <<<"$ext"
  [ $((l + r + t + b)) -gt 0 ] || return 1
  cx=$(awk '/Absolute upper-left X/{print $NF}' <<<"$info")
  cy=$(awk '/Absolute upper-left Y/{print $NF}' <<<"$info")
  cw=$(awk '/^ *Width:/{print $NF}' <<<"$info")
  ch=$(awk '/^ *Height:/{print $NF}' <<<"$info")
  fx=$((cx - l)) fy=$((cy - t)) fw=$((cw + l + r)) fh=$((ch + t + b))
}
inside_work_area() {
  frame && [ "$fx" -ge "$wx" ] && [ "$fy" -ge "$wy" ] && [ $((fx + fw)) -le $((wx + ww)) ] &&
    [ $((fy + fh)) -le $((wy + wh)) ]
}
# One side of the frame spans the work area (within a pixel of rounding).
fills_one_side() { frame && { [ "$fw" -ge $((ww - 1)) ] || [ "$fh" -ge $((wh - 1)) ]; }; }

# The display sizes of the settings, by index (the view's width and height).
sizes=(160x120 176x144 320x240 352x288 640x480 1280x1024 1600x1200 2048x1536 2304x1728 2560x1920 3876x2584
  4000x3000 5160x3870)
for index in "${!sizes[@]}"; do
  echo "case: display size $index (${sizes[$index]}) on a ${ww}x$wh work area"
  sed "s|<DisplaySize>4</DisplaySize>|<DisplaySize>$index</DisplaySize>|" "$src/src/resources/Config.xml" >"$prog/Config.xml"
  grep -q "<DisplaySize>$index</DisplaySize>" "$prog/Config.xml" || fail "Config.xml has no display size to set"
  start_app --virtual-devices
  wait_for "display size $index: the window manager never decorated the window" frame
  # Inside the work area, and when the display size is too large for it,
  # filling it on one side: both at once, as the window settles.
  too_large=false
  [ "${sizes[$index]#*x}" -gt "$wh" ] && too_large=true
  placed() { inside_work_area && { ! $too_large || fills_one_side; }; }
  wait_until 60 placed ||
    fail "display size $index: frame at $fx,$fy ${fw}x$fh in the work area $wx,$wy ${ww}x$wh (too large: $too_large)"
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
done

echo "window_manager_e2e: all cases passed"
