/*
 * Builds the report as one HTML string: a fixed template whose keys are swapped for escaped text,
 * generated markup and a JSON block. The per-frame numbers become parallel arrays in the JSON, and
 * each sample card carries its position in them, which is how the template's script ties charts,
 * cards and viewer together. The order of the view arrays is shared by the file names, the figures
 * in a card and the viewer's buttons. Nothing here writes to disk or keeps state between calls.
 * Substitution order matters, because the JSON may contain an @ while escaped HTML text cannot.
 */
#include "report_page.h"

#include <cmath>
#include <cstdio>

// These go into the picture file names and into the JSON, so they use a hyphen where the titles
// have a space. Renaming one changes the files that both reportPictureName and
// reportPicturePatterns refer to.
const char* const kReportViewNames[kReportViewCount] = {"source", "residual-after", "flow",
                                                        "error"};
// Must keep the order of kReportViewNames, since one view number indexes both. stripOf puts these
// into an attribute and into markup without escaping, so a title with a quote, an ampersand or an
// angle bracket would need htmlText there first.
const char* const kReportViewTitles[kReportViewCount] = {"source", "residual after", "flow",
                                                         "error"};

namespace {

// The page around its parts: @TITLE@, @SUMMARY@, @STRIP@ and @DATA@ are replaced.
const char* const kPage = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>torvane-me report: @TITLE@</title>
<style>
:root { --ink: #1d2330; --muted: #5b6475; --line: #d8dce4; --paper: #ffffff; --back: #f3f4f7;
        --pred: #1f5fbf; --prev: #9aa3b2; --sad: #c0392b; --len: #2e8b57; --low: #d35400; }
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.45 system-ui, -apple-system, "Segoe UI", sans-serif; color: var(--ink);
       background: var(--back); }
header { padding: 18px 24px 10px; }
h1 { font-size: 20px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 0 0 8px; }
main { padding: 0 24px 24px; display: grid; gap: 16px; }
section { background: var(--paper); border: 1px solid var(--line); border-radius: 6px; padding: 14px 16px; }
.summary { display: grid; grid-template-columns: repeat(auto-fill, minmax(260px, 1fr)); gap: 6px 20px; margin: 0; }
.summary div { display: flex; justify-content: space-between; gap: 8px; border-bottom: 1px dotted var(--line); }
.summary dt { color: var(--muted); }
.summary dd { margin: 0; font-variant-numeric: tabular-nums; text-align: right; }
.chart { position: relative; height: 190px; margin-top: 4px; }
.chart canvas { position: absolute; inset: 0; width: 100%; height: 100%; }
.chart .cursor { position: absolute; top: 8px; bottom: 26px; width: 1px; background: #0008; display: none; pointer-events: none; }
.legend { color: var(--muted); font-size: 13px; }
.legend span { display: inline-block; width: 18px; height: 3px; vertical-align: middle; margin: 0 4px 0 12px; }
#tip { position: fixed; z-index: 5; display: none; pointer-events: none; background: #1d2330ee; color: #fff;
       padding: 6px 9px; border-radius: 4px; font-size: 12px; font-variant-numeric: tabular-nums; white-space: pre; }
.strip { display: grid; grid-template-columns: repeat(auto-fill, minmax(330px, 1fr)); gap: 12px; }
.sample { border: 1px solid var(--line); border-radius: 5px; padding: 8px; background: #fafbfc; }
.sample.lowest { border-color: var(--low); }
.sample.flash { outline: 3px solid var(--pred); }
.sample h3 { font-size: 13px; margin: 0 0 6px; font-weight: 600; }
.sample h3 .tag { color: var(--low); font-weight: 600; margin-left: 6px; }
.views { display: grid; grid-template-columns: 1fr 1fr; gap: 4px; }
.views figure { margin: 0; }
.views img { width: 100%; display: block; cursor: zoom-in; image-rendering: auto; background: #888; }
.views figcaption { font-size: 11px; color: var(--muted); }
#viewer { position: fixed; inset: 0; z-index: 10; background: #0d1017f2; display: none; flex-direction: column;
          align-items: center; justify-content: center; color: #fff; }
#viewer.open { display: flex; }
#viewer img { max-width: 96vw; max-height: calc(100vh - 90px); }
#viewer .bar { margin: 8px; display: flex; gap: 8px; align-items: center; flex-wrap: wrap; justify-content: center; }
#viewer button { background: #2b3242; color: #fff; border: 1px solid #4a5468; border-radius: 4px; padding: 3px 10px; font: inherit; cursor: pointer; }
#viewer button.on { background: var(--pred); border-color: var(--pred); }
.hint { color: var(--muted); font-size: 12px; }
#viewer .hint { color: #aab; }
</style>
</head>
<body>
<header>
<h1>Motion estimation report: @TITLE@</h1>
<div class="hint">Hover over a chart for a frame's values; click it for the nearest sampled frame below. Click a picture for its full size; in the viewer the arrow keys step (left and right: frames, up and down: pictures), Escape closes.</div>
</header>
<main>
<section>
<h2>Summary</h2>
<dl class="summary">
@SUMMARY@</dl>
</section>
<section>
<h2>Prediction PSNR-@PLANE@ per frame (dB)</h2>
<div class="legend"><span style="background:var(--pred)"></span>motion-compensated prediction<span style="background:var(--prev)"></span>previous frame, no compensation</div>
<div class="chart" id="chart-psnr"></div>
</section>
<section>
<h2>Average error (SAD) per block</h2>
<div class="chart" id="chart-sad"></div>
</section>
<section>
<h2>Average vector length per block (pixels)</h2>
<div class="chart" id="chart-length"></div>
</section>
<section>
<h2>Sampled frames</h2>
<div class="hint">The frames with the lowest gain (marked) and frames evenly spaced over the run.</div>
<div class="strip" id="strip">
@STRIP@</div>
</section>
</main>
<div id="tip"></div>
<div id="viewer" role="dialog" aria-label="picture viewer">
<div class="bar"><button id="viewer-prev" title="previous frame (left arrow)">&larr;</button><span id="viewer-caption"></span><button id="viewer-next" title="next frame (right arrow)">&rarr;</button></div>
<img id="viewer-image" alt="">
<div class="bar" id="viewer-views"></div>
<div class="hint">left and right: frames &middot; up and down: pictures &middot; Escape: close</div>
</div>
<script type="application/json" id="report-data">@DATA@</script>
<script>
"use strict";
(function () {
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const n = data.frame.length;
  const css = getComputedStyle(document.documentElement);
  const colour = (name) => css.getPropertyValue(name).trim();
  const tip = document.getElementById("tip");
  const cards = Array.from(document.querySelectorAll(".sample"));
  const sampledAt = cards.map((c) => Number(c.dataset.index));

  const fmt = (v, d) => (v === null ? "\u2013" : v.toFixed(d));
  const signed = (v, d) => (v === null ? "\u2013" : (v >= 0 ? "+" : "") + v.toFixed(d));
  function describe(i) {
    return "frame " + data.frame[i] +
      "\nPSNR prediction " + fmt(data.psnr[i], 2) + " dB" +
      "\nPSNR previous   " + fmt(data.previous[i], 2) + " dB" +
      "\ngain            " + signed(data.gain[i], 2) + " dB" +
      "\naverage error   " + fmt(data.sad[i], 2) +
      "\naverage length  " + fmt(data.length[i], 2);
  }

  // Ticks of 1, 2 or 5 times a power of ten covering lo..hi.
  function ticks(lo, hi, wanted) {
    const raw = (hi - lo) / Math.max(1, wanted);
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * p).find((s) => s >= raw) || 10 * p;
    const out = [];
    for (let t = Math.ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push(t);
    return { step: step, values: out };
  }

  // Each pixel column's first, last, lowest and highest value of a series,
  // and whether a missing value breaks the line there: a plot of 100,000
  // frames draws a few hundred columns, not 100,000 segments.
  function columns(values, width) {
    const make = () => new Float64Array(width).fill(NaN);
    const c = { first: make(), last: make(), lo: make(), hi: make(), gap: new Uint8Array(width) };
    for (let i = 0; i < n; ++i) {
      const p = n > 1 ? Math.round((i * (width - 1)) / (n - 1)) : 0;
      const v = values[i];
      if (v === null) {
        c.gap[p] = 1;
        continue;
      }
      if (!(c.first[p] === c.first[p])) c.first[p] = v;
      if (!(c.lo[p] <= v)) c.lo[p] = v;
      if (!(c.hi[p] >= v)) c.hi[p] = v;
      c.last[p] = v;
    }
    return c;
  }

  const charts = [];
  function makeChart(id, series, decimals) {
    const box = document.getElementById(id);
    const canvas = document.createElement("canvas");
    const cursor = document.createElement("div");
    cursor.className = "cursor";
    box.append(canvas, cursor);
    const chart = { box: box, canvas: canvas, cursor: cursor, series: series, decimals: decimals,
                    left: 56, right: 12, top: 8, bottom: 26 };
    charts.push(chart);
    box.addEventListener("mousemove", (e) => hover(chart, e));
    box.addEventListener("mouseleave", () => {
      tip.style.display = "none";
      charts.forEach((c) => (c.cursor.style.display = "none"));
    });
    box.addEventListener("click", (e) => {
      const i = frameAt(chart, e);
      if (i !== null) showCard(i);
    });
    return chart;
  }

  function plotWidth(chart) { return Math.max(2, chart.box.clientWidth - chart.left - chart.right); }

  function frameAt(chart, e) {
    if (n === 0) return null;
    const x = e.clientX - chart.box.getBoundingClientRect().left - chart.left;
    const w = plotWidth(chart);
    if (x < -4 || x > w + 4) return null;
    return n > 1 ? Math.min(n - 1, Math.max(0, Math.round((x * (n - 1)) / (w - 1)))) : 0;
  }

  function hover(chart, e) {
    const i = frameAt(chart, e);
    if (i === null) {
      tip.style.display = "none";
      return;
    }
    const w = plotWidth(chart);
    const x = n > 1 ? (i * (w - 1)) / (n - 1) : 0;
    charts.forEach((c) => {
      c.cursor.style.left = c.left + Math.round(x) + "px";
      c.cursor.style.display = "block";
    });
    tip.textContent = describe(i);
    tip.style.display = "block";
    const tx = Math.min(e.clientX + 14, window.innerWidth - tip.offsetWidth - 4);
    tip.style.left = tx + "px";
    tip.style.top = e.clientY + 14 + "px";
  }

  function draw(chart) {
    const ratio = window.devicePixelRatio || 1;
    const W = chart.box.clientWidth, H = chart.box.clientHeight;
    chart.canvas.width = Math.round(W * ratio);
    chart.canvas.height = Math.round(H * ratio);
    const g = chart.canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, W, H);
    const w = plotWidth(chart), h = H - chart.top - chart.bottom;
    const cols = chart.series.map((s) => columns(s.values, Math.max(2, Math.round(w))));
    let lo = Infinity, hi = -Infinity;
    cols.forEach((c) => c.lo.forEach((v, k) => {
      if (v === v) { lo = Math.min(lo, v); hi = Math.max(hi, c.hi[k]); }
    }));
    if (lo > hi) { lo = 0; hi = 1; }
    if (hi - lo < 1e-9) { lo -= 1; hi += 1; }
    const pad = (hi - lo) * 0.06;
    lo -= pad; hi += pad;
    const y = (v) => chart.top + h - ((v - lo) / (hi - lo)) * h;
    const x = (c) => chart.left + c;
    g.font = "11px system-ui, sans-serif";
    g.fillStyle = colour("--muted");
    g.strokeStyle = colour("--line");
    g.lineWidth = 1;
    g.textAlign = "right";
    g.textBaseline = "middle";
    const yt = ticks(lo, hi, 4);
    const yd = Math.max(0, -Math.floor(Math.log10(yt.step) + 1e-9));
    yt.values.forEach((t) => {
      const py = Math.round(y(t)) + 0.5;
      g.beginPath(); g.moveTo(chart.left, py); g.lineTo(chart.left + w, py); g.stroke();
      g.fillText(t.toFixed(yd), chart.left - 6, py);
    });
    // The x axis in the input's frame numbers, ticks on whole frames.
    g.textAlign = "center";
    g.textBaseline = "top";
    if (n > 0) {
      const first = data.frame[0], lastFrame = data.frame[n - 1];
      const xt = ticks(first, Math.max(first + 1, lastFrame), Math.max(2, Math.floor(w / 90)));
      xt.values.forEach((t) => {
        if (t !== Math.round(t) || t > lastFrame) return;
        const px = n > 1 ? ((t - first) * (w - 1)) / Math.max(1, lastFrame - first) : 0;
        g.fillText(String(t), x(px), chart.top + h + 6);
      });
    }
    // The sampled frames, a tick under the plot each (the lowest gains in their colour).
    cards.forEach((card, k) => {
      const i = sampledAt[k];
      const px = n > 1 ? Math.round((i * (w - 1)) / (n - 1)) : 0;
      g.fillStyle = card.classList.contains("lowest") ? colour("--low") : colour("--muted");
      g.fillRect(x(px) - 1, chart.top + h - 5, 2, 5);
    });
    chart.series.forEach((s, k) => {
      const c = cols[k];
      g.strokeStyle = colour(s.colour);
      g.lineWidth = 1.4;
      g.beginPath();
      let joined = false;
      for (let p = 0; p < c.lo.length; ++p) {
        if (c.first[p] === c.first[p]) {
          if (joined) g.lineTo(x(p), y(c.first[p]));
          else g.moveTo(x(p), y(c.first[p]));
          if (c.lo[p] !== c.hi[p]) {
            g.moveTo(x(p), y(c.lo[p]));
            g.lineTo(x(p), y(c.hi[p]));
            g.moveTo(x(p), y(c.last[p]));
          }
          joined = true;
        }
        if (c.gap[p]) joined = false;
      }
      // A lone value shows as a dot.
      if (n === 1 && c.first[0] === c.first[0]) g.arc(x(0), y(c.first[0]), 2, 0, 2 * Math.PI);
      g.stroke();
    });
  }

  function drawAll() { charts.forEach(draw); }

  // A sampled frame's card, scrolled to and flashed; the one nearest frame i.
  function showCard(i) {
    if (cards.length === 0) return;
    let best = 0;
    sampledAt.forEach((s, k) => { if (Math.abs(s - i) < Math.abs(sampledAt[best] - i)) best = k; });
    const card = cards[best];
    card.scrollIntoView({ behavior: "smooth", block: "center" });
    card.classList.add("flash");
    setTimeout(() => card.classList.remove("flash"), 1200);
  }

  // The viewer: one sampled frame's picture at full size.
  const viewer = document.getElementById("viewer");
  const viewerImage = document.getElementById("viewer-image");
  const viewerCaption = document.getElementById("viewer-caption");
  const viewNames = data.views;
  const viewButtons = viewNames.map((name, v) => {
    const b = document.createElement("button");
    b.textContent = data.viewTitles[v];
    b.addEventListener("click", () => openViewer(current.card, v));
    document.getElementById("viewer-views").append(b);
    return b;
  });
  const current = { card: 0, view: 0 };
  function openViewer(card, view) {
    if (cards.length === 0) return;
    current.card = (card + cards.length) % cards.length;
    current.view = (view + viewNames.length) % viewNames.length;
    const c = cards[current.card];
    const figure = c.querySelectorAll("figure")[current.view];
    viewerImage.src = figure.dataset.full;
    viewerImage.alt = figure.querySelector("img").alt;
    const i = sampledAt[current.card];
    viewerCaption.textContent = "frame " + data.frame[i] + " \u00b7 " + data.viewTitles[current.view] +
      " \u00b7 gain " + signed(data.gain[i], 2) + " dB" + (c.classList.contains("lowest") ? " (lowest)" : "") +
      " \u00b7 " + (current.card + 1) + " of " + cards.length;
    viewButtons.forEach((b, v) => b.classList.toggle("on", v === current.view));
    viewer.classList.add("open");
  }
  function closeViewer() { viewer.classList.remove("open"); }
  cards.forEach((card, k) => card.querySelectorAll("figure").forEach((f, v) =>
    f.querySelector("img").addEventListener("click", () => openViewer(k, v))));
  document.getElementById("viewer-prev").addEventListener("click", () => openViewer(current.card - 1, current.view));
  document.getElementById("viewer-next").addEventListener("click", () => openViewer(current.card + 1, current.view));
  viewer.addEventListener("click", (e) => { if (e.target === viewer) closeViewer(); });
  document.addEventListener("keydown", (e) => {
    if (!viewer.classList.contains("open")) return;
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[e.key];
    if (step) {
      openViewer(current.card + step[0], current.view + step[1]);
      e.preventDefault();
    } else if (e.key === "Escape") {
      closeViewer();
    }
  });

  makeChart("chart-psnr", [{ values: data.psnr, colour: "--pred" }, { values: data.previous, colour: "--prev" }]);
  makeChart("chart-sad", [{ values: data.sad, colour: "--sad" }]);
  makeChart("chart-length", [{ values: data.length, colour: "--len" }]);
  drawAll();
  let resizing = 0;
  window.addEventListener("resize", () => {
    cancelAnimationFrame(resizing);
    resizing = requestAnimationFrame(drawAll);
  });
  document.body.dataset.frames = String(n);
  document.body.dataset.samples = String(cards.length);
  document.body.dataset.ready = "yes";
})();
</script>
</body>
</html>
)PAGE";

// Swaps only the first occurrence, so a key that stands twice in the template needs two calls. The
// inserted value is not scanned within the call, but a later call does search it, which is why
// values placed early must not contain a key.
void replace(std::string& page, const std::string& key, const std::string& value) {
  // A key that is not found leaves the page as it is, without any error.
  const size_t at = page.find(key);
  if (at != std::string::npos) page.replace(at, key.size(), value);
}

// A value for the page's JSON; null where there is none (the first frame, +-inf).
void appendJsonValue(std::string& out, bool present, double v, int decimals) {
  // JSON has no notation for infinity or NaN, and printing one would make JSON.parse throw and
  // stop the whole script. The script reads null as a missing value instead: a dash in the tip and
  // a break in the chart line.
  if (!present || !std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  // Fixed decimals keep the text short over long runs: with 4 decimals 38.123456 is written as
  // 38.1235, and with 0 decimals a frame number such as 201 stays a plain 201.
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  out += buf;
}

// A JSON string that is safe inside a <script> element (no "</", no "<!--").
std::string jsonString(const std::string& text) {
  // The opening quote is added here and the closing one on return, so callers append the result as
  // a complete JSON value.
  std::string out = "\"";
  // The unsigned type matters for text beyond ASCII: where char is signed, a UTF-8 byte such as
  // 0xC3 would be negative, pass the test for being below 0x20 and be escaped as a control
  // character. Here such bytes are copied unchanged.
  for (const unsigned char c : text) {
    // A quote would end the string early and a backslash would start an escape, so both get a
    // backslash in front: a\b becomes a\\b.
    if (c == '"' || c == '\\') out += std::string("\\") + char(c);
    else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      // The longest output is a backslash, the letter u and four hex digits, so with the
      // terminating zero 7 of the 8 bytes are used.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    } else out += char(c);
  }
  return out + "\"";
}

// Writes one array per quantity rather than one object per frame. The arrays all have
// page.frames.size() entries, and entry k of each belongs to the same frame, so the script can use
// one index for all of them; leaving out a frame in one array would shift every later value.
std::string pageData(const ReportPage& page) {
  std::string out = "{";
  // Takes two small functions per quantity: one says whether the frame has the value, the other
  // reads it. Both are called for each frame, so the reader must also work on a frame that was not
  // predicted; its result is then discarded for null.
  auto series = [&](const char* name, auto present, auto value, int decimals) {
    out += std::string("\"") + name + "\":[";
    for (size_t k = 0; k < page.frames.size(); ++k) {
      // The comma goes before each entry but the first, because JSON allows none after the last.
      // Without frames the result is an empty array, which the script handles as a run of length
      // 0.
      if (k > 0) out += ',';
      appendJsonValue(out, present(page.frames[k]), value(page.frames[k]), decimals);
    }
    // The trailing comma is valid only because another member follows each series; the views and
    // the plane must therefore stay behind the last one.
    out += "],";
  };
  using F = const ReportFrameValues&;
  // Present for every frame, unlike the others, because the chart axis and the tips need the
  // number even where there are no measurements. A double holds each 32-bit integer exactly, so
  // the conversion loses nothing.
  series(
      "frame", [](F) { return true; }, [](F f) { return double(f.frame); }, 0);
  // Four decimals are stored although the tips show two, so the plotted line is finer than the
  // text.
  series(
      "psnr", [](F f) { return f.predicted; }, [](F f) { return f.psnr; }, 4);
  // Shares its presence test with the prediction's PSNR, so both lines of the first chart begin at
  // the same frame.
  series(
      "previous", [](F f) { return f.predicted; }, [](F f) { return f.psnrPrevious; }, 4);
  // The gain is passed on as the caller supplied it and is not recomputed from the two PSNR
  // values. It has no chart of its own and appears in the tips and in the viewer's caption.
  series(
      "gain", [](F f) { return f.predicted; }, [](F f) { return f.gain; }, 4);
  // The run's first frame is compared with itself: no point of any chart.
  series(
      "sad", [](F f) { return f.predicted; }, [](F f) { return f.sad; }, 2);
  // Absent for the first frame for the same reason as the error: a zero there would pull the
  // chart's lower limit down.
  series(
      "length", [](F f) { return f.predicted; }, [](F f) { return f.length; }, 2);
  // The script makes one viewer button per entry and uses its position to pick the figure within a
  // card, so the list must match the figures stripOf writes in number and order.
  out += "\"views\":[";
  for (int v = 0; v < kReportViewCount; ++v)
    out += (v > 0 ? "," : "") + jsonString(kReportViewNames[v]);
  // Read by position alongside the names: entry v is the label of button v and part of the
  // viewer's caption.
  out += "],\"viewTitles\":[";
  for (int v = 0; v < kReportViewCount; ++v)
    out += (v > 0 ? "," : "") + jsonString(kReportViewTitles[v]);
  // Ends the object. The plane is the last member, so no comma follows it.
  return out + "],\"plane\":" + jsonString(page.plane) + "}";
}

// One row per pair, in the order given. An empty summary gives an empty string, which leaves the
// list element in the template without rows.
std::string summaryList(const ReportPage& page) {
  std::string out;
  // Label and value are both escaped, so callers pass plain text; markup in a value would be shown
  // literally. A value holding @DATA@ is also kept from being replaced later, because htmlText
  // rewrites its @ signs.
  for (const auto& [label, value] : page.summary)
    out += "<div><dt>" + htmlText(label) + "</dt><dd>" + htmlText(value) + "</dd></div>\n";
  return out;
}

// Writes a card per sample, in the order of page.samples. The viewer steps through the cards in
// document order, so the samples must already be in run order for the arrow keys to move forward
// in time.
std::string stripOf(const ReportPage& page) {
  std::string out;
  for (const ReportSampleFiles& s : page.samples) {
    // The index is a position in page.frames, not a frame number, and is not checked: it must be
    // at least 0 and below page.frames.size().
    const ReportFrameValues& f = page.frames[size_t(s.index)];
    // Starts as an empty string, so a frame with no prediction or an infinite gain gets the plain
    // heading with its frame number. Otherwise the sign is written out for gains as well as
    // losses: 1.234 gives +1.23 dB and -0.5 gives -0.50 dB.
    char gain[64] = "";
    if (f.predicted && std::isfinite(f.gain))
      std::snprintf(gain, sizeof gain, " · gain %+.2f dB", f.gain);
    // The two data attributes differ: data-index is the position in the run, which the script uses
    // to look up the JSON arrays and to place the tick under the charts, while data-frame is the
    // number in the input. In a run starting at frame 200, the first card could have index 0 and
    // frame 200. The lowest class also steers the script, which reads it for the tick's colour and
    // the caption's suffix.
    out += "<article class=\"sample" + std::string(s.lowestGain ? " lowest" : "") +
           "\" data-index=\"" + std::to_string(s.index) + "\" data-frame=\"" +
           std::to_string(f.frame) + "\">\n<h3>frame " + std::to_string(f.frame) + gain +
           (s.lowestGain ? "<span class=\"tag\">lowest gain</span>" : "") +
           "</h3>\n<div class=\"views\">\n";
    // The figures follow view order, because the script finds a picture by its position within the
    // card. The page loads only the thumbnail at first; the full picture's name waits in data-full
    // until the viewer opens it. For a small picture both may name the same file.
    for (int v = 0; v < kReportViewCount; ++v)
      out += "<figure data-full=\"" + htmlText(s.full[v]) + "\"><img src=\"" +
             htmlText(s.thumbnail[v]) + "\" alt=\"frame " + std::to_string(f.frame) + ", " +
             kReportViewTitles[v] + "\"><figcaption>" + kReportViewTitles[v] +
             "</figcaption></figure>\n";
    // Closes the views and the card opened above the loop; a missing tag would nest the next card
    // inside this one and spoil the grid.
    out += "</div>\n</article>\n";
  }
  return out;
}

}  // namespace

// Escapes text for both element content and quoted attribute values, which is why quotes are
// covered too. Apply it once to raw text: a second pass would turn the ampersands of the first
// into visible entities.
std::string htmlText(const std::string& text) {
  std::string out;
  // Going character by character means that output is never escaped again: a&b<c becomes
  // a&amp;b&lt;c, whereas successive replacements over the whole string would depend on handling
  // the ampersand first. Bytes of UTF-8 sequences fall to the default and are copied unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '@': out += "&#64;"; break;  // never taken for one of the page's keys
      default: out += c;
    }
  }
  return out;
}

