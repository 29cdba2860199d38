#!/usr/bin/python3
"""An executable model of the filter, written separately from the C++ code.

It reads raw frames, runs the whole per-frame pipeline in Python (numpy for the
exhaustive search only) and writes the output frames, the statistics log and
the vectors CSV, so the tests can compare the product against it byte for byte
on small clips.

    torvane_model.py --raw WxH [--show P] [--rgb] [--vectors] [--draw-nothing]
                     [--log FILE] [--vectors-csv FILE] INPUT [OUTPUT]
"""
import argparse
import math
import struct
import sys

import numpy as np

BORDER = 48
RANGE = 32


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def clamp8(v):
    return 0 if v < 0 else 255 if v > 255 else v


def channels(p):
    return (p >> 16) & 255, (p >> 8) & 255, p & 255


def pack(r, g, b):
    return (r << 16) | (g << 8) | b


def to_channel(x):
    return clamp8(int(x))


def half_pel_line(s, clamp):
    n = len(s)
    if n < 2:
        return list(s)
    r = list(s)
    if n == 2:
        r[0] = (s[0] + s[1]) >> 1
    else:
        r[0] = (s[0] + s[1]) >> 1
        for k in range(1, n - 2):
            r[k] = (5 * (s[k] + s[k + 1]) - s[k - 1] - s[k + 2]) >> 3
        r[n - 2] = (s[n - 2] + s[n - 1]) >> 1
    if clamp:
        r = [clamp8(v) for v in r[:-1]] + [r[-1]]
    return r


def half_pel_np(plane, axis, clamp):
    """The filter along axis 0 (vertical) or 1 (horizontal) of an int array."""
    s = np.asarray(plane, dtype=np.int64)
    if axis == 1:
        return half_pel_np(s.T, 0, clamp).T
    n = s.shape[0]
    out = s.copy()
    if n < 2:
        return out
    if n == 2:
        out[0] = (s[0] + s[1]) >> 1
    else:
        out[0] = (s[0] + s[1]) >> 1
        if n > 3:
            out[1:n - 2] = (5 * (s[1:n - 2] + s[2:n - 1]) - s[0:n - 3] - s[3:n]) >> 3
        out[n - 2] = (s[n - 2] + s[n - 1]) >> 1
    if clamp:
        out[:n - 1] = np.clip(out[:n - 1], 0, 255)
    return out


def half_pel_rgb(pixels, axis):
    """pixels: int64 array of 32-bit words; the last line keeps all 32 bits."""
    r = (pixels >> 16) & 255
    g = (pixels >> 8) & 255
    b = pixels & 255
    fr, fg, fb = (half_pel_np(c, axis, True) for c in (r, g, b))
    out = (fr << 16) | (fg << 8) | fb
    if axis == 0:
        out[-1, :] = pixels[-1, :]
    else:
        out[:, -1] = pixels[:, -1]
    return out


class Vector:
    def __init__(self):
        self.dx, self.dy, self.kind, self.error, self.split = 0, 0, 1, 2147483647, False
        self.sub = None


def convert(p):
    R, G, B = (float(c) for c in channels(p))
    y = int(((R * 0.299 + 0.5) + G * 0.587) + B * 0.114)
    u = int(((R * -0.147 + 0.5) + G * -0.289) + B * 0.436)
    v = int(((R * 0.615 + 0.5) + G * -0.515) + B * -0.1)
    return y, u, v


def padded_luma(luma, w, h):
    pw, ph = w + 2 * BORDER, h + 2 * BORDER
    out = np.zeros((ph, pw), dtype=np.int64)
    out[BORDER:BORDER + h, BORDER:BORDER + w] = luma
    out[BORDER:BORDER + h, :BORDER] = luma[:, :1]
    out[BORDER:BORDER + h, BORDER + w:] = luma[:, w - 1:w]
    out[:BORDER, :] = out[BORDER]
    out[BORDER + h:, :] = out[BORDER + h - 1]
    return out


