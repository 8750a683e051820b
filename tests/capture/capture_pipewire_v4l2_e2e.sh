#!/usr/bin/env bash
# End-to-end run of the real QuorCamera under Xvfb on the user-space V4L2
# camera while a private PipeWire session (under the same fake) publishes
# that camera too: the Device menu lists it once (the menu is as tall as in a
# run without PipeWire), and its controls still reach it (the brightness
# trackbar brightens the picture).
# Usage: capture_pipewire_v4l2_e2e.sh <QuorCamera> <fake V4L2 preload>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?fake V4L2 preload}
source "$src/tests/support/pipewire/pw-world.sh"
trap 'e2e_cleanup; pw_world_stop' EXIT
e2e_display 1600x1200x24

export QUOR_FAKE_V4L2="camera 0 yuyv:640x480@30"
pw_world_start "$tmp/runtime" "$preload" || fail "no PipeWire session"
published() { [ -n "$(pw_video_sources)" ]; }
wait_for "PipeWire did not publish the V4L2 camera" published

# The program's own PipeWire client (its device provider's connection).
in_pipewire() { _pw_dump | grep -q "\"application.process.id\": \"\\?$app_pid\"\\?,\\?$"; }

device_menu_height() {
  open_menu d || fail "the Device menu did not open"
  local w
  w=$(dropdowns | head -n1)
  xwininfo -id "$w" | sed -n 's/^ *Height: //p'
  xdotool key Escape
  wait_until 20 menu_closed || fail "the Device menu stayed open"
}

echo "case: without PipeWire, the camera's Device menu (the reference)"
mkdir -m 700 -p "$tmp/alone"
start_app LD_PRELOAD="$preload" XDG_RUNTIME_DIR="$tmp/alone"
wait_for "no preview of the V4L2 camera" preview_shown
alone=$(device_menu_height)
close_app "without PipeWire"

echo "case: PipeWire publishes the camera too: it is listed once"
start_app LD_PRELOAD="$preload"
wait_for "no preview of the V4L2 camera" preview_shown
wait_for "the program did not connect to PipeWire" in_pipewire
both=$(device_menu_height)
[ "$both" = "$alone" ] || fail "the Device menu is $both pixels tall with PipeWire, $alone without: the camera is listed twice"

echo "case: its controls still reach it: the brightness trackbar brightens the picture"
shot() { import -window "$wid" "$tmp/$1.png"; }
brightness() { convert "$tmp/$1.png" -crop 600x200+20+200 +repage -colorspace Gray -format '%[fx:mean]' info:; }
shot before
before=$(brightness before)
open_menu o || fail "the Option drop-down did not open"
xdotool key Return
sheet=$(find_window 60 '^Settings$') || fail "no sheet Settings"
xdotool windowmove "$sheet" 1000 0
wait_for "the sheet has no keyboard" sh -c "[ \"\$(xdotool getwindowfocus)\" = $sheet ]"
# The second tab; its first control is the brightness trackbar.
xdotool key ctrl+Tab End
brighter() { shot bright && awk -v a="$before" -v b="$(brightness bright)" 'BEGIN{exit !(b > a + 0.1)}'; }
wait_for "brightness $before did not rise" brighter
xdotool key Escape
close_app "with PipeWire"

echo "capture_pipewire_v4l2_e2e: all cases passed"
