/*
 * Collects a run's per-frame statistics and turns them into chart data on request. Frames and
 * predictions are kept in separate groups of parallel vectors, because a frame without a
 * prediction has no PSNR entry. keepFrames cuts both groups back together, and data() copies from
 * them without changing the state.
 */
#include "run_chart.h"

#include <algorithm>

RunChart::RunChart(const std::string& title, bool psnr, bool rgb)
    : title_(title), psnr_(psnr), rgb_(rgb) {}

// The three vectors grow together, so position k means the same frame in each.
void RunChart::addFrame(int32_t frame, const FrameStatistics& statistics, bool damaged) {
  frames_.push_back(frame);
  statistics_.push_back(statistics);
  damaged_.push_back(damaged);
}

void RunChart::addPrediction(const PredictionStats& s) {
  if (!s.predicted) return;  // compared with itself: no prediction to show
  // With RGB the plotted value is the mean of the three PSNRs: 40, 38 and 36 dB give 38. Otherwise
  // only the first entry counts.
  addPrediction(
      s.frame, rgb_ ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0],
      rgb_ ? (s.psnrPrevious[0] + s.psnrPrevious[1] + s.psnrPrevious[2]) / 3.0 : s.psnrPrevious[0]);
}

void RunChart::addPrediction(int32_t frame, double prediction, double previous) {
  predictedFrames_.push_back(frame);
  prediction_.push_back(prediction);
  previous_.push_back(previous);
}

void RunChart::keepFrames(size_t frames) {
  if (frames >= frames_.size()) return;
  frames_.resize(frames);
  statistics_.resize(frames);
  damaged_.resize(frames);
  // The frames go in ascending order: the records of the frames kept are the first ones.
  const int32_t last = frames > 0 ? frames_.back() : INT32_MIN;
  // Finds the cut by frame number, as positions differ between the groups: keeping frames 200 to
  // 204 with predictions for 201 to 206 leaves 4 records.
  const size_t kept =
      size_t(std::upper_bound(predictedFrames_.begin(), predictedFrames_.end(), last) -
             predictedFrames_.begin());
  predictedFrames_.resize(kept);
  prediction_.resize(kept);
  previous_.resize(kept);
}

ChartData RunChart::data() const {
  ChartData c;
  c.title = "Motion estimation statistics: " + title_;
  c.wholeX = true;
  c.xLabel = "frame number in the input";
  ChartPanel log;
  log.id = "legend";
  log.x.assign(frames_.begin(), frames_.end());
  ChartSeries error{"average-error", "average error per block", "#c0392b", {}};
  ChartSeries length{"average-length", "average vector length per block", "#1f5fbf", {}};
  for (const FrameStatistics& s : statistics_) {
    error.values.push_back(s.averageError);
    length.values.push_back(s.averageLength);
  }
  // Error and length go to opposite axes, each with its own series list.
  log.left.series.push_back(std::move(error));
  log.right.series.push_back(std::move(length));
  c.panels.push_back(std::move(log));
  if (psnr_) {
    ChartPanel p;
    p.id = "psnr-legend";
    p.x.assign(predictedFrames_.begin(), predictedFrames_.end());
    p.left.label = rgb_ ? "PSNR-RGB (dB, mean of R, G, B)" : "PSNR-Y (dB)";
    p.left.fromZero = false;
    p.left.series.push_back(
        ChartSeries{"psnr-prediction", "compensated prediction", "#1e8449", prediction_});
    p.left.series.push_back(
        ChartSeries{"psnr-previous", "previous frame (no compensation)", "#d35400", previous_});
    c.panels.push_back(std::move(p));
  }
  // Runs of damaged frames that follow each other in the input.
  for (size_t k = 0; k < frames_.size(); ++k) {
    if (!damaged_[k]) continue;
    // Joining needs consecutive numbers as well as neighbouring entries: damaged frames 5, 6 and 8
    // give the spans 5 to 6 and 8 to 8.
    const bool joins =
        !c.shaded.empty() && k > 0 && damaged_[k - 1] && frames_[k] == frames_[k - 1] + 1;
    if (joins) c.shaded.back().last = frames_[k];
    else c.shaded.push_back(ChartSpan{double(frames_[k]), double(frames_[k])});
  }
  c.shadedLabel = "damaged input";
  return c;
}
