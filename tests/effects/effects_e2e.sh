#!/usr/bin/env bash
# End-to-end run of the real QuorCamera with the virtual camera under Xvfb:
# a caption and a frame stored in Config.xml appear at start; a frame and a
# caption chosen in the effects sheet (keyboard only) appear in the live
# picture at once, are written to Config.xml by OK, appear at the next start
# and are in the photo taken from the grabbed frame; a recording with the
# horizontal flip, a frame and a caption carries them as the preview shows them.
# Usage: effects_e2e.sh <QuorCamera>
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"
[ -f "$prog/Effects/Classic.bmp" ] && [ -f "$prog/Effects/Filmstrip.bmp" ] || fail "install lacks the shipped frames"
printf 'camera\n' >"$tmp/devices.txt"
# The desktop opener records the photo it is asked to open and opens nothing.
mkdir -p "$tmp/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s/opened.txt"\n' "$tmp" >"$tmp/bin/xdg-open"
chmod +x "$tmp/bin/xdg-open"

e2e_display 1024x768x24

# The caption colour: RGB(20, 240, 160), which the test picture never shows.
caption_rgb='rgb(20,240,160)'
# config <frame> <caption> [flip]: a Config.xml with a bold 40-pixel caption
# format in that colour; flip 1 mirrors the picture.
config() {
  python3 - "$1" "$2" "${3:-0}" "$prog/Config.xml" <<'PY'
import base64, struct, sys
frame, text, flip, path = sys.argv[1:]
face = 'DejaVu Sans'.encode('utf-16-le').ljust(64, b'\0')
cf = struct.pack('<IIIiiIBB', 92, 0xF800003F, 1, 600, 0, 0x00A0F014, 1, 0) + face + b'\0\0'
assert len(cf) == 92
rows = ['DisplaySize>4', 'PhotoSize>4', 'FoldPath>', 'ReversalV>0', 'ReversalH>' + flip,
        'CharFormat>' + base64.b64encode(cf).decode(), 'TextContent>' + text, 'PhotoFrame>' + frame,
        'MosaicWidth>0', 'Frequency>0', 'ZoomOut>0', 'Language>', 'VideoDisplayName>', 'AudioDisplayName>']
body = ''.join('  <%s</%s>\r\n' % (r, r.split('>')[0]) for r in rows)
open(path, 'w', newline='').write('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<Setting>\r\n' + body + '</Setting>\r\n')
PY
}

start() {
  start_app PATH="$tmp/bin:$PATH" QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices
  shown "the live picture" picture_shown
}

# shown <what> <check...>: waits until the check holds; a failure says what the check last saw.
shown() {
  local what=$1
  shift
  wait_until 60 "$@" || fail "$what did not appear ($("$@" -v 2>&1 || true))"
}

# The view below the menu bar (640 x 480 from y 19 of the window), or the photo taken.
still=
view() {
  if [ -n "$still" ]; then
    convert "$still" "$tmp/view.png"
  else
    import -window "$wid" -crop 640x480+0+19 +repage "$tmp/view.png" 2>/dev/null
  fi
}
value() { convert "$tmp/view.png" "$@" info:; }

