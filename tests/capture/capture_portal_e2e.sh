#!/usr/bin/env bash
# End-to-end run of the real QuorCamera under Xvfb with --camera-portal, as a
# sandboxed program: the cameras come through the desktop's camera portal
# (in a private session, with the test's access backend). Refused, or no
# portal at all (no session bus, or one without the portal), the status pane
# says so within seconds and the window stays usable; granted, the camera of
# the portal's remote is listed and previews.
# Usage: capture_portal_e2e.sh <QuorCamera> <fake V4L2 preload> <access backend>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
preload=${2:?fake V4L2 preload}
backend=${3:?access backend}
source "$src/tests/support/pipewire/pw-world.sh"
trap 'e2e_cleanup; pw_world_stop' EXIT
e2e_display 1024x768x24

said() { grep -qF "QuorCamera: $1" "$tmp/app.log"; }

# world <answer>: a fresh session (the portal remembers its answer) with one
# PipeWire camera and the portal answering so; the program's runtime folder is
# the session's.
world() {
  pw_world_stop
  rm -rf "$tmp/runtime-$1"
  pw_world_start "$tmp/runtime-$1" || fail "no PipeWire session"
  pw_camera_start QuorPortalCamera "$preload" || fail "the producer camera did not start"
  pw_portal_start "$backend" "$1" || fail "no camera portal"
}

echo "case: access refused -> the pane says so within seconds; the window stays usable"
world refuse
start_app XDG_RUNTIME_DIR="$tmp/runtime-refuse" --camera-portal
wait_until 15 said "No camera: access to the camera was refused." || fail "the refusal was not told"
grep -q "asked:" "$PW_RUN/access.log" || fail "the portal did not ask its backend"
preview_shown && fail "a picture shows though access was refused"
# Usable: a menu opens and closes, and the close box ends the program.
open_menu c || fail "the Capture menu did not open after the refusal"
xdotool key Escape
close_app "after the refusal"

# no_portal <case> <notice>: the program started with --camera-portal where
# that case leaves no portal; the pane tells so within seconds, the window
# stays usable.
no_portal() {
  echo "case: $1 -> the pane says so within seconds; the window stays usable"
  start_app XDG_RUNTIME_DIR="$tmp/runtime-none" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" --camera-portal
  wait_until 15 said "No camera: the camera portal $2" || fail "$1: not told"
  open_menu c || fail "$1: the Capture menu did not open"
  xdotool key Escape
  close_app "$1"
}
pw_world_stop
mkdir -p "$tmp/runtime-none" && chmod 700 "$tmp/runtime-none"
DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/runtime-none/no-bus" no_portal "no session bus" "cannot be reached"
pw_bus_alone_start "$tmp/runtime-none" || fail "no session bus"
no_portal "a session bus without the portal" "is not available"

echo "case: access granted -> the portal's camera is listed and previews"
world grant
start_app XDG_RUNTIME_DIR="$tmp/runtime-grant" --camera-portal
wait_for "no preview of the portal's camera" preview_shown
grep -q "asked: .*granted" "$PW_RUN/access.log" || fail "the portal did not ask its backend"
said "No camera" && fail "a notice though access was granted"
close_app "after the grant"

echo "capture_portal_e2e: all cases passed"
