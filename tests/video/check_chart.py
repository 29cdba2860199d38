#!/usr/bin/env python3
"""Runs torvane-me --plot and checks the chart.

- A small raw clip: well-formed SVG, a title naming the input, the log's two
  series with one point per frame and the PSNR panel's two with one per frame
  but the first (which has no prediction), labelled axes with ticks; a frame
  repeated exactly (PSNR inf) is drawn on the PSNR axis' top line, labelled inf.
- 100,000 frames of noise: the file stays small (each series a band of at most
  two points per pixel column), and each column's band spans exactly the least
  and greatest value of the frames in it, as the statistics file holds them.
- A damaged FFV1 file: the frame the warning names lies in a shaded stretch
  drawn behind both panels, with its legend entry.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
PLOT_LEFT, PLOT_WIDTH = 90.0, 780  # the plot's frame, as the chart draws it


def groups_of(root):
    return {g.get("id"): g for g in root.iter(SVG + "g")}


def points_of(group):
    line = group.find(SVG + "polyline")
    return [tuple(map(float, p.split(","))) for p in line.get("points").split()]


def axis_scale(axis):
    """The value -> y mapping of an axis, from its two outermost numeric tick labels."""
    ticks = []
    for t in axis.iter(SVG + "text"):
        if t.get("transform") is None and re.fullmatch(r"-?[0-9.]+", t.text or ""):
            ticks.append((float(t.text), float(t.get("y")) - 4))
    (v0, y0), (v1, y1) = min(ticks), max(ticks)
    return lambda v: y0 + (v - v0) * (y1 - y0) / (v1 - v0)


def run(tool, args, cwd):
    r = subprocess.run([tool, "-q", "-y"] + args, cwd=cwd, capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return r.stderr


def check_short(tool, d):
    frames, w, h = 7, 48, 32
    rng = random.Random(5)
    base = bytes(rng.randrange(256) if i % 4 != 3 else 0 for i in range(w * h * 4 * 2))
    with open(os.path.join(d, "clip & <co>.bgra"), "wb") as f:
        for n in (0, 1, 2, 3, 3, 4, 5):  # the texture slides by one pixel a frame; frame 4 repeats 3
            f.write(base[n * 4 : n * 4 + w * h * 4])
    run(tool, ["--raw", f"{w}x{h}", "--plot", "chart.svg", "clip & <co>.bgra"], d)
    root = ET.parse(os.path.join(d, "chart.svg")).getroot()  # raises on malformed XML
    assert root.tag == SVG + "svg", root.tag
    title = root.find(SVG + "title").text
    assert "clip & <co>.bgra" in title, title
    groups = groups_of(root)
    for series, count in (("average-error", frames), ("average-length", frames),
                          ("psnr-prediction", frames - 1), ("psnr-previous", frames - 1)):
        g = groups.get(series)
        assert g is not None, f"series {series} missing"
        points = points_of(g)
        assert len(points) == count, (series, len(points))
        xs = [p[0] for p in points]
        assert xs == sorted(xs), "x must grow with the frame number"
        axis = groups.get(series + "-axis") or groups.get("psnr-prediction-axis")
        assert axis is not None, f"axis of {series} missing"
        labels = [t.text for t in axis.iter(SVG + "text")]
        assert len(labels) >= 3, labels
    # Frame 0 has no prediction: the PSNR series start at frame 1's x.
    assert points_of(groups["psnr-prediction"])[0][0] == points_of(groups["average-error"])[1][0]
    # Frame 4 equals frame 3: both PSNRs are inf, drawn on the top line, which says so.
    axis = groups["psnr-prediction-axis"]
    labels = [t.text for t in axis.iter(SVG + "text")]
    assert "inf" in labels, labels
    top = float(axis.find(SVG + "line[@class='infinity']").get("y1"))
    for series in ("psnr-prediction", "psnr-previous"):
        ys = [p[1] for p in points_of(groups[series])]
        assert ys[3] == top and all(y > top for y in ys[:3] + ys[4:]), (series, ys, top)
    note = [t for t in root.iter(SVG + "text") if t.get("class") == "infinity"]
    assert len(note) == 1 and "identical frames" in note[0].text, note
    xaxis = groups["x-axis"]
    xlabels = [t.text for t in xaxis.iter(SVG + "text")]
    assert "0" in xlabels and any("frame" in (t or "") for t in xlabels), xlabels
    assert "shaded-legend" not in groups, "an intact input has no damaged stretch"


def check_long(tool, d):
    frames, size = 100_000, 16
    rng = random.Random(11)
    with open(os.path.join(d, "noise.bgra"), "wb") as f:
        f.write(rng.randbytes(frames * size * size * 4))
    run(tool, ["--threads", "1", "--raw", f"{size}x{size}", "--plot", "long.svg", "--stats",
               "long.csv", "--log", "long-log.csv", "noise.bgra"], d)
    chart = os.path.join(d, "long.svg")
    assert os.path.getsize(chart) < 400_000, os.path.getsize(chart)
    root = ET.parse(chart).getroot()
    groups = groups_of(root)
    with open(os.path.join(d, "long.csv")) as f:
        header = f.readline().strip().split(",")
        rows = [dict(zip(header, line.strip().split(","))) for line in f]
    assert len(rows) == frames
    lo, hi = 0, frames - 1
    for series, column in (("psnr-prediction", "psnr_y"), ("psnr-previous", "psnr_previous_y")):
        assert groups[series].find(SVG + "polyline") is None, "a long clip draws bands"
        band = groups[series].find(SVG + "path")
        coords = [tuple(map(float, p.split(",")))
                  for p in re.findall(r"-?[0-9.]+,-?[0-9.]+", band.get("d"))]
        assert len(coords) <= 2 * PLOT_WIDTH, len(coords)
        upper, lower = coords[: len(coords) // 2], coords[len(coords) // 2 :][::-1]
        assert [x for x, _ in upper] == [x for x, _ in lower]
        per_column = {}
        for row in rows[1:]:  # the first frame has no prediction
            k = min(PLOT_WIDTH - 1, (int(row["frame"]) - lo) * PLOT_WIDTH // (hi - lo))
            per_column.setdefault(k, []).append(float(row[column]))
        assert len(upper) == len(per_column), (len(upper), len(per_column))
        py = axis_scale(groups["psnr-prediction-axis"])
        for (x, top), (_, bottom) in zip(upper, lower):
            values = per_column[int(x - PLOT_LEFT - 0.5)]
            assert abs(top - py(max(values))) < 0.02, (series, x, top, py(max(values)))
            assert abs(bottom - py(min(values))) < 0.02, (series, x, bottom, py(min(values)))
    for series in ("average-error", "average-length"):
        band = groups[series].find(SVG + "path")
        assert band is not None and band.get("d").count(",") <= 2 * PLOT_WIDTH, series


def check_damaged(tool, d):
    if shutil.which("ffmpeg") is None:
        print("no ffmpeg: the damaged case is left out")
        return
    clip = os.path.join(d, "ffv1.mkv")
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=160x96:rate=25", "-frames:v", "30", "-c:v", "ffv1", "-level",
                    "3", "-slicecrc", "1", clip], check=True)
    data = bytearray(open(clip, "rb").read())
    for i in range(len(data) // 2, len(data) // 2 + 300):  # slices failing their checksums
        data[i] ^= 0x5A
    open(clip, "wb").write(data)
    said = run(tool, ["--threads", "2", "--plot", "d.svg", "--log", "d.csv", "ffv1.mkv"], d)
    damaged = int(re.search(r"is damaged after frame (\d+)", said).group(1)) + 1
    root = ET.parse(os.path.join(d, "d.svg")).getroot()
    groups = groups_of(root)
    # The frame's x, from the log's series (one point a frame, from frame 0).
    frame_x = points_of(groups["average-error"])[damaged][0]
    shaded = [g for g in root.iter(SVG + "g") if g.get("class") == "shaded"]
    assert len(shaded) == 2, "one shaded group behind each panel"
    for g in shaded:
        spans = [(float(r.get("x")), float(r.get("x")) + float(r.get("width")))
                 for r in g.iter(SVG + "rect")]
        assert any(x0 < frame_x < x1 for x0, x1 in spans), (spans, frame_x)
        assert all(x1 - x0 < 100 for x0, x1 in spans), spans  # the stretch, not the whole clip
    legend = groups["shaded-legend"]
    assert "damaged" in "".join(t.text for t in legend.iter(SVG + "text"))


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        check_short(tool, d)
        check_long(tool, d)
        check_damaged(tool, d)
    print("chart ok")


if __name__ == "__main__":
    main()
