#!/usr/bin/env python3
"""Draws the default skin's images (PNG with alpha) from shapes.

The images are committed beside this script; run it again after changing a
shape: python3 skin/make_images.py skin/images
Edges are anti-aliased from signed distances, so no imaging library is
needed.
"""
import math
import struct
import sys
import zlib


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


class Canvas:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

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
        """Fills where sdf(x, y) < 0; `paint` may give a colour per pixel."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                d = sdf(x + 0.5, y + 0.5)
                cover = clamp(0.5 - d)
                if cover > 0:
                    self.blend(x, y, paint(x, y) if paint else color, cover)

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


def hero(path):
    w, h = 900, 320
    c = Canvas(w, h)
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
    c.save(path)


def logo(path):
    c = Canvas(24, 24)
    c.shape(rounded_rect(1, 1, 23, 23, 6), (255, 255, 255, 255))
    k = union(capsule(8, 6.5, 8, 17.5, 1.6), capsule(9, 12.5, 16, 6.5, 1.6),
              capsule(11, 10.5, 16.5, 17.5, 1.6))
    c.shape(k, (47, 107, 255, 255))
    c.save(path)


def glyph(path, sdf, color, size=16):
    c = Canvas(size, size)
    c.shape(sdf, color)
    c.save(path)


def checkbox(path, ticked):
    c = Canvas(16, 16)
    if ticked:
        c.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3.5), (47, 107, 255, 255))
        c.shape(union(capsule(4, 8.2, 6.8, 11, 1.1),
                      capsule(6.8, 11, 12, 5.2, 1.1)), (255, 255, 255, 255))
    else:
        c.shape(rounded_rect(0.5, 0.5, 15.5, 15.5, 3.5), (178, 186, 200, 255))
        c.shape(rounded_rect(1.5, 1.5, 14.5, 14.5, 2.5), (255, 255, 255, 255))
    c.save(path)


def done(path):
    c = Canvas(72, 72)
    c.shape(circle(36, 36, 35), (255, 255, 255, 255))
    c.shape(circle(36, 36, 30), (34, 197, 94, 255))
    c.shape(union(capsule(23, 37, 32, 46, 3.2), capsule(32, 46, 50, 27, 3.2)),
            (255, 255, 255, 255))
    c.save(path)


def notice(path, color):
    c = Canvas(40, 40)
    c.shape(circle(20, 20, 19), color)
    c.shape(capsule(20, 10, 20, 23, 2.4), (255, 255, 255, 255))
    c.shape(circle(20, 29.5, 2.6), (255, 255, 255, 255))
    c.save(path)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "images"
    hero(f"{out}/hero.png")
    logo(f"{out}/logo.png")
    white = (255, 255, 255, 255)
    grey = (120, 128, 140, 255)
    glyph(f"{out}/close.png", union(capsule(4, 4, 12, 12, 0.75),
                                    capsule(12, 4, 4, 12, 0.75)), white)
    glyph(f"{out}/min.png", capsule(3.5, 8.5, 12.5, 8.5, 0.75), white)
    glyph(f"{out}/close_dark.png", union(capsule(4, 4, 12, 12, 0.75),
                                         capsule(12, 4, 4, 12, 0.75)), grey)
    glyph(f"{out}/chevron_down.png", union(capsule(4, 6, 8, 10, 0.8),
                                           capsule(8, 10, 12, 6, 0.8)),
          (47, 107, 255, 255), 16)
    glyph(f"{out}/folder.png", union(rounded_rect(2, 4, 8, 8, 1),
                                     rounded_rect(2, 6, 14, 13, 1.5)),
          (110, 120, 135, 255))
    checkbox(f"{out}/check_off.png", False)
    checkbox(f"{out}/check_on.png", True)
    done(f"{out}/done.png")
    notice(f"{out}/warning.png", (250, 140, 22, 255))
    notice(f"{out}/error.png", (239, 68, 68, 255))


if __name__ == "__main__":
    main()
