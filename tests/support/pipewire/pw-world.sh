# shellcheck shell=bash
# Sourced by tests: a private PipeWire session in user space. Everything it
# starts is ended by its pid (pw_world_stop, or the caller's exit trap).
#
#   pw_world_start <runtime dir> [preload]
#       a session bus, pipewire and wireplumber with XDG_RUNTIME_DIR=<runtime
#       dir> (pipewire and wireplumber under the preload list when given, so
#       PipeWire publishes the fake V4L2 cameras); sets PW_ENV, the
#       environment (env ...) for programs that use that session, and
#       DBUS_SESSION_BUS_ADDRESS; waits until PipeWire answers
#   pw_camera_start <name> <fake V4L2 preload> [fake V4L2 line] [WxH@fps]
#       a PipeWire-only camera: the fake camera's picture (its frame number
#       in the top rows) sent into a Video/Source node named <name>, made by
#       a producer process of its own; plugged in by starting it, pulled out
#       by pw_camera_stop <name>; frozen by pw_camera_freeze <name> (the
#       node stays, no frame comes) and pw_camera_thaw <name>
#   pw_node_listed <node name>  true once PipeWire lists the node (pw-dump)
#   pw_video_sources            the Video/Source nodes' names, one a line
#   pw_portal_start <access backend> grant|refuse
#       the desktop's camera portal (xdg-desktop-portal) on the session's bus,
#       with the test's access backend (tests/support/pipewire/
#       AccessPortalStandIn.cpp) answering its question; what the portal
#       remembers of the answer lives in the runtime folder, so each session
#       asks afresh
#   pw_bus_alone_start <runtime dir>
#       only a session bus, one that starts no service (no activation
#       folders: the system's portal files are not seen), as on a desktop
#       without the portal; sets DBUS_SESSION_BUS_ADDRESS
#   pw_world_stop               ends the producers, the portal, wireplumber, pipewire and the bus
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib-xvfb.sh"  # wait_until
PW_ENV=()
PW_PIDS=()
declare -A PW_CAMERA_PIDS=()

pw_world_start() {
  local run=$1 preload=${2:-}
  mkdir -p "$run"
  chmod 700 "$run"
  PW_RUN=$run
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  PW_ENV=(env XDG_RUNTIME_DIR="$run" PIPEWIRE_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
    PIPEWIRE_LOG_LEVEL=1)
  rm -f "$run/bus"
  # Services the bus starts (the portal's permission store) keep their data here.
  XDG_DATA_HOME="$run/data" dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile >"$run/dbus.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 test -S "$run/bus" || { echo "pw-world: no session bus: $(cat "$run/dbus.log")" >&2; return 1; }
  "${PW_ENV[@]}" ${preload:+LD_PRELOAD="$preload"} pipewire >"$run/pipewire.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 _pw_answers || { echo "pw-world: pipewire does not answer: $(cat "$run/pipewire.log")" >&2; return 1; }
  "${PW_ENV[@]}" ${preload:+LD_PRELOAD="$preload"} wireplumber >"$run/wireplumber.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 _pw_has_session || { echo "pw-world: wireplumber did not join: $(cat "$run/wireplumber.log")" >&2; return 1; }
}

pw_bus_alone_start() {
  local run=$1
  mkdir -p "$run"
  chmod 700 "$run"
  PW_RUN=$run
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$run/bus"
  cat >"$run/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$DBUS_SESSION_BUS_ADDRESS</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  rm -f "$run/bus"
  dbus-daemon --config-file="$run/bus.conf" --nofork --nopidfile >"$run/dbus.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 test -S "$run/bus" || { echo "pw-world: no session bus: $(cat "$run/dbus.log")" >&2; return 1; }
}

_pw_dump() { "${PW_ENV[@]}" timeout 10 pw-dump 2>/dev/null; }
_pw_answers() { _pw_dump | grep -q '"PipeWire:Interface:Core"'; }
_pw_has_session() { _pw_dump | grep -q '"application.name": "WirePlumber"'; }

pw_video_sources() {
  _pw_dump | python3 -c '
import json, sys
# pw-dump may print more than one array (objects that changed meanwhile).
text, at, objects = sys.stdin.read(), 0, []
while True:
    while at < len(text) and text[at].isspace():
        at += 1
    if at >= len(text):
        break
    try:
        part, at = json.JSONDecoder().raw_decode(text, at)
    except ValueError:
        break
    objects += part if isinstance(part, list) else [part]
for o in objects:
    p = (o.get("info") or {}).get("props") or {}
    if p.get("media.class") == "Video/Source":
        print(p.get("node.name", ""))'
}

