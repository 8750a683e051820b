#!/usr/bin/env python3
"""Prints the frame numbers the fake V4L2 camera painted into a recording's
pictures, one a line in file order (tests/support/fakev4l2/FakeV4l2.h: the
top 16 rows, 16 cells of W/16 pixels, most significant bit first). Exits 1
when the file does not decode to its end.
Usage: avi_frame_numbers.py <file.avi> <width> <height>"""
import os
import subprocess
import sys
import tempfile

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
stride = (width + 3) & ~3
with tempfile.TemporaryDirectory() as scratch:
    raw = os.path.join(scratch, "grey.raw")
    run = subprocess.run(
        ["gst-launch-1.0", "-q", "filesrc", f"location={path}", "!", "avidemux", "!", "avdec_msmpeg4v2", "!",
         "videoconvert", "!", "video/x-raw,format=GRAY8", "!", "filesink", f"location={raw}"],
        capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr, file=sys.stderr)
        sys.exit(1)
    data = open(raw, "rb").read()
frame = stride * height
cell = width // 16
for start in range(0, len(data) - frame + 1, frame):
    row = data[start + 8 * stride:start + 9 * stride]
    print(int("".join("1" if row[c * cell + cell // 2] > 128 else "0" for c in range(16)), 2))
