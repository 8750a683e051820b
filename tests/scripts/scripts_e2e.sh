#!/usr/bin/env bash
# The README's two commands: scripts/run.sh builds every program the install
# lays out (the target's inputs on a fresh configure of the sources), and
# scripts/screenshot.sh photographs the live virtual camera in a translated
# window with a drop-down opened by its position. Usage: scripts_e2e.sh
set -euo pipefail

source "${QUOR_SOURCE_DIR:?}/scripts/lib-e2e.sh"
# A picture whose pixels spread this much (0..1) shows the camera.
spread() { convert "$1" -format '%[fx:standard_deviation]' info:; }

echo "case: run.sh builds what the install needs, and one folder holds both programs"
target=$(sed -n 's/^cmake --build --preset default .*--target \([^ ]*\).*/\1/p' "$src/scripts/run.sh")
[ -n "$target" ] || fail "run.sh builds no named target"
cmake -S "$src" -B "$tmp/fresh" -G Ninja -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF >"$tmp/configure.log" ||
  fail "configure: $(cat "$tmp/configure.log")"
plan=$(ninja -C "$tmp/fresh" -t query "$target")
e2e_install
programs=$(find "$prog" -maxdepth 1 -type f -perm -u+x -printf '%f\n' | sort)
[ "$(echo "$programs" | tr '\n' ' ')" = "QuorCamera QuorSetup " ] || fail "program folder holds: $programs"
for exe in $programs; do
  grep -qx " *program/$exe" <<<"$plan" || fail "run.sh does not build $exe"
done

echo "case: screenshot.sh, German, drop-down 1 (Device): live picture, second menu open"
out=$(QUOR_NO_BUILD=1 QUOR_BUILD_DIR="$build" bash "$src/scripts/screenshot.sh" "$tmp/de.png" de_DE.UTF-8 1) ||
  fail "screenshot.sh failed"
echo "$out"
[ -s "$tmp/de.png" ] || fail "no picture written"
awk "BEGIN { exit !($(spread "$tmp/de.png") > 0.2) }" || fail "the picture shows no camera"
# The first drop-down opens at the window's left edge; the second to its right.
offset=$(sed -n 's/^screenshot: drop-down 1 at \(-\?[0-9]*\),.*/\1/p' <<<"$out")
[ "${offset:-0}" -gt 20 ] || fail "drop-down opened at x offset ${offset:-?}: not the second entry"

echo "PASS"
