#!/usr/bin/env bash
# End-to-end runs of the real QuorSetup from a medium folder that holds pro/
# with two recording programs. Usage: setup_e2e.sh <QuorSetup binary>
set -euo pipefail

launcher=${1:?QuorSetup binary}
source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
now() { date +%s.%N; }
# awk does the arithmetic: bash has no floating point.
check() { awk "BEGIN { exit !($1) }" || fail "$2"; }

# The medium: the launcher and its pro folder. A copy, not a link: the
# launcher finds pro/ beside its real file.
medium=$tmp/medium
mkdir -p "$medium/pro"
cp "$launcher" "$medium/QuorSetup"
log=$tmp/started.log
for name in BrelReg pro; do
  cat >"$medium/pro/$name" <<SCRIPT
#!/bin/sh
echo "$name start \$(date +%s.%N) args \$#" >>"$log"
sleep 1.5
echo "$name end \$(date +%s.%N)" >>"$log"
SCRIPT
  chmod +x "$medium/pro/$name"
done

# A sysfs tree with one USB capture node of the given vendor and product.
make_tree() {
  local root=$1 vendor=$2 product=$3
  local dev=$root/devices/pci0000:00/0000:00:14.0/usb1/1-2
  mkdir -p "$dev/1-2:1.0/video4linux/video0" "$root/class/video4linux"
  printf '%s\n' "$vendor" >"$dev/idVendor"
  printf '%s\n' "$product" >"$dev/idProduct"
  ln -s ../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/video4linux/video0 "$root/class/video4linux/video0"
}
make_tree "$tmp/sys-camera" 5155 0c20
make_tree "$tmp/sys-other" 046d 0825

# No display of the caller's session may leak into a case.
clean_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u QUOR_SETUP_MESSAGE_LOG
  XDG_RUNTIME_DIR="$tmp/runtime")
mkdir -p "$tmp/runtime"
chmod 700 "$tmp/runtime"

# A fresh pipe for the launcher's standard output ($out), read into
# $tmp/stdout. The programs the launcher starts inherit it, so the reader
# ends only once the launcher and everything it started have ended.
open_output() {
  rm -f "$tmp/out.fifo"
  mkfifo "$tmp/out.fifo"
  cat "$tmp/out.fifo" >"$tmp/stdout" &
  reader_pid=$!
  out=$tmp/out.fifo
}
reader_gone() { ! kill -0 "$reader_pid" 2>/dev/null; }
output_closed() { wait_until 60 reader_gone || fail "$1: the launcher's output is still open after a minute"; }
# The launcher offscreen on the sysfs tree $1, its boxes logged to $boxes and
# its output into a fresh pipe; it must end with code 0.
run_offscreen() {
  open_output
  local rc=0
  "${clean_env[@]}" QT_QPA_PLATFORM=offscreen QUOR_SYSFS_ROOT="$1" QUOR_SETUP_MESSAGE_LOG="$boxes" \
    "$medium/QuorSetup" >"$out" || rc=$?
  [ "$rc" -eq 0 ] || fail "exit code $rc"
}
# Once the output is closed, a program the launcher started has run to its end.
nothing_started() {
  output_closed "$1"
  [ ! -e "$log" ] || fail "$1: programs were started: $(cat "$log")"
}

