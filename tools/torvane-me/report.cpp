/*
 * Makes the report directory and turns a run's frames into a page with pictures of the sampled
 * ones. The caller's thread keeps each frame's values, offers it to the samples, draws its
 * pictures if it enters and queues them; one encoder thread takes the jobs in order, removes files
 * of dropped frames and writes the PNG files. The queue, its count and the encoder's error are
 * shared under one mutex, while the values, samples and list of written files belong to the
 * caller's thread. The encoder is stopped before the page is written or the files are discarded.
 */
#include "report.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "frame_io.h"
#include "options.h"
#include "png_writer.h"

namespace fs = std::filesystem;

namespace {}  // namespace

// A path that is missing or cannot be examined passes here; makeReportDir then reports why it
// cannot be made.
void checkReportDir(const std::string& dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (fs::exists(status) && !fs::is_directory(status))
    throw UsageError("--report needs a directory: " + displayPath(dir, true) +
                     " is a file; name a new or existing directory");
}

bool makeReportDir(const std::string& dir) {
  checkReportDir(dir);
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return false;
  if (fs::create_directory(dir, ec)) return true;
  throw UsageError("cannot make report directory " + displayPath(dir, true) + ": " +
                   (ec ? ec.message() : std::string("it is not a directory")));
}

// Rounds the division up, so the result never exceeds kThumbnailWidth: 240 gives 1, 241 gives 2,
// and 768 gives 4, a thumbnail 192 wide.
int32_t thumbnailFactor(int32_t width) {
  return std::max<int32_t>(1, (width + kThumbnailWidth - 1) / kThumbnailWidth);
}

void shrinkPicture(const ConstPixelView& in, int32_t factor, std::vector<Pixel32>& out,
                   int32_t& outWidth, int32_t& outHeight) {
  outWidth = (in.width + factor - 1) / factor;
  outHeight = (in.height + factor - 1) / factor;
  out.assign(size_t(outWidth) * size_t(outHeight), 0);
  // Three sums (red, green, blue) per output column, reused for each output row. 32 bits hold 255
  // times factor squared for any factor up to about 4100.
  std::vector<uint32_t> sums(size_t(outWidth) * 3);
  for (int32_t oy = 0; oy < outHeight; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const int32_t y1 = std::min(in.height, (oy + 1) * factor);
    for (int32_t y = oy * factor; y < y1; ++y) {
      const Pixel32* row = pixelRow(in, y);
      for (int32_t x = 0; x < in.width; ++x) {
        uint32_t* s = &sums[size_t(x / factor) * 3];
        s[0] += (row[x] >> 16) & 0xFF;
        s[1] += (row[x] >> 8) & 0xFF;
        s[2] += row[x] & 0xFF;
      }
    }
    const int32_t rows = y1 - oy * factor;
    for (int32_t ox = 0; ox < outWidth; ++ox) {
      // Counts only the pixels inside the picture: at width 10 and factor 4 the third output
      // column covers 2 columns, not 4, so edges are not darkened.
      const uint32_t n =
          uint32_t(rows) * uint32_t(std::min(in.width, (ox + 1) * factor) - ox * factor);
      const uint32_t* s = &sums[size_t(ox) * 3];
      // Adding half the count rounds the mean to nearest instead of down.
      auto mean = [&](uint32_t v) { return (v + n / 2) / n; };
      out[size_t(oy) * size_t(outWidth) + size_t(ox)] =
          (mean(s[0]) << 16) | (mean(s[1]) << 8) | mean(s[2]);
    }
  }
}

Report::Report(const std::string& dir, bool madeDir, const ViewSettings& views, int32_t width,
               int32_t height, int64_t expectedFrames)
    : dir_(dir),
      pagePath_(reportPagePath(dir)),
      madeDir_(madeDir),
      views_(views),
      width_(width),
      height_(height),
      samples_(startSamples(expectedFrames)),
      picturesQueued_(std::max<size_t>(
          1, kQueuedPictureBytes / (size_t(width) * size_t(height) * 4 * kReportViewCount))) {
  // Started in the body, not in the initializer list: encoder_ is declared before the mutex, the
  // condition variable and the queue, which the thread uses at once.
  encoder_ = std::thread([this] { encodeJobs(); });
}

// The encoder must be joined before its std::thread is destroyed, or the program terminates; jobs
// still queued are encoded first unless it has failed.
Report::~Report() {
  try {
    stopEncoder();
  } catch (...) {
    // a failure the run has reported already
  }
}