picture_shown() {
  view
  local s
  s=$(value -colorspace Gray -format '%[fx:standard_deviation]')
  [ "${1:-}" = -v ] && echo "grey spread $s"
  awk -v s="$s" 'BEGIN{exit !(s > 0.05)}'
}
# Caption pixels near the bottom of the picture.
caption_pixels() { value -crop 600x220+20+260 +repage -fuzz "${fuzz:-6}%" -fill black +opaque "$caption_rgb" -fill white -opaque "$caption_rgb" -format '%[fx:int(mean*w*h)]'; }
caption_shown() {
  view
  local n
  n=$(caption_pixels)
  [ "${1:-}" = -v ] && echo "$n caption pixels"
  [ "$n" -gt 150 ]
}
no_caption() { view; [ "$(caption_pixels)" -eq 0 ]; }
# Filmstrip: the top rows are the dark film band (the test picture has bright bars there).
film_shown() {
  view
  local m
  m=$(value -crop 600x6+20+1 +repage -colorspace Gray -format '%[fx:mean]')
  [ "${1:-}" = -v ] && echo "top band brightness $m"
  awk -v m="$m" 'BEGIN{exit !(m < 0.12)}'
}
# The test picture's colour bars along a row of the upper part, named by the
# nearest of the seven; runs narrower than a few pixels are bar edges
# (blended by chroma subsampling). "normal": grey, yellow, cyan ... left to
# right (the bars scroll, so the order is cyclic); "mirrored" the reverse.
bar_order() {
  convert "$tmp/view.png" -crop 560x1+40+80 +repage -depth 8 rgb:- | python3 -c '
import sys
d = sys.stdin.buffer.read()
bars = [(191, 191, 191), (191, 191, 0), (0, 191, 191), (0, 191, 0), (191, 0, 191), (191, 0, 0), (0, 0, 191)]
runs = []
for i in range(0, len(d) - 2, 3):
    k = min(range(7), key=lambda c: sum((d[i + j] - bars[c][j]) ** 2 for j in range(3)))
    if runs and runs[-1][0] == k: runs[-1][1] += 1
    else: runs.append([k, 1])
seq = []
for k, n in runs:
    if n >= 6 and (not seq or seq[-1] != k): seq.append(k)
fwd = sum(b == (a + 1) % 7 for a, b in zip(seq, seq[1:]))
back = sum(b == (a - 1) % 7 for a, b in zip(seq, seq[1:]))
print("normal" if fwd >= 3 and back == 0 else "mirrored" if back >= 3 and fwd == 0 else "unclear %s" % seq)'
}
bars_in_order() {
  view
  local order
  order=$(bar_order)
  [ "${2:-}" = -v ] && echo "bars $order"
  [ "$order" = "$1" ]
}
# Classic: a gold border down the left edge (its lower part: the open sheet
# may cover the upper one); no bar of the moving test
# picture, nor two side by side, has its proportions of red, green and blue.
classic_shown() {
  view
  local rgb
  rgb=$(value -crop 14x150+6+310 +repage -format '%[fx:mean.r] %[fx:mean.g] %[fx:mean.b]')
  [ "${1:-}" = -v ] && echo "left edge red green blue $rgb"
  awk -v rgb="$rgb" 'BEGIN{split(rgb, c, " "); r = c[1]; g = c[2]; b = c[3];
    exit !(r > 0.45 && g > 0.6 * r && g < 0.92 * r && b < 0.5 * r)}'
}

echo "case: a caption and a frame stored in Config.xml appear at start"
config Filmstrip QUOR
start
shown "the stored frame" film_shown
shown "the stored caption" caption_shown
shown "the bars in their order" bars_in_order normal
close_app "stored effects"

echo "case: a frame and a caption chosen in the effects sheet appear at once and are stored on OK"
config "" ""
start
no_caption || fail "a caption shows before one is chosen"
classic_shown && fail "a frame shows before one is chosen"
# Option > Effects (a key press lost on a loaded machine is tried again);
# in the sheet the frame list has the focus.
sheet=
for attempt in 1 2 3; do
  open_menu o || continue
  xdotool key --delay 100 Down Return
  sheet=$(timeout 20 xdotool search --sync --onlyvisible --name '^Effects$' | head -n1) && break
done
[ -n "$sheet" ] || fail "no effects sheet"
xdotool windowfocus --sync "$sheet"
xdotool key --delay 150 Down              # the first frame, "Classic": shown at once
shown "the chosen frame" classic_shown
no_caption || fail "a caption shows before OK"
xdotool key --delay 150 Tab Tab           # over the mosaic trackbar into the caption box
xdotool type --delay 40 "QUOR"
xdotool key --delay 150 Tab Return        # Return is the sheet's OK
shown "the caption typed" caption_shown
sheet_closed() { ! xdotool search --onlyvisible --name '^Effects$' >/dev/null 2>&1; }
wait_until 60 sheet_closed || fail "OK did not close the effects sheet"
grep -q '<PhotoFrame>Classic</PhotoFrame>' "$prog/Config.xml" || fail "Config.xml lacks the frame: $(cat "$prog/Config.xml")"
grep -q '<TextContent>QUOR</TextContent>' "$prog/Config.xml" || fail "Config.xml lacks the caption: $(cat "$prog/Config.xml")"
close_app "chosen effects"

