#!/usr/bin/env python3
"""Draws the application icon, icons/icon.png: a rounded square in a teal-to-blue gradient with
a cream leaf on it (a leaf in a vault), 512 x 512 RGBA with fully transparent corners.

Standard library only: shapes are signed-distance functions, edges are anti-aliased by their
pixel coverage, and the PNG is written with zlib. Run it after changing the artwork and commit
the image; the build only reads the PNG.

    python3 icons/draw_icon.py [output.png]
"""

import math
import pathlib
import struct
import sys
import zlib

SIZE = 512
MARGIN = 24  # transparent border around the square
RADIUS = 104  # corner radius of the square
TOP = (46, 170, 156)  # gradient at the top edge
BOTTOM = (27, 74, 122)  # gradient at the bottom edge
CREAM = (247, 241, 222)

# The leaf: the lens where two circles overlap, laid along the rising diagonal.
LEAF_RADIUS = 170.0
LEAF_OFFSET = 80.0  # distance of each circle's centre from the leaf's axis
LEAF_HALF_LENGTH = math.sqrt(LEAF_RADIUS**2 - LEAF_OFFSET**2)
VEIN_WIDTH = 7.0
STEM_WIDTH = 10.0


def coverage(distance):
    """Share of a pixel inside a shape, from the signed distance of its centre."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_square(x, y):
    half = SIZE / 2 - MARGIN
    qx = abs(x - SIZE / 2) - (half - RADIUS)
    qy = abs(y - SIZE / 2) - (half - RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - RADIUS


def segment(u, v, start, end, width):
    """Distance from (u, v) in leaf coordinates to a segment of the axis (v = 0)."""
    t = min(max(u, start), end)
    return math.hypot(u - t, v) - width / 2


def leaf_coordinates(x, y):
    # u runs along the leaf from its stem (bottom left) to its tip (top right); v across it.
    dx, dy = x - SIZE / 2 - 6, y - SIZE / 2 + 6
    s = math.sqrt(0.5)
    return (dx - dy) * s, (dx + dy) * s


def leaf_mask(x, y):
    u, v = leaf_coordinates(x, y)
    lens = max(math.hypot(u, v - LEAF_OFFSET), math.hypot(u, v + LEAF_OFFSET)) - LEAF_RADIUS
    vein = segment(u, v, -LEAF_HALF_LENGTH + 30, LEAF_HALF_LENGTH - 40, VEIN_WIDTH)
    stem = segment(u, v, -LEAF_HALF_LENGTH - 48, -LEAF_HALF_LENGTH + 20, STEM_WIDTH)
    blade = coverage(lens) * (1.0 - coverage(vein))
    return max(blade, coverage(stem))


def pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    alpha = coverage(rounded_square(cx, cy))
    if alpha == 0.0:
        return (0, 0, 0, 0)
    t = cy / SIZE
    background = [a + (b - a) * t for a, b in zip(TOP, BOTTOM)]
    m = leaf_mask(cx, cy)
    colour = [bg + (c - bg) * m for bg, c in zip(background, CREAM)]
    return tuple(round(c) for c in colour) + (round(alpha * 255),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent / "icon.png")
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row.extend(pixel(x, y))
        rows.append(row)
    out.write_bytes(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
