#!/usr/bin/env python3
"""Draws the default skin's images (PNG with alpha) from shapes.

The images are committed beside this script; run it again after changing a
shape: python3 skin/make_images.py skin/images
Each image comes in two forms: name.png at its layout size, drawn for
96 DPI, and name@2x.png with twice as many pixels each way, drawn for
192 DPI; the kit draws the nearer one at a window's scaling. Both are drawn
from the same shapes, in the layout's units, so the 2x form has sharp
edges of its own rather than scaled ones. Edges are anti-aliased from
signed distances, so no imaging library is needed.
"""
import math
import struct
import sys
import zlib


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


class Canvas:
    """An image of w x h layout units at `scale` pixels per unit.

    Shapes and paint functions take layout units; a pixel's centre is at
    ((x + 0.5) / scale, (y + 0.5) / scale), and its paint at the unit
    coordinate of its corner at scale 1, its own centre shifted by half a
    unit's pixel otherwise.
    """

    def __init__(self, w, h, scale=1, fill=(0, 0, 0, 0)):
        self.scale = scale
        self.w, self.h = w * scale, h * scale
        self.px = [list(fill) for _ in range(self.w * self.h)]

    def blend(self, x, y, rgba, cover):
        a = rgba[3] / 255.0 * cover
        if a <= 0:
            return
        p = self.px[y * self.w + x]
        da = p[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        for i in range(3):
            p[i] = (rgba[i] * a + p[i] * da * (1 - a)) / oa
        p[3] = oa * 255.0

    def shape(self, sdf, color, box=None, paint=None):
        """Fills where sdf(x, y) < 0; `paint` may give a colour per pixel.

        `box` (layout units) bounds the pixels looked at.
        """
        s = self.scale
        x0, y0, x1, y1 = box or (0, 0, self.w / s, self.h / s)
        for y in range(max(0, int(y0 * s)), min(self.h, int(math.ceil(y1 * s)))):
            for x in range(max(0, int(x0 * s)),
                           min(self.w, int(math.ceil(x1 * s)))):
                # The distance in pixels: one unit is `s` of them.
                d = sdf((x + 0.5) / s, (y + 0.5) / s) * s
                cover = clamp(0.5 - d)
                if cover > 0:
                    colour = (paint((x + 0.5) / s - 0.5, (y + 0.5) / s - 0.5)
                              if paint else color)
                    self.blend(x, y, colour, cover)

    def save(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                raw.extend(int(round(clamp(c / 255.0) * 255)) for c in p)

        def chunk(kind, data):
            body = kind + data
            return (struct.pack(">I", len(data)) + body +
                    struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h,
                                               8, 6, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def rounded_rect(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hw, hh = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hw, abs(y - cy) - hh
        return (math.hypot(max(qx, 0), max(qy, 0)) +
                min(max(qx, qy), 0) - r)
    return sdf


def capsule(ax, ay, bx, by, r):
    def sdf(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = clamp((px * vx + py * vy) / (vx * vx + vy * vy))
        return math.hypot(px - vx * t, py - vy * t) - r
    return sdf


def union(*sdfs):
    return lambda x, y: min(s(x, y) for s in sdfs)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(4))


def hero(scale):
    w, h = 900, 320
    c = Canvas(w, h, scale)
    top_left, bottom_right = (36, 92, 255, 255), (124, 58, 237, 255)
    accent = (20, 184, 230, 255)

    def background(x, y):
        t = clamp((x / w) * 0.7 + (y / h) * 0.3)
        base = mix(top_left, bottom_right, t)
        glow = clamp(1 - math.hypot(x - 760, y - 40) / 420) ** 2 * 0.45
        return mix(base, accent, glow)

    c.shape(lambda x, y: -1, None, paint=background)
    # Soft light circles and rings.
    for cx, cy, r, a in ((120, 300, 190, 22), (700, 330, 150, 18),
                         (840, 60, 110, 16), (430, -40, 120, 12)):
        c.shape(circle(cx, cy, r), (255, 255, 255, a),
                (cx - r - 2, cy - r - 2, cx + r + 2, cy + r + 2))
    for cx, cy, r, wd, a in ((690, 160, 128, 2, 60), (690, 160, 96, 1.5, 40),
                             (690, 160, 160, 1, 30)):
        c.shape(ring(cx, cy, r, wd), (255, 255, 255, a),
                (cx - r - 3, cy - r - 3, cx + r + 3, cy + r + 3))
    # Small sparkles.
    for cx, cy, r in ((560, 70, 3), (610, 250, 2), (800, 230, 2.5),
                      (505, 200, 2), (860, 150, 1.8)):
        c.shape(circle(cx, cy, r), (255, 255, 255, 200),
                (cx - r - 2, cy - r - 2, cx + r + 2, cy + r + 2))
    # The product emblem: a rounded tile with a soft shadow and a "K".
    x0, y0, size = 630, 100, 120
    for i in range(10, 0, -1):
        c.shape(rounded_rect(x0 - i + 4, y0 - i + 12, x0 + size + i + 4,
                             y0 + size + i + 12, 30 + i),
                (20, 20, 60, 5), (x0 - 20, y0 - 10, x0 + size + 30,
                                  y0 + size + 40))

    def tile(x, y):
        t = clamp(((x - x0) + (y - y0)) / (2 * size))
        return mix((255, 255, 255, 255), (226, 232, 255, 255), t)

    c.shape(rounded_rect(x0, y0, x0 + size, y0 + size, 30), None,
            (x0 - 2, y0 - 2, x0 + size + 2, y0 + size + 2), paint=tile)

    def letter(x, y):
        t = clamp((y - y0 - 28) / 64)
        return mix((47, 107, 255, 255), (124, 58, 237, 255), t)

    k = union(capsule(x0 + 40, y0 + 30, x0 + 40, y0 + 90, 8),
              capsule(x0 + 44, y0 + 64, x0 + 82, y0 + 30, 8),
              capsule(x0 + 56, y0 + 54, x0 + 84, y0 + 90, 8))
    c.shape(k, None, (x0 + 20, y0 + 15, x0 + 100, y0 + 105), paint=letter)
    return c


def logo(scale):
    c = Canvas(24, 24, scale)
    c.shape(rounded_rect(1, 1, 23, 23, 6), (255, 255, 255, 255))
    k = union(capsule(8, 6.5, 8, 17.5, 1.6), capsule(9, 12.5, 16, 6.5, 1.6),
              capsule(11, 10.5, 16.5, 17.5, 1.6))
    c.shape(k, (47, 107, 255, 255))
    return c


def glyph(scale, sdf, color, size=16):
    c = Canvas(size, size, scale)
    c.shape(sdf, color)
    return c


def checkbox(scale, ticked):
    c = Canvas(16, 16, scale)
    if ticked:
        c.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3.5), (47, 107, 255, 255))
        c.shape(union(capsule(4, 8.2, 6.8, 11, 1.1),
                      capsule(6.8, 11, 12, 5.2, 1.1)), (255, 255, 255, 255))
    else:
        c.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3.5), (178, 186, 200, 255))
        c.shape(rounded_rect(1.5, 1.5, 14.5, 14.5, 2.5), (255, 255, 255, 255))
    return c


