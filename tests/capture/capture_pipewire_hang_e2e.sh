#!/usr/bin/env bash
# End-to-end run of the real QuorCamera under Xvfb on a PipeWire-only camera
# whose producer is stopped (SIGSTOP) before the program starts, as a crashed
# program's node that stays listed and never streams: the window appears,
# the pane says the camera sends no pictures and the window stays usable;
# the producer continued and the camera chosen again, the preview comes.
# Usage: capture_pipewire_hang_e2e.sh <QuorCamera> <fake V4L2 preload>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?fake V4L2 preload}
source "$src/tests/support/pipewire/pw-world.sh"
trap 'e2e_cleanup; pw_world_stop' EXIT

e2e_display 1024x768x24
pw_world_start "$tmp/runtime" || fail "no PipeWire session"
camera=QuorHungCamera
pw_camera_start "$camera" "$preload" || fail "the producer camera did not start"

said() { grep -qF "QuorCamera: $1" "$tmp/app.log"; }

echo "case: the producer is stopped before the start -> a window, the pane says no pictures come"
pw_camera_freeze "$camera"
pw_node_listed "$camera" || fail "the stopped producer's node is not listed"
# start_app fails when no window shows within 60 s.
start_app XDG_RUNTIME_DIR="$tmp/runtime"
wait_for "the silent camera was not told" said "The camera stopped sending pictures."
preview_shown && fail "a picture shows from a stopped producer"
open_menu c || fail "the Capture menu did not open after the silent camera"
xdotool key Escape
wait_for "the Capture menu did not close" menu_closed

echo "case: the producer continued and the camera chosen again -> preview"
pw_camera_thaw "$camera"
open_menu d || fail "the Device menu did not open"
xdotool key Return
wait_for "no preview after choosing the continued camera" preview_shown
close_app "after the continued camera"

echo "capture_pipewire_hang_e2e: all cases passed"
