#!/usr/bin/env bash
# The Debian package unpacked into a scratch root, run under Xvfb by a user
# who may not write there, with a fresh home: --help, --version and a wrong
# option answer without a display; the window shows the live virtual camera;
# display size 320x240 chosen in the settings sheet is in
# ~/.config/QuorCamera/Config.xml after closing and shapes the view at the
# next start; nothing under the root's usr/ changed.
# Usage: package_e2e.sh <scratch root> (run by scripts/ci-package.sh, with
# QUOR_TEST_TMP, QUOR_SOURCE_DIR and QUOR_BUILD_DIR set as for ctest)
set -euo pipefail

root=$(realpath "${1:?scratch root}")
source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
cmd=$root/usr/bin/quorcamera
[ -x "$cmd" ] || fail "no $cmd"
[ ! -w "$root/usr/lib/quorcamera" ] || fail "the program folder is writable by $(id -un); run this as another user"

echo "case: --version and --help print and exit, an unknown option says so"
"$cmd" --version >"$tmp/out" 2>&1 || fail "--version: exit code $?"
grep -qx 'QuorCamera [0-9][0-9.]*' "$tmp/out" || fail "--version printed: $(cat "$tmp/out")"
"$cmd" --help >"$tmp/out" 2>&1 || fail "--help: exit code $?"
grep -q '^Usage: quorcamera' "$tmp/out" || fail "--help printed: $(cat "$tmp/out")"
rc=0
"$cmd" --no-such-option >"$tmp/out" 2>&1 || rc=$?
[ "$rc" -eq 2 ] && grep -q "unknown option '--no-such-option'" "$tmp/out" || fail "unknown option: exit $rc, $(cat "$tmp/out")"

find "$root/usr" -printf '%y %m %s %T@ %p\n' | sort >"$tmp/usr-before"
e2e_display 1600x1200x24
# XDG_CONFIG_HOME unset: the settings go to ~/.config.
config=$tmp/home/.config/QuorCamera/Config.xml
start_pkg() {
  "${SESSION_ENV[@]}" env -u XDG_CONFIG_HOME LANG=C "$cmd" --virtual-devices >"$tmp/app.log" 2>&1 &
  app_pid=$!
  wid=$(find_window 60 '^BrelCamera$') || fail "no window BrelCamera"
}
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "${WIDTH}x$HEIGHT"
}

echo "case: the first start shows the live virtual camera, its settings in ~/.config/QuorCamera"
start_pkg
wait_for "no live picture" preview_shown
wait_for "no $config" test -s "$config"
grep -q '<DisplaySize>4</DisplaySize>' "$config" || fail "the first start's settings: $(cat "$config")"
eval "$(xdotool getwindowgeometry --shell "$wid")"
width0=$WIDTH height0=$HEIGHT

echo "case: display size 320x240 chosen in the settings sheet is kept after closing"
open_menu o || fail "Option drop-down"
xdotool key Return
sheet=$(find_window 60 '^Settings$') || fail "no sheet Settings"
wait_for "sheet has the keyboard" sh -c "[ \"\$(xdotool getwindowfocus)\" = $sheet ]"
# The sheet opens on the display-size list at 640x480, entry 4; two up is 320x240. Enter is OK.
xdotool key Up Up Return
wait_for "the sheet did not close" eval '! xdotool search --onlyvisible --name "^Settings\$" >/dev/null'
close_app "first run"
grep -q '<DisplaySize>2</DisplaySize>' "$config" || fail "Config.xml after closing: $(cat "$config")"

echo "case: the next start reads it back: the view is 320 x 240"
start_pkg
wait_for "no live picture at the second start" preview_shown
wait_for "the window is $(geometry), not the first start's ${width0}x$height0 less 320 x 240" \
  test "$(geometry)" = "$((width0 - 320))x$((height0 - 240))"
close_app "second run"
grep -q '<DisplaySize>2</DisplaySize>' "$config" || fail "Config.xml after the second run: $(cat "$config")"

echo "case: nothing under usr/ was written"
find "$root/usr" -printf '%y %m %s %T@ %p\n' | sort >"$tmp/usr-after"
diff "$tmp/usr-before" "$tmp/usr-after" || fail "usr/ changed"
echo "package_e2e: all cases passed"
