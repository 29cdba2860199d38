/*
 * Draws chart data as SVG text and writes it to a file. renderSvgChart stacks the panels over one
 * shared x range and appends the elements from back to front, since SVG paints in document order:
 * shading, grid, then each panel's axes, series and legend. axisScale fits a y axis to its finite
 * values, and the same AxisScale places both ticks and data, so the two line up. chartTicks
 * supplies the steps for the range ends as well as the labels, and columnRanges reduces a long
 * series to one minimum and maximum per pixel column.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "frame_io.h"

namespace {

// The plot area is 960 - 90 - 90 = 780 pixels wide. A single panel is 520 - 76 - 70 = 374 high;
// with two panels the image grows to 76 + 2 * 300 + 46 + 70 = 792.
constexpr double kWidth = 960, kHeight = 520;
constexpr double kLeft = 90, kRight = 90, kTop = 76, kBottom = 70;
constexpr double kLegendY = 58;  // the legend's baseline, between the title and the plot
// With more than one panel: each one's height, and the space between two (the
// lower one's legend).
constexpr double kPanelHeight = 300, kPanelGap = 46;
constexpr double kMinShade = 2;  // the narrowest shaded stretch drawn, in pixels
constexpr char kShadeColour[] = "#f7e2ae";

std::string escapeXml(const std::string& s) {
  std::string out;
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up are not negative, which would
  // make them pass for control characters and turn into '?'.
  for (const unsigned char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        if (c < 0x20 && c != '\t' && c != '\n') out += '?';
        else out += char(c);
    }
  }
  return out;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.2f", v);
  return buf;
}

// A tick label: no more decimals than the step needs.
std::string tickLabel(double v, double step) {
  int decimals = 0;
  // Adds decimals until the step is a whole number at that precision, up to six: a step of 20
  // needs none, 0.5 needs one and 0.05 needs two.
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                   std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  // Rounding can leave a tiny value where zero belongs; without this the label could read "-0".
  if (std::fabs(v) < step * 1e-9) v = 0;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

struct Range {
  double lo, hi;
};

// Rounds span / wanted up to 1, 2, 5 or 10 times a power of ten. A span of 100 with 6 wanted gives
// 16.67, and so a step of 20. The span must be above zero for the logarithm, which chartTicks
// ensures.
double niceStep(double span, int wanted) {
  const double raw = span / std::max(1, wanted);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag * (1 + 1e-9)) return m * mag;
  return 10 * mag;
}

}  // namespace

// Returns the multiples of a nice step that lie within lo and hi, so the first tick may be above
// lo and the last below hi. `wanted` guides the step and does not fix the number of ticks.
std::vector<double> chartTicks(double lo, double hi, int wanted, double minStep) {
  std::vector<double> ticks;
  // Written as a negation so that a NaN bound is caught along with an empty or reversed range.
  if (!(hi > lo)) hi = lo + 1;
  // minStep keeps whole-number axes whole: for 0 to 3 with 10 wanted the nice step would be 0.5,
  // and a minimum of 1 gives 0, 1, 2, 3.
  const double step = std::max(niceStep(hi - lo, wanted), minStep);
  const double first = std::ceil(lo / step - 1e-9) * step;
  for (int i = 0; i < 1000; ++i) {
    // Multiplying from the first tick, instead of adding the step each time, keeps rounding errors
    // from piling up along the axis.
    const double t = first + i * step;
    if (t > hi + step * 1e-9) break;
    ticks.push_back(t);
  }
  return ticks;
}

std::vector<ColumnRange> columnRanges(const std::vector<double>& x,
                                      const std::vector<double>& values, double lo, double hi,
                                      size_t columns) {
  std::vector<ColumnRange> out(columns, ColumnRange{0.0, 0.0, 0});
  if (columns == 0) return out;
  const size_t n = std::min(x.size(), values.size());
  const double span = hi > lo ? hi - lo : 1.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = values[i];
    // A NaN is not counted, so a column that holds nothing else keeps count 0 and is left out of
    // the band.
    if (std::isnan(v)) continue;
    const double at = std::floor((x[i] - lo) / span * double(columns));
    // Positions outside the range go to the end columns. With 0 to 100 in 10 columns, x = 37 falls
    // in column 3, while x = 100 computes to 10 and is put in column 9.
    const size_t k = at <= 0 ? 0 : at >= double(columns) ? columns - 1 : size_t(at);
    ColumnRange& c = out[k];
    // The first value replaces the zeros the column started with, which would otherwise pull the
    // minimum or maximum towards 0.
    if (c.count == 0) c.min = c.max = v;
    c.min = std::min(c.min, v);
    c.max = std::max(c.max, v);
    ++c.count;
  }
  return out;
}

namespace {

// One y axis as drawn: its range (with the top step that +inf values are
// clipped to when some are infinite) and its place.
struct AxisScale {
  Range r;
  bool clipsInfinity = false;
  double top = 0, height = 1;
  double py(double v) const {
    if (v > r.hi) v = r.hi;  // +inf, and nothing else: the range covers every finite value
    if (v < r.lo) v = r.lo;
    // SVG's y grows downwards, so the value is subtracted from the bottom edge. With range 0 to
    // 10, top 76 and height 374, a value of 5 lands at 263. The range must not be empty; axisScale
    // sees to that.
    return top + height - (v - r.lo) / (r.hi - r.lo) * height;
  }
};

AxisScale axisScale(const ChartAxis& axis, double top, double height) {
  bool any = false, infinite = false;
  double lo = 0, hi = 0;
  for (const ChartSeries& s : axis.series)
    for (const double v : s.values) {
      if (std::isinf(v)) infinite = true;
      // Infinite values are noted but kept out of the range, which they would make unusable.
      if (!std::isfinite(v)) continue;
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  if (!any) lo = hi = 0;
  if (axis.fromZero) lo = std::min(lo, 0.0);
  // Flat data, or none, gets a range one unit high, so py does not divide by zero.
  if (hi - lo < 1e-9) hi = lo + 1;
  // Axes end on a tick, so every axis is labelled at both ends.
  const std::vector<double> t = chartTicks(lo, hi, 6);
  const double step = t.size() > 1 ? t[1] - t[0] : 1;
  AxisScale a;
  // Values from 31.2 to 44.7 get a step of 5 and the range 30 to 45. If the axis also has infinite
  // values, the step added below makes the top 50.
  a.r = Range{std::floor(lo / step + 1e-9) * step, std::ceil(hi / step - 1e-9) * step};
  if (infinite) {
    a.r.hi += step;  // one step above every finite value: the infinite ones' line
    a.clipsInfinity = true;
  }
  a.top = top;
  a.height = height;
  return a;
}

std::string axisLabel(const ChartAxis& a) {
  // An axis without a label of its own borrows that of its first series.
  return a.label.empty() && !a.series.empty() ? a.series.front().label : a.label;
}

std::string axisColour(const ChartAxis& a) {
  // A single series lends its colour to the axis; several share a neutral grey, since no one
  // colour would fit.
  return a.series.size() == 1 ? a.series.front().colour : std::string("#333333");
}

// A rough width of a legend text at the chart's font size.
double textWidth(const std::string& s) { return 7.0 * double(s.size()); }

}  // namespace

std::string renderSvgChart(const ChartData& c) {
  const double plotW = kWidth - kLeft - kRight;
  // At least one panel is counted even for an empty chart, so panels - 1 below cannot wrap around
  // and the x axis has a place.
  const size_t panels = std::max<size_t>(1, c.panels.size());
  const double plotH = panels == 1 ? kHeight - kTop - kBottom : kPanelHeight;
  const double height = kTop + double(panels) * plotH + double(panels - 1) * kPanelGap + kBottom;
  auto panelTop = [&](size_t p) { return kTop + double(p) * (plotH + kPanelGap); };
  const double bottom = panelTop(panels - 1) + plotH;

  bool anyX = false;
  Range xr{0, 1};
  for (const ChartPanel& p : c.panels) {
    if (p.x.empty()) continue;
    // Takes the ends of x as its smallest and largest values, so each panel's x has to be in
    // ascending order.
    xr.lo = anyX ? std::min(xr.lo, p.x.front()) : p.x.front();
    xr.hi = anyX ? std::max(xr.hi, p.x.back()) : p.x.back();
    anyX = true;
  }
  // A chart of one frame would have zero width, and px would divide by zero.
  if (xr.hi - xr.lo < 1) xr.hi = xr.lo + 1;
  auto px = [&](double x) { return kLeft + (x - xr.lo) / (xr.hi - xr.lo) * plotW; };
  // One column per pixel of plot width, 780 in all.
  const size_t columns = size_t(plotW);

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
       num(height) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(height) +
       "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  s += "<title>" + escapeXml(c.title) + "</title>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text id=\"title\" x=\"" + num(kWidth / 2) +
       "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">" + escapeXml(c.title) + "</text>\n";

  // The shaded stretches, in whole pixels: neighbours that touch are one
  // rectangle, and each is at least kMinShade wide (a frame of a long clip
  // is a fraction of a pixel).
  std::vector<Range> shades;
  for (const ChartSpan& span : c.shaded) {
    // A frame covers half a unit on either side of its number, so a stretch of a single frame is
    // one frame wide. The result is clipped to the plot area.
    double x0 = std::max(kLeft, px(span.first - 0.5)),
           x1 = std::min(kLeft + plotW, px(span.last + 0.5));
    if (x1 - x0 < kMinShade) {
      // Widens around the middle. On an axis from 0 to 7800 a frame takes 0.1 pixel and is drawn 2
      // wide; x1 is set from x0, so a stretch pushed in at the left edge keeps its width.
      const double mid = (x0 + x1) / 2;
      x0 = std::max(kLeft, mid - kMinShade / 2);
      x1 = std::min(kLeft + plotW, x0 + kMinShade);
    }
    // Only the last rectangle is compared, so merging relies on the stretches coming in ascending
    // order.
    if (!shades.empty() && x0 <= shades.back().hi)
      shades.back().hi = std::max(shades.back().hi, x1);
    else shades.push_back(Range{x0, x1});
  }
  for (size_t p = 0; p < panels && !shades.empty(); ++p) {
    s += "<g class=\"shaded\" fill=\"" + std::string(kShadeColour) + "\" stroke=\"none\">\n";
    for (const Range& r : shades)
      s += "<rect x=\"" + num(r.lo) + "\" y=\"" + num(panelTop(p)) + "\" width=\"" +
           num(r.hi - r.lo) + "\" height=\"" + num(plotH) + "\"/>";
    s += "\n</g>\n";
  }

  // Grid and x axis: the ticks' lines across every panel, their labels under the last.
  s += "<g id=\"x-axis\" stroke=\"#999\" fill=\"black\">\n";
  // With whole x values the step is at least 1, so a short clip gets no ticks between frames.
  const std::vector<double> xt = chartTicks(xr.lo, xr.hi, 10, c.wholeX ? 1 : 0);
  const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1;
  for (const double t : xt) {
    const std::string x = num(px(t));
    for (size_t p = 0; p < panels; ++p)
      s += "<line x1=\"" + x + "\" y1=\"" + num(panelTop(p)) + "\" x2=\"" + x + "\" y2=\"" +
           num(panelTop(p) + plotH) + "\" stroke=\"#e4e4e4\"/>";
    s += "<line x1=\"" + x + "\" y1=\"" + num(bottom) + "\" x2=\"" + x + "\" y2=\"" +
         num(bottom + 6) + "\"/>";
    s += "<text x=\"" + x + "\" y=\"" + num(bottom + 21) +
         "\" text-anchor=\"middle\" stroke=\"none\">" + tickLabel(t, xstep) + "</text>\n";
  }
  s += "<text x=\"" + num(kLeft + plotW / 2) + "\" y=\"" + num(height - 18) +
       "\" text-anchor=\"middle\" stroke=\"none\">" + escapeXml(c.xLabel) + "</text>\n";
  s += "</g>\n";

  // Draws the line, ticks and rotated label of one y axis. The axis must have a series, because
  // its id comes from the first one; the calls below check this.
  auto yAxis = [&](const ChartAxis& axis, const AxisScale& a, bool left) {
    const double ax = left ? kLeft : kLeft + plotW;
    const double dir = left ? -1 : 1;
    const std::string colour = axisColour(axis);
    std::string g = "<g id=\"" + axis.series.front().id + "-axis\" stroke=\"" + colour +
                    "\" fill=\"" + colour + "\">\n";
    g += "<line x1=\"" + num(ax) + "\" y1=\"" + num(a.top) + "\" x2=\"" + num(ax) + "\" y2=\"" +
         num(a.top + a.height) + "\"/>\n";
    // The extra step for infinity needs one more wanted tick. For a range of 0 to 7, 6 wanted
    // would give a step of 2 and miss the top, while 7 gives a step of 1 and a tick on it.
    const std::vector<double> t = chartTicks(a.r.lo, a.r.hi, a.clipsInfinity ? 7 : 6);
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    for (const double v : t) {
      // The top tick is labelled "inf" in place of its number, since the infinite values are drawn
      // there.
      const bool infinity = a.clipsInfinity && v >= a.r.hi - step * 1e-9;
      const std::string y = num(a.py(v));
      g += "<line x1=\"" + num(ax) + "\" y1=\"" + y + "\" x2=\"" + num(ax + dir * 6) + "\" y2=\"" +
           y + "\"/>";
      g += "<text x=\"" + num(ax + dir * 10) + "\" y=\"" + num(a.py(v) + 4) + "\" text-anchor=\"" +
           (left ? "end" : "start") + "\" stroke=\"none\">" +
           (infinity ? std::string("inf") : tickLabel(v, step)) + "</text>\n";
    }
    if (a.clipsInfinity)
      g += "<line class=\"infinity\" x1=\"" + num(kLeft) + "\" y1=\"" + num(a.top) + "\" x2=\"" +
           num(kLeft + plotW) + "\" y2=\"" + num(a.top) + "\" stroke-dasharray=\"4 3\"/>\n";
    const double lx = left ? 22 : kWidth - 22, ly0 = a.top + a.height / 2;
    g += "<text x=\"" + num(lx) + "\" y=\"" + num(ly0) +
         "\" text-anchor=\"middle\" stroke=\"none\" transform=\"rotate(" + (left ? "-90 " : "90 ") +
         num(lx) + " " + num(ly0) + ")\">" + escapeXml(axisLabel(axis)) + "</text>\n";
    g += "</g>\n";
    return g;
  };

  // A series as a line through its points where no pixel column holds two
  // of them, else as the band between each column's minimum and maximum.
  auto draw = [&](const std::vector<double>& x, const ChartSeries& series, const AxisScale& a) {
    std::string g = "<g id=\"" + series.id + "\" class=\"series\" fill=\"none\" stroke=\"" +
                    series.colour + "\" stroke-width=\"1.6\">\n<title>" + escapeXml(series.label) +
                    "</title>\n";
    const size_t n = std::min(x.size(), series.values.size());
    const std::vector<ColumnRange> ranges = columnRanges(x, series.values, xr.lo, xr.hi, columns);
    size_t most = 0;
    for (const ColumnRange& r : ranges) most = std::max(most, r.count);
    // One crowded column is enough to draw the whole series as a band. Without NaN values, 781
    // points in 780 columns must share one somewhere.
    if (most > 1) {
      std::string upper, lower;
      for (size_t k = 0; k < columns; ++k) {
        const ColumnRange& r = ranges[k];
        if (r.count == 0) continue;
        const std::string cx = num(kLeft + double(k) + 0.5);
        upper += (upper.empty() ? "M" : " L") + cx + "," + num(a.py(r.max));
        // The lower edge is built back to front, so that upper followed by lower runs right along
        // the maxima and back left along the minima as one closed outline.
        lower = " L" + cx + "," + num(a.py(r.min)) + lower;
      }
      g += "<path class=\"band\" fill=\"" + series.colour +
           "\" fill-opacity=\"0.35\" stroke-width=\"1\" stroke-linejoin=\"round\" d=\"" + upper +
           lower + " Z\"/>\n";
    } else if (n > 0) {
      g += "<polyline points=\"";
      for (size_t i = 0; i < n; ++i) {
        if (i) g += ' ';
        g += num(px(x[i])) + "," + num(a.py(series.values[i]));
      }
      g += "\"/>\n";
    }
    // Short series also get a dot for each point; with a single point the dot is the only visible
    // mark, as a line of one point has no length.
    if (n > 0 && n <= 120)
      for (size_t i = 0; i < n; ++i)
        g += "<circle cx=\"" + num(px(x[i])) + "\" cy=\"" + num(a.py(series.values[i])) +
             "\" r=\"2\" fill=\"" + series.colour + "\"/>";
    g += "\n</g>\n";
    return g;
  };

  for (size_t p = 0; p < c.panels.size(); ++p) {
    const ChartPanel& panel = c.panels[p];
    const double top = panelTop(p);
    const AxisScale la = axisScale(panel.left, top, plotH), ra = axisScale(panel.right, top, plotH);
    // The left entries name their axis only when there is a right one to confuse them with; the
    // right entries name theirs in each case.
    const bool twoAxes = !panel.left.series.empty() && !panel.right.series.empty();
    if (!panel.left.series.empty()) s += yAxis(panel.left, la, true);
    if (!panel.right.series.empty()) s += yAxis(panel.right, ra, false);
    s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(top) + "\" width=\"" + num(plotW) +
         "\" height=\"" + num(plotH) + "\" fill=\"none\" stroke=\"#666\"/>\n";
    for (const ChartSeries& series : panel.left.series) s += draw(panel.x, series, la);
    for (const ChartSeries& series : panel.right.series) s += draw(panel.x, series, ra);

    // The legend above the panel, clear of the data: the left axis' series
    // from the left end of its top edge, the right axis' from the right end.
    const double baseline = top - (kTop - kLegendY);
    s += "<g id=\"" + panel.id + "\" stroke=\"none\">\n";
    auto entry = [&](const ChartSeries& series, double x0, const std::string& text) {
      s += "<line x1=\"" + num(x0) + "\" y1=\"" + num(baseline - 4) + "\" x2=\"" + num(x0 + 24) +
           "\" y2=\"" + num(baseline - 4) + "\" stroke=\"" + series.colour +
           "\" stroke-width=\"2\"/>";
      s += "<text x=\"" + num(x0 + 32) + "\" y=\"" + num(baseline) + "\">" + escapeXml(text) +
           "</text>\n";
    };
    double at = kLeft;
    for (const ChartSeries& series : panel.left.series) {
      const std::string text = series.label + (twoAxes ? " (left axis)" : "");
      entry(series, at, text);
      // Steps past the line sample and its spacing (32), the estimated text and a gap of 24: a
      // text of 20 bytes moves the next entry by 32 + 140 + 24 = 196.
      at += 32 + textWidth(text) + 24;
    }
    // Right entries are laid out from the right edge inwards, so the first series stands
    // outermost.
    double end = kLeft + plotW;
    for (const ChartSeries& series : panel.right.series) {
      const std::string text = series.label + " (right axis)";
      s += "<line x1=\"" + num(end - 24) + "\" y1=\"" + num(baseline - 4) + "\" x2=\"" + num(end) +
           "\" y2=\"" + num(baseline - 4) + "\" stroke=\"" + series.colour +
           "\" stroke-width=\"2\"/>";
      s += "<text x=\"" + num(end - 32) + "\" y=\"" + num(baseline) + "\" text-anchor=\"end\">" +
           escapeXml(text) + "</text>\n";
      end -= 32 + textWidth(text) + 24;
    }
    // The note on infinity takes the next free place to the left of the right axis' entries.
    if (la.clipsInfinity || ra.clipsInfinity) {
      const std::string text = "inf: identical frames (the dashed line)";
      s += "<text class=\"infinity\" x=\"" + num(end) + "\" y=\"" + num(baseline) +
           "\" text-anchor=\"end\">" + escapeXml(text) + "</text>\n";
    }
    s += "</g>\n";
  }
  // The shaded stretches' entry under the plot, left of the x axis' label.
  if (!shades.empty()) {
    const double baseline = height - 18;
    s += "<g id=\"shaded-legend\" stroke=\"none\">\n";
    s += "<rect class=\"shaded\" x=\"" + num(kLeft) + "\" y=\"" + num(baseline - 10) +
         "\" width=\"18\" height=\"11\" fill=\"" + std::string(kShadeColour) +
         "\" stroke=\"#b08d3c\"/>";
    s += "<text x=\"" + num(kLeft + 26) + "\" y=\"" + num(baseline) + "\">" +
         escapeXml(c.shadedLabel) + "</text>\n</g>\n";
  }
  s += "</svg>\n";
  return s;
}

void writeSvgChart(const std::string& path, const ChartData& chart) {
  // The text is complete before the file is opened, so an exception while rendering leaves an
  // existing file untouched.
  const std::string text = renderSvgChart(chart);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create chart " + displayPath(path, true) + ": " + std::strerror(errno));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Saved at once because fclose may change errno before the message is made.
  const int err = errno;
  // fclose runs even after a failed write, so the file is closed in each case. Its own result
  // matters too: buffered bytes may reach the disk only here, and a full disk can then show up
  // after fwrite succeeded.
  if (std::fclose(f) != 0 || !ok)
    throw ToolError("cannot write chart " + displayPath(path, true) + ": " +
                    std::strerror(ok ? errno : err));
}