echo "case: the effects chosen before appear at the next start and in a photo"
start
shown "the stored frame" classic_shown
shown "the stored caption" caption_shown
# Capture > Take Photo (the first item, Stop Capture, is greyed), tried again when a key is lost.
photo_opened() { [ -s "$tmp/opened.txt" ]; }
for attempt in 1 2 3; do
  open_menu c || continue
  xdotool key --delay 150 Down Return
  wait_until 20 photo_opened && break
done
photo=$(head -n1 "$tmp/opened.txt" 2>/dev/null) || true
[ -f "$photo" ] || fail "no photo was saved and opened"
[ "$(identify -format '%w %h' "$photo")" = "640 480" ] || fail "photo size: $(identify "$photo")"
still=$photo
fuzz=12  # JPEG colours
classic_shown || fail "the frame is not in the photo ($(classic_shown -v))"
caption_shown || fail "the caption is not in the photo ($(caption_shown -v))"
still=
close_app "restart"

echo "case: a recording with the horizontal flip, a frame and a caption carries them as the preview shows them"
config Classic QUOR 1
start
shown "the stored frame" classic_shown
shown "the stored caption" caption_shown
shown "the mirrored bars" bars_in_order mirrored
menu c 0  # Start Capture: the first item enabled while previewing
save_as "$tmp/effects.avi"
wait_for "no frames recorded" frames_in "$tmp/effects.avi" 45
# The preview keeps the effects while recording.
view
[ "$(bar_order)" = mirrored ] || fail "the preview lost the mirror while recording (bars $(bar_order))"
caption_shown || fail "the preview lost the caption while recording ($(caption_shown -v))"
classic_shown || fail "the preview lost the frame while recording ($(classic_shown -v))"
cp "$tmp/view.png" "$tmp/preview-recording.png"
menu c 0  # Stop Capture: the first item enabled while recording
wait_for "the recording was not finished" playable "$tmp/effects.avi"
# Frame 30 of the file, decoded.
mkdir -p "$tmp/decoded"
gst-launch-1.0 -q filesrc location="$tmp/effects.avi" ! avidemux ! avdec_msmpeg4v2 ! videoconvert \
  ! video/x-raw,format=RGB ! pngenc ! multifilesink location="$tmp/decoded/%03d.png" >/dev/null 2>&1 \
  || fail "the recording does not decode"
still="$tmp/decoded/030.png"
[ -f "$still" ] || fail "the recording holds fewer than 31 frames: $(ls "$tmp/decoded" | wc -l)"
[ "$(identify -format '%w %h' "$still")" = "640 480" ] || fail "recorded frame size: $(identify "$still")"
fuzz=12  # the encoder's colours
view
[ "$(bar_order)" = mirrored ] || fail "the recording is not mirrored (bars $(bar_order))"
caption_shown || fail "the caption is not in the recording ($(caption_shown -v))"
classic_shown || fail "the frame is not in the recording ($(classic_shown -v))"
# The frame's border and the caption's letters stand still over the moving
# picture: in the recorded frame they are where the preview shows them.
still=
diff=$(convert "$tmp/decoded/030.png" "$tmp/preview-recording.png" -crop 14x150+6+310 +repage -compose difference \
  -composite -colorspace Gray -format '%[fx:mean]' info:)
awk -v d="$diff" 'BEGIN{exit !(d < 0.08)}' || fail "the recorded frame's border differs from the preview's (mean difference $diff)"
letters() { convert "$1" -crop 600x220+20+260 +repage -fuzz 12% -fill black +opaque "$caption_rgb" -fill white -opaque "$caption_rgb" "$2"; }
letters "$tmp/decoded/030.png" "$tmp/letters-file.png"
letters "$tmp/preview-recording.png" "$tmp/letters-preview.png"
read -r both either < <(convert "$tmp/letters-file.png" "$tmp/letters-preview.png" \
  \( -clone 0,1 -compose multiply -composite -format '%[fx:int(mean*w*h)] ' -write info: +delete \) \
  -compose lighten -composite -format '%[fx:int(mean*w*h)]\n' info:)
echo "letters: $both of $either in both; border difference $diff"
awk -v b="$both" -v e="$either" 'BEGIN{exit !(e > 150 && b > 0.6 * e)}' \
  || fail "the recorded caption is not where the preview shows it ($both of $either letter pixels in both)"
close_app "recording with effects"

echo "effects_e2e: all cases passed"