pw_node_listed() { pw_video_sources | grep -qxF "$1"; }

pw_camera_start() {
  local name=$1 preload=$2 camera=${3:-camera 0 yuyv:640x480@30} mode=${4:-640x480@30}
  local size=${mode%@*} fps=${mode#*@}
  # The fake camera lives in the producer alone: PipeWire knows it only as
  # this node, as it knows a camera of a sandboxed or remote producer. The
  # camera paces the stream (a sink that waits on the clock as well passes
  # on every other frame). GStreamer's PipeWire sink at times crashes when a
  # consumer links while it starts; the producer then ends (no spinning with
  # the node still listed) and is started again, as a camera re-plugged.
  rm -f "$PW_RUN/camera-$name.pid"
  (
    child=
    trap '[ -n "$child" ] && kill -CONT "$child" 2>/dev/null; [ -n "$child" ] && kill "$child" 2>/dev/null; exit 0' TERM
    while :; do
      "${PW_ENV[@]}" LD_PRELOAD="$preload" QUOR_FAKE_V4L2="$camera" gst-launch-1.0 -q --no-fault \
        v4l2src device=/dev/video0 ! "video/x-raw,format=YUY2,width=${size%x*},height=${size#*x},framerate=$fps/1" ! \
        pipewiresink mode=provide sync=false \
        stream-properties="props,media.class=Video/Source,media.role=Camera,node.name=$name,node.description=$name" \
        >>"$PW_RUN/camera-$name.log" 2>&1 &
      child=$!
      echo "$child" >"$PW_RUN/camera-$name.pid"
      wait "$child" || true
      echo "pw-world: camera $name ended, started again" >>"$PW_RUN/camera-$name.log"
    done
  ) &
  PW_CAMERA_PIDS[$name]=$!
  wait_until 60 pw_node_listed "$name" || { echo "pw-world: camera $name not listed: $(cat "$PW_RUN/camera-$name.log")" >&2; return 1; }
}

# The producer process of a camera now (for signals).
_pw_camera_process() { cat "$PW_RUN/camera-$1.pid"; }

pw_camera_stop() {
  local pid=${PW_CAMERA_PIDS[$1]:-}
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "PW_CAMERA_PIDS[$1]"
  wait_until 30 _pw_not_listed "$1"
}
_pw_not_listed() { ! pw_node_listed "$1"; }

pw_camera_freeze() { kill -STOP "$(_pw_camera_process "$1")"; }
pw_camera_thaw() { kill -CONT "$(_pw_camera_process "$1")"; }

_pw_name_owned() {
  "${PW_ENV[@]}" gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

pw_portal_start() {
  local backend=$1 answer=$2 name=org.freedesktop.impl.portal.desktop.quortest
  mkdir -p "$PW_RUN/portals"
  printf '[portal]\nDBusName=%s\nInterfaces=org.freedesktop.impl.portal.Access;\nUseIn=quortest\n' "$name" \
    >"$PW_RUN/portals/quortest.portal"
  "${PW_ENV[@]}" "$backend" "$name" "$answer" >"$PW_RUN/access.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 _pw_name_owned "$name" || { echo "pw-world: no access backend: $(cat "$PW_RUN/access.log")" >&2; return 1; }
  "${PW_ENV[@]}" XDG_CURRENT_DESKTOP=quortest XDG_DESKTOP_PORTAL_DIR="$PW_RUN/portals" XDG_DATA_HOME="$PW_RUN/data" \
    /usr/libexec/xdg-desktop-portal >"$PW_RUN/portal.log" 2>&1 &
  PW_PIDS+=($!)
  wait_until 30 _pw_name_owned org.freedesktop.portal.Desktop ||
    { echo "pw-world: no portal: $(cat "$PW_RUN/portal.log")" >&2; return 1; }
}

pw_world_stop() {
  local name pid i
  for name in "${!PW_CAMERA_PIDS[@]}"; do pw_camera_stop "$name" || true; done
  # The last started first: wireplumber, pipewire, the bus.
  for ((i = ${#PW_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PW_PIDS[$i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  PW_PIDS=()
}
