#!/usr/bin/env python3
"""Draws the agent's icon and writes it as an .ico file.

    scripts/make-tray-icon.py src/tray/vantiro.ico

A rounded square in a teal-to-blue gradient with a white V, at 16, 32, 48,
64 (32-bit DIB images) and 256 pixels (PNG, as Windows expects at that size).
The output is committed; run this again only to change the artwork.
"""
import math
import struct
import sys
import zlib

SIZES = [16, 32, 48, 64, 256]
SAMPLES = 4  # per axis, for anti-aliasing


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def inside_rounded(x, y, r):
    # Unit square with corner radius r.
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(x, y):
    """Premultiplied-free RGBA in 0..1 at a point of the unit square (y down)."""
    if not inside_rounded(x, y, 0.22):
        return (0, 0, 0, 0)
    t = (x + y) / 2
    top, bottom = (0x12, 0xB0, 0x9A), (0x15, 0x57, 0xC0)
    bg = tuple((top[i] + (bottom[i] - top[i]) * t) / 255 for i in range(3))
    w = 0.085
    d = min(seg_dist(x, y, 0.25, 0.27, 0.5, 0.75), seg_dist(x, y, 0.75, 0.27, 0.5, 0.75))
    if d <= w:
        return (1, 1, 1, 1)
    # The reading dot of a gauge in the V's opening.
    if math.hypot(x - 0.5, y - 0.3) <= 0.075:
        return (1.0, 0.72, 0.2, 1)
    return bg + (1,)


def render(n):
    px = []
    for j in range(n):
        row = []
        for i in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    r, g, b, a = shade((i + (si + 0.5) / SAMPLES) / n, (j + (sj + 0.5) / SAMPLES) / n)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            k = SAMPLES * SAMPLES
            a = acc[3] / k
            if a > 0:
                rgb = [acc[c] / acc[3] for c in range(3)]
            else:
                rgb = [0, 0, 0]
            row.append(tuple(int(round(v * 255)) for v in rgb) + (int(round(a * 255)),))
        px.append(row)
    return px


def dib(n, px):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    for row in reversed(px):
        for r, g, b, a in row:
            body += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    body += bytes(mask_row * n)
    return header + bytes(body)


def png(n, px):
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in px)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main(out):
    images = []
    for n in SIZES:
        px = render(n)
        images.append((n, png(n, px) if n >= 256 else dib(n, px)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, img in images:
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    data += b"".join(img for _, img in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