void Report::addFrame(const FrameResult& r, const PredictionStats& s, bool rgb) {
  try {
    rethrowEncoderError();
    // The frame's position in the run, which the samples go by, as opposed to its number in the
    // input, which names its files. values_ gains the frame only at the end, so the dropped
    // indices must be those of earlier frames.
    const int64_t index = int64_t(values_.size());
    ReportFrameValues v{r.sourceFrame,
                        s.predicted,
                        0.0,
                        0.0,
                        0.0,
                        r.statistics.averageError,
                        r.statistics.averageLength};
    if (s.predicted) {
      v.psnr = rgb ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0];
      v.psnrPrevious = rgb ? (s.psnrPrevious[0] + s.psnrPrevious[1] + s.psnrPrevious[2]) / 3.0
                           : s.psnrPrevious[0];
      v.gain = s.gain;
      const SampleChange change = offerFrame(samples_, index, s.gain);
      Job job;
      std::vector<std::string> neverWritten;
      // If the dropped frame's pictures still waited, its names only leave written_ and the list
      // is thrown away. Otherwise they are written or being encoded, and the removal goes into
      // this job, which the encoder reaches only after finishing that one.
      for (const int64_t gone : change.dropped)
        removalsOf(gone, cancelQueued(values_[size_t(gone)].frame) ? neverWritten : job.removals);
      if (change.entered) drawPictures(r, job);
      if (change.entered || !job.removals.empty()) queue(std::move(job));
    }
    values_.push_back(v);
  } catch (...) {
    failed_ = true;
    throw;
  }
}

void Report::drawPictures(const FrameResult& r, Job& job) const {
  const int32_t w = width_, h = height_;
  job.frame = r.sourceFrame;
  for (int view = 0; view < kReportViewCount; ++view) {
    std::vector<Pixel32>& picture = job.pictures[view];
    picture.resize(size_t(w) * size_t(h));
    const PixelView out{picture.data(), ptrdiff_t(w) * 4, w, h};
    // In the order of kReportViewNames: each as its --show draws it, without the vectors.
    switch (view) {
      case 0: drawSourceView(out, r); break;
      case 1:
        drawResidualView(out, r, Picture::ResidualAfter, views_.rgbArithmetic, views_.gain);
        break;
      case 2:
        drawFlowView(out, r);
        drawFlowLegend(out);
        break;
      case 3:
        drawErrorView(out, r);
        drawErrorScale(out);
        break;
    }
  }
}

// Moves the frame's names from written_ to the list. Names not found there are skipped, such as
// thumbnails of a picture too narrow to need them.
void Report::removalsOf(int64_t index, std::vector<std::string>& removals) {
  const int32_t frame = values_[size_t(index)].frame;
  for (int view = 0; view < kReportViewCount; ++view)
    for (const bool small : {false, true}) {
      const std::string name = (fs::path(dir_) / reportPictureName(frame, view, small)).string();
      const auto at = std::find(written_.begin(), written_.end(), name);
      if (at == written_.end()) continue;
      written_.erase(at);
      removals.push_back(name);
    }
}

// The encoder takes a job off the queue under the same mutex, so a job found here has not been
// started, and false means that it was taken earlier.
bool Report::cancelQueued(int32_t frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto job = jobs_.begin(); job != jobs_.end(); ++job) {
    if (job->frame != frame) continue;
    // Its removals (of other frames' files) still go.
    job->frame = -1;
    // Swapping with an empty vector gives the memory back at once, where clear would keep it while
    // the job waits.
    for (std::vector<Pixel32>& picture : job->pictures) std::vector<Pixel32>().swap(picture);
    --picturesWaiting_;
    changed_.notify_all();
    return true;
  }
  return false;
}

void Report::queue(Job job) {
  // Names are listed before the encoder can create the files, so discard also finds those half
  // written when an error strikes.
  if (job.frame >= 0) {
    const bool small = thumbnailFactor(width_) > 1;
    for (int view = 0; view < kReportViewCount; ++view)
      for (const bool thumbnail : {false, true})
        if (!thumbnail || small)
          written_.push_back(
              (fs::path(dir_) / reportPictureName(job.frame, view, thumbnail)).string());
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const bool pictures = job.frame >= 0;
  // A job with only removals never waits, as it holds no pictures. An encoder error ends the wait
  // too, because the encoder takes no more jobs after one and room would never come.
  changed_.wait(lock, [&] {
    return !pictures || picturesWaiting_ < picturesQueued_ || encoderError_ != nullptr;
  });
  if (encoderError_) std::rethrow_exception(encoderError_);
  if (pictures) ++picturesWaiting_;
  jobs_.push_back(std::move(job));
  changed_.notify_all();
}

void Report::encodeJobs() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    // When stopping, the jobs left are still worked off; the thread ends early only after an
    // error.
    if (jobs_.empty() || encoderError_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // The place is freed when encoding starts, so the frame being encoded comes on top of
    // picturesQueued_.
    if (job.frame >= 0) --picturesWaiting_;
    changed_.notify_all();
    lock.unlock();
    // An exception leaving the thread's function would terminate the program, so it is kept for
    // the caller's thread to rethrow.
    std::exception_ptr error;
    try {
      writeJob(job);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error) encoderError_ = error;
    changed_.notify_all();
  }
}

