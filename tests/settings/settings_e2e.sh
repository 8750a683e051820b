#!/usr/bin/env bash
# End-to-end run of the real QuorCamera with the virtual camera under Xvfb,
# driven by the menu and the keyboard: the vertical flip check box flips the
# live picture at once and Cancel flips it back; the brightness trackbar
# brightens the live picture; display size 320x240 and OK shrink the view to
# 320 x 240 and Config.xml changes in DisplaySize alone.
# Usage: settings_e2e.sh <QuorCamera>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"

printf 'camera\n' >"$tmp/devices.txt"
# A stored album folder, so that OK writes back exactly what was read.
mkdir -p "$tmp/album"
printf '<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Setting>\r\n' >"$prog/Config.xml"
for e in "DisplaySize>4" "PhotoSize>4" "FoldPath>$tmp/album/" "ReversalV>0" "ReversalH>0" "CharFormat>" \
  "TextContent>" "PhotoFrame>" "MosaicWidth>0" "Frequency>0" "ZoomOut>0" "Language>" "VideoDisplayName>" \
  "AudioDisplayName>"; do
  printf '  <%s</%s>\r\n' "$e" "${e%%>*}" >>"$prog/Config.xml"
done
printf '</Setting>\r\n' >>"$prog/Config.xml"
cp "$prog/Config.xml" "$tmp/config-before.xml"

# Wide enough that the sheet, moved to the screen's corner once open (it
# opens centred over the main window), never covers the picture.
e2e_display 1600x1200x24
start_app QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices

shot() { import -window "$wid" "$tmp/$1.png"; }
# Mean difference between neighbouring rows of a band of the window: the
# colour bars are the same from row to row, the noise field below is not.
# Bands (window rows): 40-110 lies in the bars of a 640 x 480 view, 410-480
# in the noise field; a vertical flip swaps them.
roughness() {
  convert "$tmp/$1.png" -crop "640x70+0+$2" +repage \( +clone -roll +0+1 \) -compose difference -composite \
    -crop 640x68+0+1 +repage -colorspace Gray -format '%[fx:mean]' info:
}
brightness() { convert "$tmp/$1.png" -crop 640x70+0+40 +repage -colorspace Gray -format '%[fx:mean]' info:; }
upright() {
  shot "$1"
  awk -v t="$(roughness "$1" 40)" -v b="$(roughness "$1" 410)" 'BEGIN{exit !(t < 0.01 && b > 0.03)}'
}
flipped() {
  shot "$1"
  awk -v t="$(roughness "$1" 40)" -v b="$(roughness "$1" 410)" 'BEGIN{exit !(t > 0.03 && b < 0.01)}'
}
size_is() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  [ "$WIDTH" -eq "$1" ] && [ "$HEIGHT" -eq "$2" ]
}
# Option (Alt+O), its first item: Settings. Keys then go to the sheet, its
# first control focused (the display-size list).
open_settings() {
  open_menu o || fail "Option drop-down"
  xdotool key Return
  sheet=$(find_window 60 '^Settings$') || fail "no sheet Settings"
  xdotool windowmove "$sheet" 0 0
  wait_for "sheet has the keyboard" sh -c "[ \"\$(xdotool getwindowfocus)\" = $sheet ]"
}
sheet_closed() { ! xdotool search --onlyvisible --name '^Settings$' >/dev/null; }

wait_for "the preview shows the bars upright" upright start
eval "$(xdotool getwindowgeometry --shell "$wid")"
width0=$WIDTH height0=$HEIGHT

echo "case: the vertical flip check box flips the live picture at once, Cancel flips it back"
open_settings
# Display size, photo size, horizontal flip, vertical flip.
xdotool key Tab Tab Tab space
wait_for "the picture did not flip" flipped flip
xdotool key Escape
wait_for "the sheet did not close" sheet_closed
wait_for "Cancel did not flip the picture back" upright unflip

echo "case: the brightness trackbar brightens the live picture"
before=$(brightness unflip)
open_settings
# The second tab; its first control is the brightness trackbar.
xdotool key ctrl+Tab End
brighter() { shot bright && awk -v a="$before" -v b="$(brightness bright)" 'BEGIN{exit !(b > a + 0.1)}'; }
wait_for "brightness $before did not rise" brighter
xdotool key Escape
wait_for "the sheet did not close" sheet_closed
cmp -s "$prog/Config.xml" "$tmp/config-before.xml" || fail "Cancel wrote Config.xml"

echo "case: display size 320x240 and OK resize the view to 320 x 240 and store DisplaySize 2 alone"
open_settings
# 640x480 is entry 4; two up is entry 2, 320x240. Enter is OK.
xdotool key Up Up Return
wait_for "the view is not 320 x 240 (window ${width0}x${height0})" size_is $((width0 - 320)) $((height0 - 240))
wait_for "the sheet did not close" sheet_closed
sed 's|<DisplaySize>4</DisplaySize>|<DisplaySize>2</DisplaySize>|' "$tmp/config-before.xml" >"$tmp/config-expected.xml"
wait_for "Config.xml is not the old file with DisplaySize 2: $(diff "$tmp/config-expected.xml" "$prog/Config.xml" || true)" \
  cmp -s "$prog/Config.xml" "$tmp/config-expected.xml"

close_app "close"
echo "settings_e2e: all cases passed"
