// A line chart of per-frame statistics as a standalone SVG file: two series
// over a shared x axis, each with its own y axis (left and right).
#pragma once

#include <string>
#include <vector>

struct ChartSeries {
  std::string id;              // element id of the series' group, e.g. "average-error"
  std::string label;           // axis and legend text
  std::string colour;          // stroke colour, e.g. "#1f5fbf"
  std::vector<double> values;  // one per x value
};

struct ChartData {
  std::string title;
  std::string xLabel;
  std::vector<double> x;
  bool wholeX = false;  // x values are whole numbers (frames): ticks on whole numbers only
  ChartSeries left;     // drawn against the left axis
  ChartSeries right;    // drawn against the right axis
};

// Tick positions covering [lo, hi] with a step of 1, 2 or 5 times a power of
// ten, and never less than minStep.
std::vector<double> chartTicks(double lo, double hi, int wanted, double minStep = 0);

// The chart of a run's average error and vector length per frame, titled with
// the input's name, without its points.
ChartData statisticsChart(const std::string& inputName);

// The whole SVG document.
std::string renderSvgChart(const ChartData& chart);

// Writes renderSvgChart(chart) to path; throws ToolError naming the path.
void writeSvgChart(const std::string& path, const ChartData& chart);
