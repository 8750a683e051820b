#!/usr/bin/env bash
# End-to-end run of the real QuorCamera on the preloaded user-space V4L2
# camera under Xvfb, where libcamera's device provider (which hides V4L2's)
# may be installed: the camera is listed once in the Device menu, and the
# video page and the driver's page change its controls (read back from the
# camera's own record of them).
# Usage: fake_v4l2_controls_e2e.sh <QuorCamera> <preload list>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?preload list}
world=$tmp/fake-v4l2.txt
controls=$tmp/controls.txt
e2e_display 1600x1200x24

set_world() {
  printf '%s\n' "$1" >"$world.new"
  mv "$world.new" "$world"
}
start() { start_app LD_PRELOAD="$preload" QUOR_FAKE_V4L2_FILE="$world" QUOR_FAKE_V4L2_CONTROLS="$controls" "$@"; }

# The Device menu's drop-down height: one row more for each device listed.
menu_height=
measure_device_menu() {
  open_menu d || fail "the Device menu did not open"
  eval "$(xdotool getwindowgeometry --shell "$(dropdowns | head -n1)")"
  menu_height=$HEIGHT
  xdotool key Escape
  wait_for "the Device menu did not close" menu_closed
}
# The camera's brightness (V4L2_CID_BRIGHTNESS) as it last recorded it.
brightness_is() { grep -qx "video0 9963776 $1" "$controls" 2>/dev/null; }

echo "case: the camera is listed once, however many providers report it"
set_world "camera 0"
start
wait_for "no picture from the camera" preview_shown
measure_device_menu
one=$menu_height
close_app "one camera"
set_world "camera 0; camera 1 name=Second"
start
wait_for "no picture from the camera" preview_shown
measure_device_menu
two=$menu_height
close_app "two cameras"
[ "$two" -gt "$one" ] || fail "a second camera does not lengthen the Device menu ($one, $two)"
set_world "camera 0"
start GST_PLUGIN_FEATURE_RANK=libcameraprovider:none
wait_for "no picture from the camera without libcamera's provider" preview_shown
measure_device_menu
[ "$menu_height" -eq "$one" ] || fail "the Device menu is $one high, $menu_height without libcamera's provider"
close_app "without libcamera's provider"

echo "case: the video page's brightness trackbar sets the camera's brightness"
start
wait_for "no picture from the camera" preview_shown
open_menu o || fail "the Option menu did not open"
xdotool key Return
sheet=$(find_window 60 '^Settings$') || fail "no sheet Settings"
wait_for "the sheet has no keyboard" sh -c "[ \"\$(xdotool getwindowfocus)\" = $sheet ]"
# The second tab; its first control is the brightness trackbar: End is its maximum.
xdotool key ctrl+Tab End
wait_for "the camera's brightness did not become 64: $(grep '^video0 9963776 ' "$controls" || true)" brightness_is 64
xdotool key Escape

echo "case: the driver's page sets the camera's brightness"
wait_for "the sheet did not close" sh -c "! xdotool search --onlyvisible --name '^Settings$' >/dev/null"
# Option's last item: Video Capture Filter...
open_menu o || fail "the Option menu did not open"
xdotool key Up Return
frame=$(find_window 60 '^Quor Test Camera Properties$') ||
  fail "no driver's page"
wait_for "the driver's page has no keyboard" sh -c "[ \"\$(xdotool getwindowfocus)\" = $frame ]"
# From the tab bar to the first control, brightness: Home is its minimum.
xdotool key Tab Home
wait_for "the camera's brightness did not become -64: $(grep '^video0 9963776 ' "$controls" || true)" brightness_is -64
xdotool key Escape
close_app "after the pages"

echo "fake_v4l2_controls_e2e: all cases passed"
