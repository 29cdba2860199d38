// --report DIR: a page of the run (DIR/index.html, see report_page.h) with
// the pictures of sampled frames beside it. During the run each frame's values
// are kept (a few doubles a frame) and a sampled frame's four pictures are
// drawn from its result and written as PNG files when it enters the samples,
// full size and as a thumbnail; a frame that leaves them has its files
// removed. At most kLowestGainSamples + kEvenSamples frames' pictures exist
// at any time, on disk: the memory the report holds is its per-frame values
// and one frame's picture being drawn. The page is written when the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/frame_result.h"
#include "prediction_stats.h"
#include "report_page.h"
#include "report_samples.h"
#include "views/tool_views.h"

// Refuses (UsageError) a DIR that exists and is not a directory.
void checkReportDir(const std::string& dir);

// Makes DIR (its parent must exist) unless it is there; true when it made it.
// UsageError naming DIR when it cannot be made.
bool makeReportDir(const std::string& dir);

// The thumbnail's size for a w x h picture: the picture shrunk by the whole
// factor that brings its width to at most kThumbnailWidth, each of its pixels
// the mean of the factor x factor pixels it covers (those in the picture).
constexpr int32_t kThumbnailWidth = 240;
int32_t thumbnailFactor(int32_t width);
void shrinkPicture(const ConstPixelView& in, int32_t factor, std::vector<Pixel32>& out,
                   int32_t& outWidth, int32_t& outHeight);

class Report {
 public:
  // views: the run's residual gain and arithmetic; madeDir: the run made DIR.
  Report(const std::string& dir, bool madeDir, const ViewSettings& views, int32_t width,
         int32_t height, int64_t expectedFrames);
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // The frame's values, and its pictures if it enters the samples. source:
  // the frame's input pixels. Throws ToolError naming the file that failed.
  void addFrame(const FrameResult& r, const PredictionStats& s, bool rgb, const Pixel32* source);

  // Writes the page for the run's first `frames` frames (the samples after
  // them removed); page holds the title, summary and plane. Throws ToolError.
  void finish(int64_t frames, ReportPage page);

  // Removes every file the report wrote, and DIR when the run made it and it is left empty.
  void discard();

  // Whether writing a picture failed (the run then ends, and the report is discarded).
  bool failed() const { return failed_; }
  const std::string& pagePath() const { return pagePath_; }
  int64_t frames() const { return int64_t(values_.size()); }

 private:
  void writePictures(const FrameResult& r, const Pixel32* source);
  void removePictures(int64_t index);

  std::string dir_, pagePath_;
  bool madeDir_;
  bool failed_ = false;
  ViewSettings views_;
  int32_t width_, height_;
  ReportSamples samples_;
  std::vector<ReportFrameValues> values_;
  std::vector<std::string> written_;  // every file written and not removed
  std::vector<Pixel32> picture_, thumbnail_;
};