def done(scale):
    c = Canvas(72, 72, scale)
    c.shape(circle(36, 36, 35), (255, 255, 255, 255))
    c.shape(circle(36, 36, 30), (34, 197, 94, 255))
    c.shape(union(capsule(23, 37, 32, 46, 3.2), capsule(32, 46, 50, 27, 3.2)),
            (255, 255, 255, 255))
    return c


def notice(scale, color):
    c = Canvas(40, 40, scale)
    c.shape(circle(20, 20, 19), color)
    c.shape(capsule(20, 10, 20, 23, 2.4), (255, 255, 255, 255))
    c.shape(circle(20, 29.5, 2.6), (255, 255, 255, 255))
    return c


WHITE = (255, 255, 255, 255)
GREY = (120, 128, 140, 255)
CROSS = union(capsule(4, 4, 12, 12, 0.75), capsule(12, 4, 4, 12, 0.75))

# Every image of the skin: its file name and how it is drawn at a scale.
IMAGES = {
    "hero": hero,
    "logo": logo,
    "close": lambda s: glyph(s, CROSS, WHITE),
    "min": lambda s: glyph(s, capsule(3.5, 8.5, 12.5, 8.5, 0.75), WHITE),
    "close_dark": lambda s: glyph(s, CROSS, GREY),
    "chevron_down": lambda s: glyph(
        s, union(capsule(4, 6, 8, 10, 0.8), capsule(8, 10, 12, 6, 0.8)),
        (47, 107, 255, 255), 16),
    "folder": lambda s: glyph(
        s, union(rounded_rect(2, 4, 8, 8, 1), rounded_rect(2, 6, 14, 13, 1.5)),
        (110, 120, 135, 255)),
    "check_off": lambda s: checkbox(s, False),
    "check_on": lambda s: checkbox(s, True),
    "done": done,
    "warning": lambda s: notice(s, (250, 140, 22, 255)),
    "error": lambda s: notice(s, (239, 68, 68, 255)),
}

# The forms of each image: the file name's suffix and the scale.
FORMS = (("", 1), ("@2x", 2))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "images"
    for name, draw in IMAGES.items():
        for suffix, scale in FORMS:
            draw(scale).save(f"{out}/{name}{suffix}.png")


if __name__ == "__main__":
    main()