def scan(cur, refs, top, left, size):
    block = cur[top:top + size, left:left + size]
    best = None
    for kind in range(4):
        win = refs[kind][top - RANGE:top + RANGE + size - 1, left - RANGE:left + RANGE + size - 1]
        views = np.lib.stride_tricks.sliding_window_view(win, (size, size))
        sads = np.abs(views - block).sum(axis=(2, 3))
        idx = int(np.argmin(sads))  # first minimum in (dy, dx) order
        s = int(sads.flat[idx])
        if best is None or s < best[3]:
            best = (idx % 64 - RANGE, idx // 64 - RANGE, kind, s)
    return best


def search(cur, refs, w, h, vectors, rows, cols):
    for i in range(rows):
        for j in range(cols):
            v = vectors[i][j]
            top, left = BORDER + 16 * i, BORDER + 16 * j
            v.dx, v.dy, v.kind, v.error = scan(cur, refs, top, left, 16)
            v.split = False
            if v.error > 1000:
                v.split = True
                if v.sub is None:
                    v.sub = [Vector() for _ in range(4)]
                total = 0
                for k in range(4):
                    s = v.sub[k]
                    s.dx, s.dy, s.kind, s.error = scan(cur, refs, top + 8 * (k >> 1), left + 8 * (k & 1), 8)
                    s.split = False
                    total += s.error
                if not (0.7 * float(v.error) >= float(total)):
                    v.split = False


def fixed(x, width):
    return "%*.2f" % (width, x)


def fitting(x, width):
    for d in (2, 1, 0):
        s = "%*.*f" % (width, d, x)
        if len(s) <= width:
            return s
    raise SystemExit("model: summary value too wide")


class Log:
    total_error = 0.0
    total_length = 0.0


def write_log(path, frame_count, vectors, source_frame):
    blocks = [v for row in vectors for v in row]
    if frame_count == 0:
        Log.total_error = Log.total_length = 0.0
        data = bytearray(66)
    else:
        with open(path, "rb") as f:
            data = bytearray(f.read())
    e = a = 0.0
    for v in blocks:
        for r in (v.sub if v.split else [v]):
            e += float(r.error)
            a += math.sqrt(float(r.dx * r.dx + r.dy * r.dy))
    q = 1.0 / len(blocks)
    ae, al = e * q, a * q
    line = "Frame #,%5d, average_error,%s, average_length,%s, absolute frame #,%5d\r\n" % (
        frame_count, fixed(ae, 11), fixed(al, 7), source_frame)
    data += line.encode()
    Log.total_error += ae
    Log.total_length += al
    p = 1.0 / (frame_count + 1)
    summary = "All frames:,   Average_Error,%s, Average_Length,%s\r\n" % (
        fitting(Log.total_error * p, 11), fitting(Log.total_length * p, 7))
    data[0:66] = summary.encode()
    with open(path, "wb") as f:
        f.write(data)


def brightness(p):
    R, G, B = (float(c) for c in channels(p))
    return int(((0.299 * R + 0.5) + 0.587 * G) + 0.114 * B)


def draw_line(out, w, h, x0, y0, x1, y1):
    ddx, ddy = x1 - x0, y1 - y0

    def put(x, y):
        if 0 <= x < w and 0 <= y < h:
            if x == x0 and y == y0:
                out[y][x] = 0xFF0000
            else:
                out[y][x] = 0x000000 if brightness(out[y][x]) >= 128 else 0xFFFFFF

    if ddx == 0 and ddy == 0:
        if 0 <= x0 < w and 0 <= y0 < h:
            out[y0][x0] = 0x00FF00
    elif abs(ddx) < abs(ddy):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            put(x0 + tdiv((y - y0) * ddx, ddy), y)
    else:
        for x in range(min(x0, x1), max(x0, x1) + 1):
            put(x, y0 + tdiv((x - x0) * ddy, ddx))


def yuv_to_rgb(y, u, v):
    return pack(to_channel(y + 1.14 * v), to_channel((y - 0.395 * u) - 0.581 * v),
                to_channel(y + 2.032 * u))


def run(args):
    w, h = (int(t) for t in args.raw.split("x"))
    frame_bytes = w * h * 4
    data = open(args.input, "rb").read()
    frames = [struct.unpack("<%dI" % (w * h), data[i:i + frame_bytes])
              for i in range(0, len(data) - frame_bytes + 1, frame_bytes)]
    rows, cols = (h + 15) >> 4, (w + 15) >> 4
    vectors = [[Vector() for _ in range(cols)] for _ in range(rows)]
    out_file = open(args.output, "wb") if args.output else None
    csv = open(args.vectors_csv, "w", newline="\n") if args.vectors_csv else None
    if csv:
        csv.write("frame,row,col,sub,dx,dy,kind,error,split\n")
    prev = None
    for n, src in enumerate(frames):
        yuv = [convert(p) for p in src]
        luma = np.array([t[0] for t in yuv], dtype=np.int64).reshape(h, w)
        U = np.array([t[1] for t in yuv], dtype=np.int64).reshape(h, w)
        V = np.array([t[2] for t in yuv], dtype=np.int64).reshape(h, w)
        rgb = np.array(src, dtype=np.int64).reshape(h, w)
        cur = padded_luma(luma, w, h)
        if prev is None:
            prev = (cur, U, V, rgb)
        pl, pu, pv, prgb = prev
        lv = half_pel_np(pl, 0, True)
        lh = half_pel_np(pl, 1, True)
        ld = half_pel_np(lv, 1, True)
        sets = {
            "luma": [pl, lv, lh, ld],
            "u": [pu, half_pel_np(pu, 0, False), half_pel_np(pu, 1, False),
                  half_pel_np(half_pel_np(pu, 0, False), 1, False)],
            "v": [pv, half_pel_np(pv, 0, False), half_pel_np(pv, 1, False),
                  half_pel_np(half_pel_np(pv, 0, False), 1, False)],
        }
        rv = half_pel_rgb(prgb, 0)
        sets["rgb"] = [prgb, rv, half_pel_rgb(prgb, 1), half_pel_rgb(rv, 1)]
        search(cur, sets["luma"], w, h, vectors, rows, cols)

        comp = {}
        for name in ("luma", "u", "v", "rgb"):
            comp[name] = np.zeros((h, w), dtype=np.int64)
        for k in range(h):
            for l in range(w):
                r = vectors[k >> 4][l >> 4]
                if r.split:
                    r = r.sub[2 * (1 if k % 16 >= 8 else 0) + (1 if l % 16 >= 8 else 0)]
                ky = min(max(k + r.dy, 0), h - 1)
                lx = min(max(l + r.dx, 0), w - 1)
                comp["luma"][k, l] = sets["luma"][r.kind][BORDER + ky, BORDER + lx]
                for name in ("u", "v", "rgb"):
                    comp[name][k, l] = sets[name][r.kind][ky, lx]

        out = [list(src[y * w:(y + 1) * w]) for y in range(h)]
        if not args.draw_nothing:
            mode = args.show
            if mode != "source":
                for y in range(h):
                    for x in range(w):
                        if args.rgb:
                            s = src[y * w + x]
                            if mode == "compensated":
                                out[y][x] = int(comp["rgb"][y, x]) & 0xFFFFFF
                                continue
                            ref = int(comp["rgb"][y, x] if mode == "residual-after" else prgb[y, x])
                            cs, rs = channels(s), channels(ref)
                            out[y][x] = pack(*(clamp8(3 * (a - b) + 128) for a, b in zip(cs, rs)))
                        elif mode == "compensated":
                            out[y][x] = yuv_to_rgb(float(comp["luma"][y, x]) + 0.5,
                                                   float(comp["u"][y, x]), float(comp["v"][y, x]))
                        else:
                            if mode == "residual-after":
                                ry, ru, rvv = comp["luma"][y, x], comp["u"][y, x], comp["v"][y, x]
                            else:
                                ry, ru, rvv = pl[BORDER + y, BORDER + x], pu[y, x], pv[y, x]
                            dY = 3 * (int(luma[y, x]) - int(ry))
                            dU = 3 * (int(U[y, x]) - int(ru))
                            dV = 3 * (int(V[y, x]) - int(rvv))
                            out[y][x] = yuv_to_rgb(float(dY) + 128.5, float(dU), float(dV))
            if args.vectors:
                for i in range(rows):
                    for j in range(cols):
                        v = vectors[i][j]
                        cx, cy = 16 * j + 8, 16 * i + 8
                        if not v.split:
                            draw_line(out, w, h, cx, cy, cx + v.dx, cy + v.dy)
                        else:
                            for k, (ox, oy) in enumerate(((-4, -4), (4, -4), (-4, 4), (4, 4))):
                                sx, sy = cx + ox, cy + oy
                                draw_line(out, w, h, sx, sy, sx + v.sub[k].dx, sy + v.sub[k].dy)
        if args.log:
            write_log(args.log, n, vectors, n)
        if csv:
            for i in range(rows):
                for j in range(cols):
                    v = vectors[i][j]
                    csv.write("%d,%d,%d,-1,%d,%d,%d,%d,%d\n" % (n, i, j, v.dx, v.dy, v.kind, v.error, int(v.split)))
                    if v.split:
                        for k in range(4):
                            s = v.sub[k]
                            csv.write("%d,%d,%d,%d,%d,%d,%d,%d,0\n" % (n, i, j, k, s.dx, s.dy, s.kind, s.error))
        if out_file:
            out_file.write(struct.pack("<%dI" % (w * h), *[p for row in out for p in row]))
        prev = (cur, U, V, rgb)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--raw", required=True)
    p.add_argument("--show", default="residual-after")
    p.add_argument("--rgb", action="store_true")
    p.add_argument("--vectors", action="store_true")
    p.add_argument("--draw-nothing", action="store_true")
    p.add_argument("--log")
    p.add_argument("--vectors-csv")
    p.add_argument("input")
    p.add_argument("output", nargs="?")
    run(p.parse_args())


if __name__ == "__main__":
    sys.exit(main())
