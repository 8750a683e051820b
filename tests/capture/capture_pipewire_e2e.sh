#!/usr/bin/env bash
# End-to-end run of the real QuorCamera under Xvfb on a camera that only a
# private PipeWire session knows (a producer process sending the fake V4L2
# camera's numbered picture), with the virtual microphone: the camera is listed
# and previews; a recording holds every frame in order, with sound, and
# plays; a photo is taken; a producer that freezes or ends mid-recording is
# a lost camera (the pane says so, the file plays to its last frame); started
# again, the preview comes back.
# Usage: capture_pipewire_e2e.sh <QuorCamera> <fake V4L2 preload>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?fake V4L2 preload}
source "$src/tests/capture/capture-e2e-lib.sh"
source "$src/tests/support/pipewire/pw-world.sh"
trap 'e2e_cleanup; pw_world_stop' EXIT

e2e_display 1024x768x24
# The program's runtime folder is the session's: it finds PipeWire there.
pw_world_start "$tmp/runtime" || fail "no PipeWire session"
camera=QuorPipeWireCamera
pw_camera_start "$camera" "$preload" || fail "the producer camera did not start"
# The sound from the virtual microphone alone (no virtual camera).
printf 'microphone\n' >"$tmp/devices.txt"

start() {
  # No V4L2 camera for the program: the fake lives in the producer alone.
  start_app QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices
  wait_for "no preview of the PipeWire camera" preview_shown
}

said() { grep -qF "$1" "$tmp/app.log"; }
pane_says_lost() { said "Device Lost"; }

live() {
  import -window "$wid" "$tmp/a.png" 2>/dev/null && import -window "$wid" "$tmp/b.png" 2>/dev/null || return 1
  local differ
  differ=$(compare -metric AE "$tmp/a.png" "$tmp/b.png" null: 2>&1 || true)
  [ "${differ%% *}" != 0 ]
}

# numbers_in_order <file> <at least>: the recorded frame numbers rise, with
# nine in ten of the numbers between the first and the last present (a frame
# now and then lost on a loaded machine; a recording of every other frame, or
# of one frame again and again, fails), and there are at least that many.
numbers_in_order() {
  python3 "$src/tests/capture/avi_frame_numbers.py" "$1" 640 480 >"$tmp/numbers.txt" || fail "$1 does not decode"
  python3 - "$tmp/numbers.txt" "$2" <<'CHECK' || fail "$1: frame numbers $(tr '\n' ' ' <"$tmp/numbers.txt" | cut -c1-400)"
import sys
n = [int(line) for line in open(sys.argv[1])]
rising = all(a < b for a, b in zip(n, n[1:]))
sys.exit(0 if len(n) >= int(sys.argv[2]) and rising and len(n) >= 0.9 * (n[-1] - n[0] + 1) else 1)
CHECK
}

echo "case: the PipeWire-only camera is listed and previews (the program has no other camera)"
start

echo "case: a recording holds every frame in order, with sound, and plays"
menu c 0
save_as "$tmp/pw.avi"
wait_for "no frames recorded" frames_in "$tmp/pw.avi" 90
menu c 0
wait_for "the file was not finished" playable "$tmp/pw.avi"
check_avi "$tmp/pw.avi" "PipeWire recording"
numbers_in_order "$tmp/pw.avi" 90

echo "case: Take Photo from the PipeWire camera saves a photo"
pictures=$tmp/home/Pictures
photo_saved() { [ -n "$(find "$pictures" -maxdepth 1 -name '*.jpg' 2>/dev/null)" ]; }
open_menu c || fail "the Capture menu did not open"
xdotool key --delay 150 Down Return
wait_for "no photo from the PipeWire camera" photo_saved
[ "$(identify -format '%m' "$(find "$pictures" -maxdepth 1 -name '*.jpg' | head -n1)")" = JPEG ] || fail "the photo is no JPEG"

echo "case: the producer freezes mid-recording: the camera is lost, the file plays to its last frame"
menu c 0
save_as "$tmp/frozen.avi"
wait_for "no frames recorded" frames_in "$tmp/frozen.avi" 30
pw_camera_freeze "$camera"
wait_for "a frozen stream was not reported lost" pane_says_lost
wait_for "the frozen recording was not finished" playable "$tmp/frozen.avi"
check_avi "$tmp/frozen.avi" "frozen producer"
numbers_in_order "$tmp/frozen.avi" 30
pw_camera_stop "$camera"
close_app "after the frozen producer"

echo "case: the producer ends mid-recording: the camera is lost, the file plays; started again, it previews"
pw_camera_start "$camera" "$preload" || fail "the producer camera did not start again"
start
menu c 0
save_as "$tmp/ended.avi"
wait_for "no frames recorded" frames_in "$tmp/ended.avi" 30
: >"$tmp/app.log.mark"
pw_camera_stop "$camera"
wait_for "the ended producer was not reported lost" pane_says_lost
wait_for "the recording was not finished" playable "$tmp/ended.avi"
check_avi "$tmp/ended.avi" "ended producer"
# At least a third of the chunks waited for: a slow build loses frames of a
# stream that crosses processes, and the check is of order and continuity.
numbers_in_order "$tmp/ended.avi" 10
live && fail "the picture still moves after the producer ended"
pw_camera_start "$camera" "$preload" || fail "the producer camera did not start again"
wait_for "no live preview after the producer came back" live
close_app "after the producer came back"

echo "capture_pipewire_e2e: all cases passed"