// The directory must not be empty, since its last character is read. Pass a dot for the current
// directory.
std::string reportPagePath(const std::string& dir) {
  // A slash is added only where it is lacking: both out and out/ give out/index.html.
  return dir + (dir.back() == '/' ? "" : "/") + "index.html";
}

// Gives a bare name without the directory, as the page refers to pictures beside itself. The view
// must lie in 0 to kReportViewCount - 1, as it indexes the name array unchecked. Frame 201 with
// view 1 gives frame-201-residual-after.png, and its thumbnail ends in -small.png.
std::string reportPictureName(int32_t frame, int view, bool thumbnail) {
  return "frame-" + std::to_string(frame) + "-" + kReportViewNames[view] +
         (thumbnail ? "-small" : "") + ".png";
}

// Must follow the same scheme as reportPictureName, with %d in place of the frame number; a change
// to one has to be made in the other, or the patterns no longer match the pictures. As in
// reportPagePath, the directory must not be empty.
std::vector<std::string> reportPicturePatterns(const std::string& dir) {
  std::vector<std::string> patterns;
  const std::string in = dir + (dir.back() == '/' ? "" : "/");
  // Gives two patterns per view, the full picture and then the thumbnail, so four views make eight
  // patterns.
  for (int view = 0; view < kReportViewCount; ++view)
    for (const char* size : {"", "-small"})
      patterns.push_back(in + "frame-%d-" + kReportViewNames[view] + size + ".png");
  return patterns;
}

// Needs page.samples to refer to positions within page.frames. The result is the complete text of
// the page; storing it and the pictures it names is left to the caller.
std::string renderReportPage(const ReportPage& page) {
  // Works on a copy, so the template keeps its keys for the next call.
  std::string html = kPage;
  // The title twice (<title> and <h1>), the rest once; the data last, so that
  // nothing in it is taken for a key.
  replace(html, "@TITLE@", htmlText(page.title));
  // Reaches the heading only because the first call has used up the key in the title element. A
  // file name containing @TITLE@ does not get in the way, since its @ signs were escaped.
  replace(html, "@TITLE@", htmlText(page.title));
  replace(html, "@PLANE@", htmlText(page.plane));
  // The summary and the strip are already markup and must not be escaped again; their builders
  // have escaped the text inside.
  replace(html, "@SUMMARY@", summaryList(page));
  replace(html, "@STRIP@", stripOf(page));
  // jsonString leaves @ as it is, so any replacement made after this one could hit text inside the
  // data.
  replace(html, "@DATA@", pageData(page));
  return html;
}
