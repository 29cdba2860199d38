#!/usr/bin/env python3
"""Runs torvane-me --plot on a small raw clip and checks the chart: well-formed
SVG, a title naming the input, both series with one point per frame, and
labelled axes with ticks."""
import os
import random
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def main():
    tool = sys.argv[1]
    frames, w, h = 7, 48, 32
    with tempfile.TemporaryDirectory() as d:
        rng = random.Random(5)
        base = bytes(rng.randrange(256) if i % 4 != 3 else 0 for i in range(w * h * 4 * 2))
        with open(os.path.join(d, "clip & <co>.bgra"), "wb") as f:
            for n in range(frames):  # the texture slides by one pixel a frame
                f.write(base[n * 4 : n * 4 + w * h * 4])
        chart = os.path.join(d, "chart.svg")
        subprocess.run([tool, "-q", "--raw", f"{w}x{h}", "--plot", chart, "clip & <co>.bgra"],
                       cwd=d, check=True)
        root = ET.parse(chart).getroot()  # raises on malformed XML
        assert root.tag == SVG + "svg", root.tag
        title = root.find(SVG + "title").text
        assert "clip & <co>.bgra" in title, title
        groups = {g.get("id"): g for g in root.iter(SVG + "g")}
        for series in ("average-error", "average-length"):
            g = groups.get(series)
            assert g is not None, f"series {series} missing"
            line = g.find(SVG + "polyline")
            points = line.get("points").split()
            assert len(points) == frames, (series, len(points))
            xs = [float(p.split(",")[0]) for p in points]
            assert xs == sorted(xs), "x must grow with the frame number"
            axis = groups.get(series + "-axis")
            assert axis is not None, f"axis of {series} missing"
            labels = [t.text for t in axis.iter(SVG + "text")]
            assert len(labels) >= 3, labels
        xaxis = groups["x-axis"]
        xlabels = [t.text for t in xaxis.iter(SVG + "text")]
        assert "0" in xlabels and any("frame" in (t or "") for t in xlabels), xlabels
    print("chart ok")


if __name__ == "__main__":
    main()
