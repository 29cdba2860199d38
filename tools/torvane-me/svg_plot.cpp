#include "svg_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "frame_io.h"

namespace {

constexpr double kWidth = 960, kHeight = 520;
constexpr double kLeft = 90, kRight = 90, kTop = 76, kBottom = 70;
constexpr double kLegendY = 58;  // the legend's baseline, between the title and the plot

std::string escapeXml(const std::string& s) {
  std::string out;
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
  while (decimals < 6 && std::fabs(step * std::pow(10.0, decimals) -
                                   std::round(step * std::pow(10.0, decimals))) > 1e-6)
    ++decimals;
  if (std::fabs(v) < step * 1e-9) v = 0;
  char buf[32];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

struct Range {
  double lo, hi;
};

Range dataRange(const std::vector<double>& v) {
  if (v.empty()) return {0, 1};
  double lo = *std::min_element(v.begin(), v.end());
  double hi = *std::max_element(v.begin(), v.end());
  lo = std::min(lo, 0.0);  // the statistics are never negative: start the axis at zero
  if (hi - lo < 1e-9) hi = lo + 1;
  return {lo, hi};
}

double niceStep(double span, int wanted) {
  const double raw = span / std::max(1, wanted);
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * mag * (1 + 1e-9)) return m * mag;
  return 10 * mag;
}

}  // namespace

std::vector<double> chartTicks(double lo, double hi, int wanted, double minStep) {
  std::vector<double> ticks;
  if (!(hi > lo)) hi = lo + 1;
  const double step = std::max(niceStep(hi - lo, wanted), minStep);
  const double first = std::ceil(lo / step - 1e-9) * step;
  for (int i = 0; i < 1000; ++i) {
    const double t = first + i * step;
    if (t > hi + step * 1e-9) break;
    ticks.push_back(t);
  }
  return ticks;
}

