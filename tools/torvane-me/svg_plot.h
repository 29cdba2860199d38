// A chart of per-frame statistics as a standalone SVG file: panels stacked
// over a shared x axis, each with one or two y axes (left and right) and the
// series drawn against them, and shaded stretches of x behind every panel.
// A series with more values than the plot has pixel columns is drawn as a
// band through each column's minimum and maximum, so a long clip stays
// readable and the file's size stays bounded.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ChartSeries {
  std::string id;              // element id of the series' group, e.g. "average-error"
  std::string label;           // legend text (and the axis's, for an axis of one series)
  std::string colour;          // stroke colour, e.g. "#1f5fbf"
  std::vector<double> values;  // one per x value of its panel; +inf is clipped at the top
};

struct ChartAxis {
  std::string label;                // "" with one series: the series' label
  bool fromZero = true;             // the axis starts at zero (or below, for negative values)
  std::vector<ChartSeries> series;  // none: no axis on that side
};

struct ChartPanel {
  std::string id;         // its legend's element id, e.g. "legend"
  std::vector<double> x;  // ascending
  ChartAxis left, right;
};

// A stretch of x values [first, last], each widened by half a step.
struct ChartSpan {
  double first, last;
};

struct ChartData {
  std::string title;
  std::string xLabel;
  bool wholeX = false;  // x values are whole numbers (frames): ticks on whole numbers only
  std::vector<ChartPanel> panels;  // top to bottom
  std::vector<ChartSpan> shaded;   // drawn behind every panel, with a legend entry
  std::string shadedLabel;
};

// Tick positions covering [lo, hi] with a step of 1, 2 or 5 times a power of
// ten, and never less than minStep.
std::vector<double> chartTicks(double lo, double hi, int wanted, double minStep = 0);

// The least and greatest of the values whose x falls in each of `columns`
// equal columns of [lo, hi] (the last column takes hi): column
// floor((x - lo) / (hi - lo) * columns). count 0 for a column that holds none.
struct ColumnRange {
  double min, max;
  size_t count;
};
std::vector<ColumnRange> columnRanges(const std::vector<double>& x,
                                      const std::vector<double>& values, double lo, double hi,
                                      size_t columns);

// The whole SVG document.
std::string renderSvgChart(const ChartData& chart);

// Writes renderSvgChart(chart) to path; throws ToolError naming the path.
void writeSvgChart(const std::string& path, const ChartData& chart);
