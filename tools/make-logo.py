#!/usr/bin/env python3
"""Draws the plug-in's logo and writes it as a Windows icon.

The icon holds one 64x64 image in 256 colours (8 bits per pixel, a palette and
an AND mask for the transparent corners). The picture: a disc in a deep
blue-green gradient carrying a small field of motion vectors that turn around
its centre, like the overlay the filter draws, with a vane-like arrow across it.

Usage: make-logo.py [OUTPUT.ico]   (default: src/ui/torvane-logo.ico)
Only the standard library; the same bytes on every run.
"""
import math
import struct
import sys
from pathlib import Path

SIZE = 64
SUPER = 4  # samples per pixel along each axis


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def seg_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    wx, wy = px - ax, py - ay
    length2 = vx * vx + vy * vy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, (wx * vx + wy * vy) / length2))
    dx, dy = px - (ax + t * vx), py - (ay + t * vy)
    return math.hypot(dx, dy)


def build_shapes():
    """Line segments (with widths and colours) drawn over the disc."""
    c = SIZE / 2
    vectors = []
    for gy in range(4):
        for gx in range(4):
            ox, oy = 8 + gx * 16, 8 + gy * 16
            rx, ry = ox - c, oy - c
            r = math.hypot(rx, ry)
            if r > 26:
                continue
            # tangential motion, longer away from the centre
            k = 0.28
            vectors.append((ox, oy, ox - ry * k, oy + rx * k))
    return vectors


def sample(x, y, vectors):
    """Colour and coverage of one point of the picture."""
    c = SIZE / 2
    r = math.hypot(x - c, y - c)
    if r > 30.5:
        return None
    # disc: radial gradient, darker at the rim, with a thin light ring
    t = min(1.0, r / 30.5)
    colour = lerp((38, 150, 168), (10, 46, 78), t ** 1.4)
    if 28.6 < r <= 30.5:
        colour = (214, 236, 240)
    # the vane: a bold arrow from lower left to upper right
    ax, ay, bx, by = 15.0, 49.0, 47.0, 17.0
    if seg_distance(x, y, ax, ay, bx, by) < 2.6:
        colour = (247, 148, 29)
    # its head: a triangle at (bx, by)
    ux, uy = (bx - ax), (by - ay)
    n = math.hypot(ux, uy)
    ux, uy = ux / n, uy / n
    px, py = x - bx, y - by
    along = -(px * ux + py * uy)  # distance back from the tip
    across = abs(px * -uy + py * ux)
    if 0 <= along <= 12 and across <= along * 0.62:
        colour = (247, 148, 29)
    # tail feathers
    for off in (3.0, 8.0):
        fx, fy = ax + ux * off, ay + uy * off
        if seg_distance(x, y, fx, fy, fx - 7 * uy - 3 * ux, fy + 7 * ux - 3 * uy) < 1.3:
            colour = (247, 148, 29)
        if seg_distance(x, y, fx, fy, fx + 7 * uy - 3 * ux, fy - 7 * ux - 3 * uy) < 1.3:
            colour = (247, 148, 29)
    # motion vectors: one-pixel light lines with a dot at each block centre
    for ox, oy, ex, ey in vectors:
        if seg_distance(x, y, ox, oy, ex, ey) < 0.75:
            colour = (255, 250, 205)
        if math.hypot(x - ox, y - oy) < 1.5:
            colour = (255, 255, 255)
    return colour


def build_palette(colours):
    """256 entries for the picture's colours: k-means from the most frequent ones."""
    counts = {}
    for rgb in colours:
        counts[rgb] = counts.get(rgb, 0) + 1
    distinct = sorted(counts, key=lambda c: (-counts[c], c))
    centres = [tuple(float(v) for v in c) for c in distinct[:256]]
    if len(distinct) > 256:
        for _ in range(8):
            sums = [[0.0, 0.0, 0.0, 0] for _ in centres]
            for c in distinct:
                k = min(range(len(centres)),
                        key=lambda i: sum((a - b) ** 2 for a, b in zip(centres[i], c)))
                n = counts[c]
                s = sums[k]
                s[0] += c[0] * n
                s[1] += c[1] * n
                s[2] += c[2] * n
                s[3] += n
            centres = [(s[0] / s[3], s[1] / s[3], s[2] / s[3]) if s[3] else c
                       for s, c in zip(sums, centres)]
    pal = [tuple(int(v + 0.5) for v in c) for c in centres]
    pal += [(0, 0, 0)] * (256 - len(pal))
    return pal


def render():
    vectors = build_shapes()
    colours = [[None] * SIZE for _ in range(SIZE)]
    for py in range(SIZE):
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    col = sample(px + (sx + 0.5) / SUPER, py + (sy + 0.5) / SUPER, vectors)
                    if col is None:
                        continue
                    hits += 1
                    for k in range(3):
                        acc[k] += col[k]
            if hits * 2 >= SUPER * SUPER:
                colours[py][px] = tuple(int(a / hits + 0.5) for a in acc)
    pal = build_palette([c for row in colours for c in row if c is not None])
    cache = {}

    def nearest(rgb):
        if rgb not in cache:
            cache[rgb] = min(range(256), key=lambda i: sum((a - b) ** 2 for a, b in zip(pal[i], rgb)))
        return cache[rgb]

    indices = [[nearest(c) if c is not None else 0 for c in row] for row in colours]
    opaque = [[c is not None for c in row] for row in colours]
    return pal, indices, opaque


def icon_bytes(pal, indices, opaque):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(range(SIZE)):  # bottom-up rows
        xor += bytes(indices[row])
        bits = 0
        row_mask = bytearray()
        for x in range(SIZE):
            bits = (bits << 1) | (0 if opaque[row][x] else 1)
            if x % 8 == 7:
                row_mask.append(bits)
                bits = 0
        mask += row_mask  # 8 bytes: already a multiple of 4
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask),
                         0, 0, 256, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal)
    image = header + colours + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else \
        Path(__file__).resolve().parent.parent / "src" / "ui" / "torvane-logo.ico"
    pal, indices, opaque = render()
    out.write_bytes(icon_bytes(pal, indices, opaque))
    print(f"wrote {out}")


if __name__ == "__main__":
    main()