void Report::writeJob(const Job& job) {
  for (const std::string& name : job.removals) {
    std::error_code ec;
    fs::remove(name, ec);
  }
  if (job.frame < 0) return;
  // The four pictures at once, each on a thread of its own (about 25 ms a
  // picture of 768x576: one after another, the encoder fell behind the filter).
  const int32_t w = width_, h = height_, factor = thumbnailFactor(w);
  // One slot per view: each thread writes only its own, so no lock is needed, and they are read
  // after the joins.
  std::exception_ptr errors[kReportViewCount];
  auto encode = [&](int view) {
    try {
      const ConstPixelView full{job.pictures[view].data(), ptrdiff_t(w) * 4, w, h};
      auto path = [&](bool small) {
        return (fs::path(dir_) / reportPictureName(job.frame, view, small)).string();
      };
      writePng(path(false), full, "report image");
      if (factor == 1) return;
      std::vector<Pixel32> thumbnail;
      int32_t tw = 0, th = 0;
      shrinkPicture(full, factor, thumbnail, tw, th);
      writePng(path(true), ConstPixelView{thumbnail.data(), ptrdiff_t(tw) * 4, tw, th},
               "report image");
    } catch (...) {
      errors[view] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (int view = 1; view < kReportViewCount; ++view) {
    try {
      threads.emplace_back(encode, view);
    } catch (const std::system_error&) {
      encode(view);  // no thread to be had: here, then
    }
  }
  encode(0);
  // All threads are joined before anything is rethrown, since they use this function's locals; of
  // several errors, the first in view order is passed on.
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// May be called again: once the thread is joined, a further call only rethrows the error it left.
void Report::stopEncoder() {
  if (encoder_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    encoder_.join();
  }
  rethrowEncoderError();
}

void Report::rethrowEncoderError() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoderError_) std::rethrow_exception(encoderError_);
}

void Report::finish(int64_t frames, ReportPage page) {
  try {
    stopEncoder();
  } catch (...) {
    failed_ = true;
    throw;
  }
  std::vector<std::string> removals;
  // The encoder has ended, so the files are removed here directly. This must come before values_
  // is cut, because removalsOf looks up the frame's number there.
  for (const int64_t gone : keepFirstFrames(samples_, frames)) removalsOf(gone, removals);
  for (const std::string& name : removals) {
    std::error_code ec;
    fs::remove(name, ec);
  }
  values_.resize(size_t(std::min<int64_t>(frames, int64_t(values_.size()))));
  page.frames = values_;
  const int32_t factor = thumbnailFactor(width_);
  for (const SampledFrame& f : sampledFrames(samples_)) {
    ReportSampleFiles files;
    files.index = f.index;
    files.lowestGain = isLowestGain(samples_, f.index);
    files.width = width_;
    files.height = height_;
    const int32_t frame = values_[size_t(f.index)].frame;
    for (int view = 0; view < kReportViewCount; ++view) {
      files.full[view] = reportPictureName(frame, view, false);
      // At factor 1 no thumbnail was written, and the page shows the full picture in its place.
      files.thumbnail[view] = reportPictureName(frame, view, factor > 1);
    }
    page.samples.push_back(files);
  }
  const std::string html = renderReportPage(page);
  FILE* f = std::fopen(pagePath_.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create report " + displayPath(pagePath_, true) + ": " +
                    std::strerror(errno));
  // Listed as soon as it exists, so discard removes a page that was only partly written.
  written_.push_back(pagePath_);
  const bool written = std::fwrite(html.data(), 1, html.size(), f) == html.size();
  // Saved because fclose may change errno; fclose comes first in the test so that the file is
  // closed even after a short write.
  const int savedErrno = errno;
  if (std::fclose(f) != 0 || !written)
    throw ToolError("cannot write report " + displayPath(pagePath_, true) + ": " +
                    std::strerror(written ? errno : savedErrno));
}

void Report::discard() {
  {
    // The pictures still waiting are not worth encoding.
    std::lock_guard<std::mutex> lock(mutex_);
    // The jobs stay queued for their removals, but without a frame the encoder writes no pictures
    // and does not count them off, which matches the count set to 0.
    for (Job& job : jobs_) job.frame = -1;
    picturesWaiting_ = 0;
  }
  try {
    stopEncoder();
  } catch (...) {
    // the files go all the same
  }
  for (const std::string& name : written_) {
    std::error_code ec;
    fs::remove(name, ec);
  }
  written_.clear();
  std::error_code ec;
  // A directory that was there before the run, or that holds anything else, stays.
  if (madeDir_ && fs::is_empty(dir_, ec) && !ec) fs::remove(dir_, ec);
}
