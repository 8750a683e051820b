#!/usr/bin/env python3
"""Says whether a photo of the virtual camera is upright and in true colour.

The camera shows moving SMPTE colour bars: along a row near the top the bars
run white, yellow, cyan, green, magenta, red, blue (cyclically, as they
scroll); the bottom band has none of yellow, cyan or green. A photo upside
down, mirrored or with red and blue swapped fails one of the two.
Usage: photo_bars.py <photo.jpg>; exit code 0 when upright.
"""
import subprocess
import sys

ORDER = "WYCGMRB"


def row(path, width, y):
    raw = subprocess.run(["convert", path, "-crop", f"{width}x1+0+{y}", "+repage", "-depth", "8", "rgb:-"],
                         check=True, capture_output=True).stdout
    return [raw[i:i + 3] for i in range(0, len(raw) - 2, 3)]


def colour(px):
    bits = tuple(1 if c > 128 else 0 if c < 64 else None for c in px)
    if None in bits:
        return "?"
    return {(1, 1, 1): "W", (1, 1, 0): "Y", (0, 1, 1): "C", (0, 1, 0): "G", (1, 0, 1): "M", (1, 0, 0): "R",
            (0, 0, 1): "B", (0, 0, 0): "K"}[bits]


def runs(pixels, min_run):
    """The colours of the runs at least min_run pixels long, neighbours merged."""
    out, last, n = [], None, 0
    for c in [colour(p) for p in pixels] + ["?"]:
        if c == last:
            n += 1
            continue
        if last not in (None, "?") and n >= min_run and (not out or out[-1] != last):
            out.append(last)
        last, n = c, 1
    return "".join(out)


def main():
    path = sys.argv[1]
    width, height = map(int, subprocess.run(["identify", "-format", "%w %h", path], check=True,
                                            capture_output=True, text=True).stdout.split())
    min_run = max(2, width // 40)
    top = runs(row(path, width, height // 20), min_run)
    bottom = runs(row(path, width, height - 1 - height // 20), min_run)
    # The scrolling cuts one bar at the edges: compare inside the doubled order.
    ok_top = len(top) >= 5 and top in ORDER + ORDER
    ok_bottom = not any(c in bottom for c in "YCG")
    print(f"top {top} bottom {bottom}")
    sys.exit(0 if ok_top and ok_bottom else 1)


main()
