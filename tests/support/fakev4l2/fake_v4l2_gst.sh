#!/usr/bin/env bash
# GStreamer's own tools on the preloaded user-space cameras: the device
# monitor lists them through udev, v4l2src streams YUYV and MJPEG to the end,
# and a pulled-out, failing or busy camera makes the pipeline fail.
# Usage: fake_v4l2_gst.sh <preload list>
set -uo pipefail

preload=${1:?preload list}
tmp=${QUOR_TEST_TMP:?}
mkdir -p "$tmp"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run <world, '' for none> <expected exit: 0 or nonzero> <log pattern or ''> <gst-launch arguments…>
run() {
  local world=$1 want=$2 pattern=$3
  shift 3
  local rc=0
  local world_env=(env -u QUOR_FAKE_V4L2 -u QUOR_FAKE_V4L2_FILE)
  [ -n "$world" ] && world_env+=(QUOR_FAKE_V4L2="$world")
  "${world_env[@]}" LD_PRELOAD="$preload" timeout 60 gst-launch-1.0 -q "$@" >"$tmp/out.log" 2>&1 || rc=$?
  if [ "$want" = 0 ] && [ "$rc" -ne 0 ]; then fail "'$*' on '$world': exit $rc"; cat "$tmp/out.log" >&2; fi
  if [ "$want" != 0 ] && { [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ]; }; then fail "'$*' on '$world': exit $rc, want a failure"; fi
  if [ -n "$pattern" ] && ! grep -q "$pattern" "$tmp/out.log"; then fail "'$*' on '$world': no '$pattern'"; cat "$tmp/out.log" >&2; fi
}

# The default camera, with no settings at all.
run "" 0 "" v4l2src device=/dev/video0 num-buffers=60 ! video/x-raw,format=YUY2,width=640,height=480 ! fakesink
run "" 0 "" v4l2src device=/dev/video0 num-buffers=60 ! image/jpeg,width=1280,height=720 ! jpegdec ! fakesink
# A second camera in other formats, at its own rate.
run "camera 0; camera 1 nv12:320x240@15 uyvy:160x120@30" 0 "" \
  v4l2src device=/dev/video1 num-buffers=20 ! video/x-raw,format=NV12,width=320,height=240,framerate=15/1 ! fakesink
run "camera 0; camera 1 nv12:320x240@15 uyvy:160x120@30" 0 "" \
  v4l2src device=/dev/video1 num-buffers=20 ! video/x-raw,format=UYVY,width=160,height=120 ! fakesink
# No such node, pulled out mid-stream, a failed transfer, another program holding it.
run "" 1 "" v4l2src device=/dev/video1 num-buffers=5 ! fakesink
run "camera 0 gone-at=10" 1 "Could not read from resource" v4l2src device=/dev/video0 num-buffers=60 ! fakesink
run "camera 0 eio-at=10" 1 "Failed to allocate a buffer" v4l2src device=/dev/video0 num-buffers=60 ! fakesink
run "camera 0 busy" 1 "busy" v4l2src device=/dev/video0 num-buffers=5 ! fakesink

# The device monitor finds both cameras with their USB ids, through udev
# (hidden providers included: libcamera's provider, where installed, hides V4L2's).
QUOR_FAKE_V4L2="camera 0; camera 1 name=Second usb=abcd:1234" LD_PRELOAD=$preload \
  timeout 60 gst-device-monitor-1.0 --include-hidden Video/Source >"$tmp/monitor.log" 2>&1 || fail "gst-device-monitor-1.0 failed"
for want in "name  : Quor Test Camera" "name  : Second" "device.vendor.id = abcd" "device.product.id = 1234" \
  "udev-probed = true" "device.path = /dev/video1" "image/jpeg, width=1280, height=720, framerate=30/1"; do
  grep -qF "$want" "$tmp/monitor.log" || { fail "device monitor: no '$want'"; cat "$tmp/monitor.log" >&2; }
done

[ "$failures" -eq 0 ] && echo "fake_v4l2_gst: all passed"
exit $((failures > 0))
