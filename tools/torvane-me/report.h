// --report DIR: a page of the run (DIR/index.html, see report_page.h) with
// the pictures of sampled frames beside it. During the run each frame's values
// are kept (a few numbers a frame) and a sampled frame's four pictures are
// drawn from its result when it enters the samples; a thread of the report's
// own encodes them as PNG files (full size and as a thumbnail) while the run
// goes on, and removes the files of a frame that leaves the samples. At most
// kLowestGainSamples + kEvenSamples frames' pictures exist at any time, on
// disk; in memory, the report holds its per-frame values and the pictures
// waiting for the encoder: as many frames' as fit in kQueuedPictureBytes (a
// frame's four take 16 bytes a pixel: 33 MB at 1920x1080), at least one,
// and the frame being encoded; the filter waits for the encoder when more would
// queue. The page is written when the run ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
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

// The memory for sampled frames' pictures waiting for the encoder, besides the frame it encodes.
constexpr size_t kQueuedPictureBytes = size_t(64) << 20;

class Report {
 public:
  // views: the run's residual gain and arithmetic; madeDir: the run made DIR.
  Report(const std::string& dir, bool madeDir, const ViewSettings& views, int32_t width,
         int32_t height, int64_t expectedFrames);
  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // The frame's values, and its pictures if it enters the samples (drawn
  // from its result). Throws ToolError naming the file that failed.
  void addFrame(const FrameResult& r, const PredictionStats& s, bool rgb);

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
  // What the encoder's thread does next: remove files, then write a frame's pictures.
  struct Job {
    std::vector<std::string> removals;
    int32_t frame = -1;  // -1: nothing to write
    std::vector<Pixel32> pictures[kReportViewCount];
  };
  void drawPictures(const FrameResult& r, Job& job) const;
  void removalsOf(int64_t index, std::vector<std::string>& removals);
  // A frame that leaves the samples while its pictures still wait: they are
  // dropped unencoded (true), so that a burst of frames entering and leaving
  // again costs no encoding.
  bool cancelQueued(int32_t frame);
  void queue(Job job);  // waits while the queue is full
  void encodeJobs();    // the encoder's thread
  void writeJob(const Job& job);
  void stopEncoder();  // after the jobs queued; rethrows its error
  void rethrowEncoderError();

  std::string dir_, pagePath_;
  bool madeDir_;
  bool failed_ = false;
  ViewSettings views_;
  int32_t width_, height_;
  ReportSamples samples_;
  std::vector<ReportFrameValues> values_;
  std::vector<std::string> written_;  // every file written (or queued) and not removed

  std::thread encoder_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  size_t picturesWaiting_ = 0;  // frames whose pictures wait
  size_t picturesQueued_;       // at most
  bool stopping_ = false;
  std::exception_ptr encoderError_;
};
