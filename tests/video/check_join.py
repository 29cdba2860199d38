#!/usr/bin/env python3
"""A real clip cut into four pieces (--chunk), run at once through GNU parallel,
joined (torvane-me join), and every joined output compared with one whole run
byte for byte: the log, the vectors CSV and JSON lines, the statistics, the
chart, the FFV1 .mkv and the raw frames; for H.264 the decoded frames (each
piece is coded on its own) and the whole run's timestamps. Then the pieces
join refuses, as a table: each with exit status 2, one line naming the piece,
and nothing written.

Usage: check_join.py TORVANE_ME"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

CLIP = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"
FRAMES = 120
# FFV1 codes groups of 12 frames, each from its first: a piece that starts
# inside one (at 5, 41 or 90) codes the group's frames before it too.
RANGES = ["0:5", "5:41", "41:90", "90:"]
FAILURES = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        FAILURES.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def decoded(path):
    """The frames' MD5s and the packets' presentation times."""
    md5 = run(["ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"]).stdout
    frames = [line.split(",")[-1].strip() for line in md5.splitlines() if not line.startswith("#")]
    pts = run(["ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0",
               path]).stdout.split()
    return frames, sorted(int(p) for p in pts)


def main():
    tool = os.path.abspath(sys.argv[1])
    if shutil.which("parallel") is None or not os.path.exists(CLIP):
        print("GNU parallel (Debian's parallel) or opencv-doc's vtest.avi is missing")
        return 77
    work = tempfile.mkdtemp(prefix="torvane-join-")
    os.chdir(work)
    base = [tool, "-y", "-q", "--threads", "3", "--frames", str(FRAMES), "--vectors"]
    texts = ["--log", "log.csv", "--vectors-csv", "vectors.csv", "--vectors-json",
             "vectors.jsonl", "--stats", "stats.csv", "--plot", "chart.svg"]

    # One whole run of each output.
    whole = [base + [a if not a.endswith((".csv", ".jsonl", ".svg")) else "whole-" + a
                     for a in texts] + [CLIP, "whole.mkv"],
             base + [CLIP, "whole.bgra"], base + [CLIP, "whole.mp4"]]
    for args in whole:
        r = run(args)
        check(r.returncode == 0, "whole run " + args[-1] + " " + r.stderr.strip())

    # The pieces through GNU parallel, four at once; {#} numbers them.
    piece = [a if not a.endswith((".csv", ".jsonl", ".svg")) else "p{#}-" + a for a in texts]
    jobs = [
        base + ["--chunk", "{}"] + piece + [CLIP, "p{#}.mkv"],
        base + ["--chunk", "{}", CLIP, "p{#}.bgra"],
        base + ["--chunk", "{}", CLIP, "p{#}.mp4"],
    ]
    for job in jobs:
        r = run(["parallel", "--halt", "now,fail=1", "-j", "4"] + job + [":::"] + RANGES)
        check(r.returncode == 0, "parallel " + job[-1] + " " + r.stderr.strip())

    def pieces(ext):
        # Out of order: join sorts them by their frames.
        return [f"p{k}.{ext}.piece" for k in (3, 1, 4, 2)]

    r = run([tool, "join", "-q", "--log", "log.csv", "--vectors-csv", "vectors.csv",
             "--vectors-json", "vectors.jsonl", "--stats", "stats.csv", "--plot", "chart.svg",
             "joined.mkv", "--from"] + pieces("mkv"))
    check(r.returncode == 0, "join of the .mkv pieces " + r.stderr.strip())
    for name in ["log.csv", "vectors.csv", "vectors.jsonl", "stats.csv", "chart.svg"]:
        check(same_file(name, "whole-" + name), name + " is the whole run's, byte for byte")
    check(same_file("joined.mkv", "whole.mkv"), "the FFV1 .mkv is the whole run's, byte for byte")

    r = run([tool, "join", "-q", "joined.bgra", "--from"] + pieces("bgra"))
    check(r.returncode == 0 and same_file("joined.bgra", "whole.bgra"),
          "the raw frames are the whole run's, byte for byte " + r.stderr.strip())

    r = run([tool, "join", "-q", "joined.mp4", "--from"] + pieces("mp4"))
    check(r.returncode == 0, "join of the .mp4 pieces " + r.stderr.strip())
    frames, pts = decoded("joined.mp4")
    parts = [decoded(f"p{k}.mp4")[0] for k in (1, 2, 3, 4)]
    check(frames == sum(parts, []) and len(frames) == FRAMES,
          "the H.264 .mp4 decodes to the pieces' frames, all 120")
    check(pts == decoded("whole.mp4")[1], "at the whole run's timestamps")

    # The refusals. Extra pieces for them: another input, other settings, an
    # overlap, one whose run did not finish, one whose log is cut short.
    extra = {
        "other.piece": [tool, "-y", "-q", "--demo", "--frames", "60", "--chunk", "5:41", "--log",
                        "other.csv", "--piece", "other.piece"],
        "settings.piece": base + ["--rgb", "--chunk", "5:41", "--log", "settings.csv", "--piece",
                                  "settings.piece", CLIP],
        "overlap.piece": base + ["--chunk", "30:48", "--log", "overlap.csv", "--piece",
                                 "overlap.piece", CLIP],
        "short.piece": base + ["--chunk", "5:41", "--log", "short.csv", "--piece", "short.piece",
                               CLIP],
    }
    for name, args in extra.items():
        r = run(args)
        check(r.returncode == 0, "piece " + name + " " + r.stderr.strip())
    with open("short.csv", "r+b") as f:
        f.truncate(os.path.getsize("short.csv") - 90)
    with open("p2.mkv.piece") as f:
        record = f.read()
    with open("running.piece", "w") as f:
        f.write(record.replace("status complete", "status running"))
    with open("cut.piece", "w") as f:
        f.write(record[: len(record) // 2])

    p1, p2, p3, p4 = (f"p{k}.mkv.piece" for k in (1, 2, 3, 4))
    table = [
        # pieces, the piece the line names, what it says
        ([p1, p3, p4], p3, "frames 5 to 40 are in no piece"),
        ([p2, p3, p4], p2, "frames 0 to 4 are in no piece"),
        ([p1, p2, p3], p3, "frames from 90 on are in no piece"),
        ([p1, p2, "overlap.piece", p3, p4], "overlap.piece", "overlaps"),
        ([p1, p2, p2, p3, p4], p2, "overlaps"),
        ([p1, "other.piece", p3, p4], "other.piece", "another input"),
        ([p1, "settings.piece", p3, p4], "settings.piece", "other settings"),
        ([p1, "running.piece", p3, p4], "running.piece", "did not finish"),
        ([p1, "cut.piece", p3, p4], "cut.piece", "cut short"),
        ([p1, "short.piece", p3, p4], "short.piece", "cut short or changed"),
        ([p1, "missing.piece", p3, p4], "missing.piece", "cannot be read"),
    ]
    for given, named, says in table:
        out = "refused.csv"
        r = run([tool, "join", "--log", out, "--from"] + given)
        line = r.stderr.strip()
        check(r.returncode == 2 and named in line and says in line and "\n" not in line
              and not os.path.exists(out),
              f"join {' '.join(given)}: {line}")
    if not FAILURES:
        shutil.rmtree(work)
    print(f"{len(FAILURES)} failed" if FAILURES else "all passed")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