echo "case: supported camera present -> BrelReg, pro, BrelReg one second apart, launcher does not wait"
# Output to a file, not a pipe: the started programs inherit it, and a pipe
# would keep the shell waiting for them.
set +e
"${clean_env[@]}" QT_QPA_PLATFORM=offscreen QUOR_SYSFS_ROOT="$tmp/sys-camera" "$medium/QuorSetup" >"$tmp/stdout"
rc=$?
set -e
ended=$(now)
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ ! -s "$tmp/stdout" ] || fail "unexpected output: $(cat "$tmp/stdout")"
all_ended() { [ -e "$log" ] && [ "$(grep -c ' end ' "$log")" -eq 3 ]; }
wait_until 60 all_ended || true  # the order check below says what is missing
cat "$log"
starts=$(grep ' start ' "$log" | sort -k3 -n)
[ "$(echo "$starts" | awk '{print $1}' | tr '\n' ' ')" = "BrelReg pro BrelReg " ] || fail "start order"
echo "$starts" | grep -qv 'args 0$' && fail "a program was given arguments"
t1=$(echo "$starts" | sed -n 1p | awk '{print $3}')
t2=$(echo "$starts" | sed -n 2p | awk '{print $3}')
t3=$(echo "$starts" | sed -n 3p | awk '{print $3}')
# At least the one-second pause; well under the pause plus the 1.5 s a started
# program runs, so waiting for it would show, however slowly a busy machine forks.
check "$t2 - $t1 >= 0.8 && $t2 - $t1 < 2.4" "pause before the installer: $t1 -> $t2"
check "$t3 - $t2 >= 0.8 && $t3 - $t2 < 2.4" "pause before the second BrelReg: $t2 -> $t3"
last_end=$(grep ' end ' "$log" | awk '{print $3}' | sort -n | tail -1)
check "$ended < $last_end" "launcher ended at $ended, after the last program ($last_end)"
rm -f "$log"

echo "case: no supported camera -> the message, nothing started"
boxes=$tmp/boxes.log
run_offscreen "$tmp/sys-other"
[ "$(cat "$boxes")" = "$(printf 'error\tPlease insert the camera before setup!\tOK')" ] || fail "box: $(cat "$boxes")"
nothing_started "no camera"

echo "case: no display -> the fatal line on standard output, exit code 0, nothing started"
dead=900  # a display number no server listens on
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done
for display_env in "" "DISPLAY=:$dead" "QT_QPA_PLATFORM=wayland"; do
  open_output
  set +e
  "${clean_env[@]}" $display_env QUOR_SYSFS_ROOT="$tmp/sys-camera" "$medium/QuorSetup" >"$out" 2>"$tmp/stderr"
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || fail "[$display_env] exit code $rc"
  nothing_started "no display [$display_env]"
  [ "$(cat "$tmp/stdout")" = "Fatal Error: MFC initialization failed" ] || fail "[$display_env] output: $(cat "$tmp/stdout")"
  # Wayland desktops get native windows: the platform plugin is installed
  # (here it only finds no compositor).
  if [ "$display_env" = QT_QPA_PLATFORM=wayland ] && grep -q 'Could not find the Qt platform plugin' "$tmp/stderr"; then
    fail "no Qt Wayland platform plugin: $(cat "$tmp/stderr")"
  fi
done

echo "case: no supported camera under Xvfb -> a real box titled \"error\"; OK ends the launcher"
start_xvfb "$tmp" 800x600x24 || fail "no Xvfb"
display=$DISPLAY
open_output
"${clean_env[@]}" DISPLAY="$display" QUOR_SYSFS_ROOT="$tmp/sys-other" "$medium/QuorSetup" >"$out" &
app_pid=$!
window=$(DISPLAY=$display timeout 60 xdotool search --sync --name '^error$' | head -n1) || fail "no window titled error"
kill -0 "$app_pid" 2>/dev/null || fail "launcher ended while its box was up"
[ ! -e "$log" ] || fail "programs started while the box was up"
DISPLAY=$display xdotool windowfocus --sync "$window" key Return
app_ended "OK in the box"
nothing_started "box under Xvfb"

echo "case: installer files without the execute bit -> one box naming each, exit code 0"
chmod -x "$medium/pro/BrelReg" "$medium/pro/pro"
rm -f "$boxes"
run_offscreen "$tmp/sys-camera"
expected=$(printf 'error\tThese setup programs could not be started:\n%s\n%s\tOK' "$medium/pro/BrelReg" "$medium/pro/pro")
[ "$(cat "$boxes")" = "$expected" ] || fail "box: $(cat "$boxes")"
nothing_started "not executable"

echo "PASS"
