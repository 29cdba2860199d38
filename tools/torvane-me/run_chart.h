// The --plot chart of a run: each frame's log statistics (average error and
// vector length per block), and, when the run measures its prediction, both
// PSNR series (the compensated prediction's and the previous frame's, on Y or
// the mean of R, G, B), with the stretches where the input was damaged shaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "log/motion_log.h"
#include "prediction_stats.h"
#include "svg_plot.h"

class RunChart {
 public:
  // title: the input as the chart names it; psnr: the panel of the PSNR series.
  RunChart(const std::string& title, bool psnr, bool rgb);

  // A frame's statistics (its number in the input; damaged: the input was
  // damaged before it or in it), and its prediction's record when measured.
  void addFrame(int32_t frame, const FrameStatistics& statistics, bool damaged);
  void addPrediction(const PredictionStats& s);
  // Or its two values as the chart draws them (Y, or the mean of R, G, B).
  void addPrediction(int32_t frame, double prediction, double previous);
  // Keeps the first `frames` frames (and their records) alone.
  void keepFrames(size_t frames);

  size_t frames() const { return frames_.size(); }
  int32_t frame(size_t k) const { return frames_[k]; }
  bool damaged(size_t k) const { return damaged_[k]; }
  bool measured() const { return psnr_; }
  bool rgb() const { return rgb_; }
  size_t predictions() const { return predictedFrames_.size(); }
  int32_t predictedFrame(size_t k) const { return predictedFrames_[k]; }
  double prediction(size_t k) const { return prediction_[k]; }
  double previous(size_t k) const { return previous_[k]; }
  const FrameStatistics& statistics(size_t k) const { return statistics_[k]; }
  ChartData data() const;

 private:
  std::string title_;
  bool psnr_, rgb_;
  std::vector<int32_t> frames_;
  std::vector<FrameStatistics> statistics_;
  std::vector<bool> damaged_;
  std::vector<int32_t> predictedFrames_;  // the frames with a prediction (not a run's first)
  std::vector<double> prediction_, previous_;
};