std::string renderSvgChart(const ChartData& c) {
  const double plotW = kWidth - kLeft - kRight, plotH = kHeight - kTop - kBottom;
  Range xr = c.x.empty() ? Range{0, 1} : Range{c.x.front(), c.x.back()};
  if (xr.hi - xr.lo < 1) xr.hi = xr.lo + 1;
  // Axes end on a tick, so every axis is labelled at both ends.
  auto widen = [](Range r) {
    const std::vector<double> t = chartTicks(r.lo, r.hi, 6);
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    return Range{std::floor(r.lo / step + 1e-9) * step, std::ceil(r.hi / step - 1e-9) * step};
  };
  const Range ly = widen(dataRange(c.left.values)), ry = widen(dataRange(c.right.values));
  auto px = [&](double x) { return kLeft + (x - xr.lo) / (xr.hi - xr.lo) * plotW; };
  auto pyFor = [&](const Range& r) {
    return [&, r](double y) { return kTop + plotH - (y - r.lo) / (r.hi - r.lo) * plotH; };
  };
  const auto lpy = pyFor(ly), rpy = pyFor(ry);

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(kWidth) + "\" height=\"" +
       num(kHeight) + "\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
       "\" font-family=\"sans-serif\" font-size=\"13\">\n";
  s += "<title>" + escapeXml(c.title) + "</title>\n";
  s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  s += "<text id=\"title\" x=\"" + num(kWidth / 2) +
       "\" y=\"30\" text-anchor=\"middle\" font-size=\"17\">" + escapeXml(c.title) + "</text>\n";

  // Grid and x axis.
  s += "<g id=\"x-axis\" stroke=\"#999\" fill=\"black\">\n";
  const std::vector<double> xt = chartTicks(xr.lo, xr.hi, 10, c.wholeX ? 1 : 0);
  const double xstep = xt.size() > 1 ? xt[1] - xt[0] : 1;
  for (const double t : xt) {
    const std::string x = num(px(t));
    s += "<line x1=\"" + x + "\" y1=\"" + num(kTop) + "\" x2=\"" + x + "\" y2=\"" +
         num(kTop + plotH) + "\" stroke=\"#e4e4e4\"/>";
    s += "<line x1=\"" + x + "\" y1=\"" + num(kTop + plotH) + "\" x2=\"" + x + "\" y2=\"" +
         num(kTop + plotH + 6) + "\"/>";
    s += "<text x=\"" + x + "\" y=\"" + num(kTop + plotH + 21) +
         "\" text-anchor=\"middle\" stroke=\"none\">" + tickLabel(t, xstep) + "</text>\n";
  }
  s += "<text x=\"" + num(kLeft + plotW / 2) + "\" y=\"" + num(kHeight - 18) +
       "\" text-anchor=\"middle\" stroke=\"none\">" + escapeXml(c.xLabel) + "</text>\n";
  s += "</g>\n";

  auto yAxis = [&](const ChartSeries& series, const Range& r, bool left) {
    const auto py = pyFor(r);
    const double ax = left ? kLeft : kLeft + plotW;
    const double dir = left ? -1 : 1;
    std::string g = "<g id=\"" + series.id + "-axis\" stroke=\"" + series.colour + "\" fill=\"" +
                    series.colour + "\">\n";
    g += "<line x1=\"" + num(ax) + "\" y1=\"" + num(kTop) + "\" x2=\"" + num(ax) + "\" y2=\"" +
         num(kTop + plotH) + "\"/>\n";
    const std::vector<double> t = chartTicks(r.lo, r.hi, 6);
    const double step = t.size() > 1 ? t[1] - t[0] : 1;
    for (const double v : t) {
      const std::string y = num(py(v));
      g += "<line x1=\"" + num(ax) + "\" y1=\"" + y + "\" x2=\"" + num(ax + dir * 6) + "\" y2=\"" +
           y + "\"/>";
      g += "<text x=\"" + num(ax + dir * 10) + "\" y=\"" + num(py(v) + 4) + "\" text-anchor=\"" +
           (left ? "end" : "start") + "\" stroke=\"none\">" + tickLabel(v, step) + "</text>\n";
    }
    const double lx = left ? 22 : kWidth - 22, ly0 = kTop + plotH / 2;
    g += "<text x=\"" + num(lx) + "\" y=\"" + num(ly0) +
         "\" text-anchor=\"middle\" stroke=\"none\" transform=\"rotate(" + (left ? "-90 " : "90 ") +
         num(lx) + " " + num(ly0) + ")\">" + escapeXml(series.label) + "</text>\n";
    g += "</g>\n";
    return g;
  };
  s += yAxis(c.left, ly, true);
  s += yAxis(c.right, ry, false);
  s += "<rect x=\"" + num(kLeft) + "\" y=\"" + num(kTop) + "\" width=\"" + num(plotW) +
       "\" height=\"" + num(plotH) + "\" fill=\"none\" stroke=\"#666\"/>\n";

  auto line = [&](const ChartSeries& series, const std::function<double(double)>& py) {
    std::string g = "<g id=\"" + series.id + "\" class=\"series\" fill=\"none\" stroke=\"" +
                    series.colour + "\" stroke-width=\"1.6\">\n<title>" + escapeXml(series.label) +
                    "</title>\n";
    const size_t n = std::min(c.x.size(), series.values.size());
    if (n > 0) {
      g += "<polyline points=\"";
      for (size_t i = 0; i < n; ++i) {
        if (i) g += ' ';
        g += num(px(c.x[i])) + "," + num(py(series.values[i]));
      }
      g += "\"/>\n";
    }
    if (n > 0 && n <= 120)
      for (size_t i = 0; i < n; ++i)
        g += "<circle cx=\"" + num(px(c.x[i])) + "\" cy=\"" + num(py(series.values[i])) +
             "\" r=\"2\" fill=\"" + series.colour + "\"/>";
    g += "\n</g>\n";
    return g;
  };
  s += line(c.left, lpy);
  s += line(c.right, rpy);

  // Legend above the plot, clear of the data: each series' entry at the end
  // of the plot's top edge that its axis stands on.
  s += "<g id=\"legend\" stroke=\"none\">\n";
  const double right = kLeft + plotW, baseline = kLegendY;
  s += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(baseline - 4) + "\" x2=\"" + num(kLeft + 24) +
       "\" y2=\"" + num(baseline - 4) + "\" stroke=\"" + c.left.colour + "\" stroke-width=\"2\"/>";
  s += "<text x=\"" + num(kLeft + 32) + "\" y=\"" + num(baseline) + "\">" +
       escapeXml(c.left.label) + " (left axis)</text>\n";
  s += "<line x1=\"" + num(right - 24) + "\" y1=\"" + num(baseline - 4) + "\" x2=\"" + num(right) +
       "\" y2=\"" + num(baseline - 4) + "\" stroke=\"" + c.right.colour + "\" stroke-width=\"2\"/>";
  s += "<text x=\"" + num(right - 32) + "\" y=\"" + num(baseline) + "\" text-anchor=\"end\">" +
       escapeXml(c.right.label) + " (right axis)</text>\n";
  s += "</g>\n</svg>\n";
  return s;
}

void writeSvgChart(const std::string& path, const ChartData& chart) {
  const std::string text = renderSvgChart(chart);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create chart " + displayPath(path, true) + ": " + std::strerror(errno));
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  const int err = errno;
  if (std::fclose(f) != 0 || !ok)
    throw ToolError("cannot write chart " + displayPath(path, true) + ": " +
                    std::strerror(ok ? errno : err));
}

ChartData statisticsChart(const std::string& inputName) {
  ChartData chart;
  chart.title = "Motion estimation statistics: " + inputName;
  chart.wholeX = true;
  chart.xLabel = "frame number in the input";
  chart.left = ChartSeries{"average-error", "average error per block", "#c0392b", {}};
  chart.right = ChartSeries{"average-length", "average vector length per block", "#1f5fbf", {}};
  return chart;
}
