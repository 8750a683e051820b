#!/usr/bin/env bash
# End-to-end run of the real QuorCamera on the preloaded user-space V4L2
# camera under Xvfb: a camera that stops sending pictures (a transfer error)
# and one held by another program stop the preview with their reason (in the
# pane, and on the standard error beside it); choosing the camera in the
# Device menu then gives a live picture again.
# Usage: capture_fake_v4l2_e2e.sh <QuorCamera> <preload list>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?preload list}
world=$tmp/fake-v4l2.txt
e2e_display 1024x768x24

set_world() {
  printf '%s\n' "$1" >"$world.new"
  mv "$world.new" "$world"
}

start() { start_app LD_PRELOAD="$preload" QUOR_FAKE_V4L2_FILE="$world"; }

# The picture moves: the camera paints its frame number into its top rows,
# so two shots of a live preview differ and two of a stopped one do not.
live() {
  import -window "$wid" "$tmp/a.png" 2>/dev/null && import -window "$wid" "$tmp/b.png" 2>/dev/null || return 1
  local differ
  differ=$(compare -metric AE "$tmp/a.png" "$tmp/b.png" null: 2>&1 || true)
  [ "${differ%% *}" != 0 ]
}

said() { grep -qF "QuorCamera: $1" "$tmp/app.log"; }

# Alt+D and Return: the Device menu's first item, the camera.
choose_camera() {
  open_menu d || fail "the Device menu did not open"
  xdotool key Return
}

echo "case: a transfer error stops the preview; the reason is given; choosing the camera restarts it"
set_world "camera 0 eio-at=100"
start
wait_for "the camera's error was not told" said "The camera stopped sending pictures."
live && fail "the picture still moves after the camera's error"
set_world "camera 0"
choose_camera
wait_for "no live picture after choosing the camera again" live
close_app "after the transfer error"

echo "case: a camera held by another program is in use; freed and chosen, it previews"
set_world "camera 0 busy"
start
wait_for "the busy camera was not told" said "The camera is in use by another program."
live && fail "a picture moves from a busy camera"
set_world "camera 0"
choose_camera
wait_for "no live picture after choosing the freed camera" live
close_app "after the busy camera"

echo "capture_fake_v4l2_e2e: all cases passed"
