#!/usr/bin/env python3
"""Draws the product icon and writes it as korvel.ico.

One 64x64 image, 32 bits per pixel, stored the classic way inside the ICO
file: a 40-byte BITMAPINFOHEADER, the colour rows bottom-up (BGRA) and the
1-bit AND mask (16936 bytes in all), so the resource compiler turns it into
an RT_ICON of that size. The picture is a rounded square with a diagonal
blue-to-violet gradient, a soft top highlight and a white "K".

Usage: make_icon.py [OUTPUT.ico] [--preview PREVIEW.png]
Only the Python standard library is needed.
"""

import math
import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4  # supersampling per axis, for smooth edges

TOP_LEFT = (0x2F, 0x8C, 0xE6)      # clear blue
BOTTOM_RIGHT = (0x5B, 0x2E, 0xC9)  # violet
GLYPH = (0xFF, 0xFF, 0xFF)


def rounded_square_coverage(x, y):
    """1 inside the rounded square (2..62, corner radius 13), else 0."""
    lo, hi, r = 2.0, 62.0, 13.0
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    if x < lo or x > hi or y < lo or y > hi:
        return 0.0
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def glyph_coverage(x, y):
    """1 inside the letter K, else 0."""
    top, bottom = 15.0, 49.0
    if y < top or y > bottom:
        return 0.0
    if 19.0 <= x <= 27.5:  # the stem
        return 1.0
    # The two arms meet the stem a little above its middle.
    if segment_distance(x, y, 25.0, 33.5, 45.5, 15.0) <= 4.6:
        return 1.0
    if segment_distance(x, y, 30.0, 29.0, 46.5, 49.0) <= 4.6:
        return 1.0
    return 0.0


def shade(x, y):
    """Background colour at (x, y): the gradient and the highlight."""
    t = (x + y) / (2.0 * SIZE)
    colour = [a + (b - a) * t for a, b in zip(TOP_LEFT, BOTTOM_RIGHT)]
    # A soft light band across the upper part.
    light = max(0.0, 1.0 - y / 30.0) * 0.22
    return [c + (255 - c) * light for c in colour]


def pixel(px, py):
    """Premultiplication-free BGRA of one pixel, supersampled."""
    acc_colour = [0.0, 0.0, 0.0]
    acc_alpha = 0.0
    n = SAMPLES * SAMPLES
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            a = rounded_square_coverage(x, y)
            if a == 0.0:
                continue
            # A faint shadow of the glyph, one pixel down and right.
            base = shade(x, y)
            if glyph_coverage(x - 1.2, y - 1.4):
                base = [c * 0.78 for c in base]
            colour = GLYPH if glyph_coverage(x, y) else base
            acc_colour = [s + c * a for s, c in zip(acc_colour, colour)]
            acc_alpha += a
    if acc_alpha == 0.0:
        return (0, 0, 0, 0)
    r, g, b = (round(c / acc_alpha) for c in acc_colour)
    alpha = round(255 * acc_alpha / n)
    return (b, g, r, alpha)


def draw():
    """Rows top-down, each SIZE (b, g, r, a) tuples."""
    return [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]


def ico_bytes(rows):
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, 2 * SIZE, 1, 32, 0,
                         SIZE * SIZE * 4 + SIZE * SIZE // 8, 0, 0, 0, 0)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        bits = 0
        row_mask = bytearray()
        for x, (b, g, r, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            bits = (bits << 1) | (1 if a == 0 else 0)
            if x % 8 == 7:
                row_mask.append(bits)
                bits = 0
        mask += row_mask  # 8 bytes a row: already a multiple of 4
    image = header + bytes(xor) + bytes(mask)
    assert len(image) == 16936, len(image)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 0, 0, 1, 32, len(image),
                        6 + 16)
    return directory + entry + image


def png_bytes(rows, scale):
    """A PNG of the icon on a light grey checkerboard, scaled up."""
    raw = bytearray()
    for y in range(SIZE * scale):
        raw.append(0)
        for x in range(SIZE * scale):
            b, g, r, a = rows[y // scale][x // scale]
            check = 0xEE if ((x // 8 + y // 8) % 2) else 0xD8
            mix = lambda c: round((c * a + check * (255 - a)) / 255)
            raw += bytes((mix(r), mix(g), mix(b)))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack('>IIBBBBB', SIZE * scale, SIZE * scale, 8, 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def main(argv):
    output = 'korvel.ico'
    preview = None
    args = list(argv)
    while args:
        arg = args.pop(0)
        if arg == '--preview' and args:
            preview = args.pop(0)
        else:
            output = arg
    rows = draw()
    with open(output, 'wb') as f:
        f.write(ico_bytes(rows))
    if preview:
        with open(preview, 'wb') as f:
            f.write(png_bytes(rows, 4))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
