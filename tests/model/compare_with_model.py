#!/usr/bin/python3
"""Runs torvane-me and the Python model on small clips in every picture and
arithmetic, with and without vectors, and compares frames, logs and vectors
CSVs byte for byte.

    compare_with_model.py TORVANE_ME WORKDIR
"""
import itertools
import os
import shutil
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def clip(w, h, frames, seed):
    """Smooth colour texture moving by a few pixels a frame, plus noise and a
    flat patch, so that vectors, ties, splits and clamping all occur."""
    rng = np.random.default_rng(seed)
    big = rng.integers(0, 256, size=(h + 40, w + 40, 3))
    for _ in range(2):  # smooth it a little
        big = (big + np.roll(big, 1, 0) + np.roll(big, 1, 1) + np.roll(big, (1, 1), (0, 1))) // 4
    out = []
    for n in range(frames):
        dy, dx = (n * 2) % 7, (n * 3) % 9
        f = big[dy:dy + h, dx:dx + w].copy()
        f = np.clip(f + rng.integers(-6, 7, size=f.shape), 0, 255)
        f[: h // 3, : w // 4] = 128  # a flat patch: every candidate ties there
        if n == frames - 1:
            f[h // 2:, w // 2:] = rng.integers(0, 256, size=f[h // 2:, w // 2:].shape)
        top = rng.integers(0, 256, size=(h, w)) << 24
        words = (f[..., 0] << 16) | (f[..., 1] << 8) | f[..., 2] | top
        out.append(words.astype("<u4").tobytes())
    return b"".join(out)


REAL_FOOTAGE = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"


def real_clip(path):
    """Three frames of people walking, a 160x96 crop of Debian's vtest.avi."""
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", REAL_FOOTAGE, "-vf",
                    "select=gte(n\\,100),crop=160:96:300:200", "-frames:v", "3",
                    "-pix_fmt", "bgr0", "-f", "rawvideo", path], check=True)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    every = list(itertools.product(["residual-after", "residual-before", "compensated", "source"],
                                   [False, True], [False, True]))
    clips = [(40, 24, 3, 1, every), (17, 9, 3, 2, every), (33, 35, 2, 3, every),
             (1, 1, 2, 4, every), (2, 5, 2, 5, every)]
    if os.path.exists(REAL_FOOTAGE) and shutil.which("ffmpeg"):
        clips.append((160, 96, 3, None, [("residual-after", False, True), ("compensated", True, False),
                                         ("residual-before", True, True), ("compensated", False, True)]))
    else:
        print("no real footage here (%s): synthetic clips only" % REAL_FOOTAGE)
    failures = 0
    runs = 0
    for w, h, frames, seed, combos in clips:
        src = os.path.join(work, "clip-%dx%d.bgra" % (w, h))
        if seed is None:
            real_clip(src)
        else:
            with open(src, "wb") as f:
                f.write(clip(w, h, frames, seed))
        for show, rgb, vectors in combos:
            opts = ["--raw", "%dx%d" % (w, h), "--show", show] + (["--rgb"] if rgb else []) + \
                   (["--vectors"] if vectors else [])
            outs = {}
            for who, cmd in (("tool", [tool, "-q", "-y"]), ("model", ["/usr/bin/python3", os.path.join(HERE, "torvane_model.py")])):
                d = os.path.join(work, who)
                os.makedirs(d, exist_ok=True)
                subprocess.run(cmd + opts + ["--log", "log.csv", "--vectors-csv", "v.csv", src, "out.bgra"],
                               cwd=d, check=True)
                outs[who] = [open(os.path.join(d, n), "rb").read() for n in ("out.bgra", "log.csv", "v.csv")]
            runs += 1
            for name, a, b in zip(("frames", "log", "vectors"), outs["tool"], outs["model"]):
                if a != b:
                    failures += 1
                    print("DIFFERENT %s: %dx%d %s" % (name, w, h, " ".join(opts)))
    print("%d passed, %d failed" % (runs * 3 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
