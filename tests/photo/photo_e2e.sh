#!/usr/bin/env bash
# End-to-end photos with the real QuorCamera and the virtual camera under
# Xvfb: Capture -> Take Photo (by the keyboard) at PhotoSize 0, 4 and 15
# (YUY2 camera), and at 4 from a 1280x720 MJPEG camera, puts
# one JPEG into the XDG pictures folder (FoldPath is empty), named by the
# local-time rule, decoding at the photo size, upright and in true colour,
# with the capture time and the camera's name in its Exif block; the desktop
# opener (a stand-in xdg-open first on PATH) is asked to open exactly that
# path; with the album folder deleted while it runs, the photo lands in the
# pictures folder and is opened there. Usage: photo_e2e.sh <QuorCamera>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
e2e_install "${1:?QuorCamera binary}"

# The opener records each request (one line an argument, then a mark) and opens nothing.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/xdg-open" <<OPENER
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a" >>"$tmp/opened.txt"; done
echo '--end--' >>"$tmp/opened.txt"
OPENER
chmod +x "$tmp/bin/xdg-open"

e2e_display 1024x768x24
pictures=$tmp/home/Pictures

# start <PhotoSize>: a Config.xml with that size, then the program; waits for its window.
start() {
  sed "s|<PhotoSize>4</PhotoSize>|<PhotoSize>$1</PhotoSize>|" "$src/src/resources/Config.xml" >"$prog/Config.xml"
  start_app PATH="$tmp/bin:$PATH" QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices
}

photos() { find "$pictures" -maxdepth 1 -type f -name '*.jpg' | sort; }
photo_saved() { [ -n "$(photos)" ]; }
opener_asked() { grep -q -- '--end--' "$tmp/opened.txt" 2>/dev/null; }

# Capture (Alt+C), one Down past the greyed Stop Capture to Take Photo, Return.
# A key press lost on a loaded machine is tried again; a photo arriving late
# still ends the wait, and the count below shows a double take.
take_photo() {
  for attempt in 1 2 3; do
    open_menu c || continue
    xdotool key --delay 150 Down Return
    wait_until 30 photo_saved && return 0
  done
  fail "no photo appeared in $pictures"
}

for case in "0 160 120 yuy2" "4 640 480 yuy2" "15 5160 3870 yuy2" "4 640 480 1280x720 mjpg"; do
  read -r size width height camera <<<"$case"
  echo "case: PhotoSize $size, camera $camera -> one ${width}x${height} photo, opened by its path"
  rm -rf "$pictures" "$tmp/opened.txt"
  printf 'camera %s\nmicrophone\n' "$camera" >"$tmp/devices.txt"
  start "$size"
  wait_for "the preview never showed a picture" preview_shown
  take_photo
  # The opener is asked right after the file is in place.
  wait_until 30 opener_asked || true
  mapfile -t files < <(photos)
  [ "${#files[@]}" -eq 1 ] || fail "PhotoSize $size: ${#files[@]} photos: ${files[*]}"
  photo=${files[0]}
  name=$(basename "$photo")
  [[ $name =~ ^([0-9]{4})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]{2})_([0-9]|[1-9][0-9]{1,2})\.jpg$ ]] \
    || fail "PhotoSize $size: name $name"
  stamp="${BASH_REMATCH[1]}:${BASH_REMATCH[2]}:${BASH_REMATCH[3]} ${BASH_REMATCH[4]}:${BASH_REMATCH[5]}:${BASH_REMATCH[6]}"
  ms=$(printf '%03d' "$((10#${BASH_REMATCH[7]}))")
  [ -z "$(find "$pictures" -maxdepth 1 -name '*.tmp*')" ] || fail "PhotoSize $size: a temporary file is left"
  [ "$(identify -format '%m %w %h' "$photo")" = "JPEG $width $height" ] \
    || fail "PhotoSize $size: $(identify "$photo")"
  python3 "$here/photo_bars.py" "$photo" || fail "PhotoSize $size: not upright in true colour"
  exif=$(identify -format '%[EXIF:DateTimeOriginal]|%[EXIF:SubSecTimeOriginal]|%[EXIF:Model]' "$photo")
  [ "$exif" = "$stamp|$ms|Quor Virtual Camera" ] || fail "PhotoSize $size: Exif '$exif', name $name"
  printf '%s\n--end--\n' "$photo" | cmp -s - "$tmp/opened.txt" || fail "PhotoSize $size: opener got $(cat "$tmp/opened.txt")"
  close_app "PhotoSize $size"
done

echo "case: the album folder deleted while the program runs -> the photo in the pictures folder, opened there"
rm -rf "$pictures" "$tmp/opened.txt"
album=$tmp/album
mkdir -p "$album"
printf 'camera\nmicrophone\n' >"$tmp/devices.txt"
sed "s|<FoldPath></FoldPath>|<FoldPath>$album</FoldPath>|" "$src/src/resources/Config.xml" >"$prog/Config.xml"
start_app PATH="$tmp/bin:$PATH" QUOR_VIRTUAL_DEVICES_FILE="$tmp/devices.txt" --virtual-devices
wait_for "the preview never showed a picture" preview_shown
[ -z "$(photos)" ] || fail "deleted album: the pictures folder already holds $(photos)"
rm -rf "$album"
take_photo
wait_until 30 opener_asked || true
mapfile -t files < <(photos)
[ "${#files[@]}" -eq 1 ] || fail "deleted album: ${#files[@]} photos: ${files[*]}"
[ ! -e "$album" ] || fail "deleted album: the album folder came back"
[ "$(identify -format '%m %w %h' "${files[0]}")" = "JPEG 640 480" ] || fail "deleted album: $(identify "${files[0]}")"
printf '%s\n--end--\n' "${files[0]}" | cmp -s - "$tmp/opened.txt" || fail "deleted album: opener got $(cat "$tmp/opened.txt")"
close_app "deleted album"

echo "photo_e2e: all cases passed"
