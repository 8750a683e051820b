#!/usr/bin/env python3
"""Draws the photo frames shipped in data/Effects/: 32-bit bitmaps whose
fourth byte is the opacity (0 shows the video, 255 covers it).

Usage: make-frames.py [folder]          writes the frames (default data/Effects)
       make-frames.py --check [folder]  exits 1 when a file differs from the drawing
"""
import math
import os
import struct
import sys

W, H = 320, 240  # the program scales a frame to the video size


def bmp(pixels):
    """pixels[y][x] = (r, g, b, a), row 0 at the top; stored bottom row first."""
    body = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(body), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 32, 0, len(body), 3780, 3780, 0, 0)
    return header + info + bytes(body)


def clamp(v):
    return max(0, min(255, int(round(v))))


def smooth(edge0, edge1, x):
    t = max(0.0, min(1.0, (x - edge0) / (edge1 - edge0)))
    return t * t * (3 - 2 * t)


def classic():
    """A gilded bevelled border with a soft inner shadow."""
    rows = []
    border = 18
    for y in range(H):
        row = []
        for x in range(W):
            d = min(x, y, W - 1 - x, H - 1 - y)  # distance to the outer edge
            if d < border:
                # bevel: light on the top-left half, dark on the bottom-right
                lit = 1.0 if (x + y) < (W - 1 - x) + (H - 1 - y) else 0.0
                ridge = 0.5 + 0.5 * math.cos((d / border) * math.pi * 2)
                shade = 0.55 + 0.25 * ridge + 0.2 * lit
                row.append((clamp(212 * shade), clamp(168 * shade), clamp(72 * shade), 255))
            else:
                # inner shadow fading into the picture
                a = 150 * (1 - smooth(border, border + 10, d))
                row.append((20, 14, 4, clamp(a)))
        rows.append(row)
    return rows


def filmstrip():
    """Black film bands at the top and bottom with see-through sprocket holes."""
    rows = []
    band = 30
    for y in range(H):
        row = []
        for x in range(W):
            in_band = y < band or y >= H - band
            if not in_band:
                row.append((0, 0, 0, 0))
                continue
            by = y if y < band else y - (H - band)
            hole = 9 <= by < 21 and (x % 24) in range(6, 18)
            if hole:
                row.append((0, 0, 0, 0))
            else:
                edge = by in (0, band - 1)
                row.append((40, 40, 40, 255) if edge else (12, 10, 10, 235))
        rows.append(row)
    return rows


def oval():
    """A deep blue vignette round an oval window, with a few stars."""
    rows = []
    stars = [(28, 26), (292, 30), (40, 210), (286, 212), (160, 14), (160, 228), (14, 120), (306, 120)]
    for y in range(H):
        row = []
        for x in range(W):
            nx = (x + 0.5 - W / 2) / (W * 0.46)
            ny = (y + 0.5 - H / 2) / (H * 0.44)
            r = math.hypot(nx, ny)
            a = 230 * smooth(0.86, 1.0, r)
            colour = (18, 30, clamp(90 + 60 * (1 - r)))
            for sx, sy in stars:
                s = abs(x - sx) + abs(y - sy)
                if s <= 5 and (x == sx or y == sy or s <= 2):
                    colour, a = (255, 236, 150), 255
            row.append((colour[0], colour[1], colour[2], clamp(a)))
        rows.append(row)
    return rows


FRAMES = {'Classic.bmp': classic, 'Filmstrip.bmp': filmstrip, 'Oval.bmp': oval}


def main(argv):
    check = '--check' in argv
    args = [a for a in argv if a != '--check']
    folder = args[0] if args else os.path.join(os.path.dirname(__file__), '..', 'data', 'Effects')
    os.makedirs(folder, exist_ok=True)
    bad = []
    for name, draw in FRAMES.items():
        data = bmp(draw())
        path = os.path.join(folder, name)
        if check:
            try:
                with open(path, 'rb') as f:
                    if f.read() != data:
                        bad.append(name)
            except OSError:
                bad.append(name)
        else:
            with open(path, 'wb') as f:
                f.write(data)
    if bad:
        print('differs from its drawing: ' + ', '.join(bad))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
