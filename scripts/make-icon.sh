#!/usr/bin/env bash
# Renders the program icon's PNG (embedded as icon 128 and installed for the
# desktop) from its SVG source. Run after editing the SVG; commit both.
set -euo pipefail
cd "$(dirname "$0")/../src/resources/icons"
rsvg-convert -w 256 -h 256 QuorCamera.svg -o QuorCamera.png
