#include "tool_pipeline.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include "bounded_queue.h"
#include "frame_pool.h"
#include "demo_clip.h"
#include "filter_host.h"
#include "frame_io.h"
#include "log/motion_log.h"
#include "progress.h"
#include "svg_plot.h"
#include "thread_pool.h"
#include "vectors_csv.h"

#if defined(TORVANE_HAVE_VIDEO)
#include "av_util.h"
#include "video_sink.h"
#include "video_source.h"
#endif

namespace {

// Set by Ctrl-C: the reader stops, and every output is finished for the frames so far.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) { gInterrupted = 1; }

// Frames waiting between the stages: enough to ride out uneven decode and
// encode times, few enough to keep memory small.
constexpr size_t kQueuedFrames = 3;

std::unique_ptr<FrameSource> openSource(const CliOptions& o) {
  if (o.demo) return std::make_unique<DemoClipSource>();
  if (o.rawSize) return std::make_unique<RawFrameSource>(o.input, o.rawSize->first, o.rawSize->second);
#if defined(TORVANE_HAVE_VIDEO)
  return std::make_unique<VideoFrameSource>(o.input, o.streamIndex);
#else
  throw ToolError("this build reads raw frames only: give --raw WxH for " + displayPath(o.input, false));
#endif
}

std::unique_ptr<FrameSink> openSink(const CliOptions& o, int32_t w, int32_t h, FrameRate rate,
                                    TimeBase timeBase, TimeBase pixelAspect) {
#if defined(TORVANE_HAVE_VIDEO)
  VideoSinkOptions options;
  options.codec = o.codec;
  options.rate = rate;
  if (!o.fps) options.timeBase = timeBase;
  options.pixelAspect = pixelAspect;
  return openFrameSink(o.output, w, h, options);
#else
  (void)rate;
  (void)timeBase;
  (void)pixelAspect;
  (void)w;
  (void)h;
  if (!o.codec.empty()) throw ToolError("--codec needs a build with the FFmpeg libraries");
  return std::make_unique<RawFrameSink>(o.output);
#endif
}

std::string inputName(const CliOptions& o) { return o.demo ? "the built-in demo clip" : o.input; }

std::string rateText(FrameRate r) {
  char buf[64];
  if (r.den == 1)
    std::snprintf(buf, sizeof(buf), "%d fps", r.num);
  else
    std::snprintf(buf, sizeof(buf), "%d/%d (%.3f fps)", r.num, r.den, r.value());
  return buf;
}

void printInfo(const CliOptions& o, FrameSource& source) {
  const int32_t w = source.width(), h = source.height();
  std::string codec = o.demo ? "built-in synthetic clip" : "raw 32-bit frames (bgr0)";
  std::string pixel = "bgr0";
  std::string stream;
  std::string frames = source.frameCount() >= 0 ? std::to_string(source.frameCount()) : "unknown";
  std::string rate = rateText(source.frameRate()) + " (assumed; --fps sets it)";
#if defined(TORVANE_HAVE_VIDEO)
  if (const auto* video = dynamic_cast<const VideoFrameSource*>(&source)) {
    const VideoStreamInfo& i = video->info();
    codec = i.codec + " (" + i.codecLong + ")";
    pixel = i.pixelFormat;
    stream = std::to_string(i.streamIndex) + " of " + std::to_string(i.streamCount) + " (" +
             i.container + " container)";
    if (i.frames >= 0 && i.framesEstimated) frames = "about " + std::to_string(i.frames) + " (from the duration)";
    rate = i.rateKnown ? rateText(i.rate) : "unknown (25 fps assumed)";
  }
#endif
  FilterHost host;
  const bool started = host.start(w, h);
  const MotionFilterData& r = host.record();
  std::printf("input:        %s\n", inputName(o).c_str());
  if (!stream.empty()) std::printf("stream:       %s\n", stream.c_str());
  std::printf("codec:        %s\n", codec.c_str());
  std::printf("pixel format: %s\n", pixel.c_str());
  std::printf("size:         %dx%d\n", int(w), int(h));
  std::printf("frame rate:   %s\n", rate.c_str());
  std::printf("frames:       %s\n", frames.c_str());
  if (started)
    std::printf("block grid:   %d x %d blocks of 16x16 (%d columns, %d rows, %d blocks)\n",
                int(r.blockCols), int(r.blockRows), int(r.blockCols), int(r.blockRows),
                int(r.blockCols * r.blockRows));
  else
    std::printf("block grid:   %d x %d blocks of 16x16 (too large to allocate here)\n",
                int((w + 15) >> 4), int((h + 15) >> 4));
  host.end();
}

// Creates the chart file up front, so a bad name fails before the run.
void touchChart(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create chart " + displayPath(path, true) + ": " + std::strerror(errno));
  std::fclose(f);
}

// Writing over the input while it is being read would destroy it.
void refuseToOverwriteInput(const CliOptions& o, const std::string& path, const char* what) {
  if (o.demo || path.empty() || path == "-" || o.input == "-") return;
  std::error_code ec;
  if (std::filesystem::equivalent(o.input, path, ec) && !ec)
    throw ToolError(std::string(what) + " " + displayPath(path, true) + " is the input file itself");
}

}  // namespace

int runPipeline(const CliOptions& o) {
#if defined(TORVANE_HAVE_VIDEO)
  installAvLog();
#endif
  std::unique_ptr<FrameSource> source = openSource(o);
  if (o.info) {
    printInfo(o, *source);
    return 0;
  }
  const int32_t w = source->width(), h = source->height();
  const FrameRate rate = o.fps ? FrameRate{o.fps->first, o.fps->second} : source->frameRate();

  refuseToOverwriteInput(o, o.output, "output");
  refuseToOverwriteInput(o, o.vectorsCsv, "vectors file");
  refuseToOverwriteInput(o, o.plotPath, "chart");
  refuseToOverwriteInput(o, o.settings.writeLog ? o.settings.logPath : "", "log");
  std::unique_ptr<FrameSink> sink;
  if (!o.output.empty()) sink = openSink(o, w, h, rate, source->timeBase(), source->pixelAspect());
  else if (!o.codec.empty()) throw ToolError("--codec " + o.codec + " needs an OUTPUT file");
  std::unique_ptr<VectorsCsv> csv;
  if (!o.vectorsCsv.empty()) csv = std::make_unique<VectorsCsv>(o.vectorsCsv);
  if (!o.plotPath.empty()) touchChart(o.plotPath);

  ThreadPool pool(o.threads > 0 ? o.threads : defaultThreadCount());
  FilterHost host;
  host.setRowRunner(ThreadPool::runner, &pool);
  host.applySettings(o.settings);
  if (!host.start(w, h))
    throw ToolError("cannot allocate the filter's buffers for " + std::to_string(w) + "x" +
                    std::to_string(h) + " frames");

  int64_t total = source->frameCount();
  if (total >= 0) total = std::max<int64_t>(0, total - o.startFrame);
  if (o.maxFrames >= 0) total = total < 0 ? o.maxFrames : std::min(total, o.maxFrames);
  Progress progress(o.quiet, total);

  ChartData chart;
  chart.title = "Motion estimation statistics: " + inputName(o);
  chart.xLabel = "frame number in the input";
  chart.left = ChartSeries{"average-error", "average error per block", "#c0392b", {}};
  chart.right = ChartSeries{"average-length", "average vector length per block", "#1f5fbf", {}};

  // Reader -> filter (this thread) -> writer, so decoding, filtering and
  // encoding of neighbouring frames overlap.
  gInterrupted = 0;
  void (*previousHandler)(int) = std::signal(SIGINT, onInterrupt);
  BoundedQueue<Frame> decoded(kQueuedFrames), filtered(kQueuedFrames);
  FramePool buffers(2 * kQueuedFrames + 4);
  std::exception_ptr readError, writeError, filterError;
  int64_t skipped = 0;
  std::thread reader([&] {
    try {
      Frame scratch;
      while (skipped < o.startFrame && source->skip(scratch)) ++skipped;
      int64_t n = 0;
      while ((o.maxFrames < 0 || n < o.maxFrames) && !gInterrupted) {
        Frame f;
        f.pixels = buffers.take();
        if (!source->read(f) || !decoded.push(std::move(f))) break;
        ++n;
      }
    } catch (...) {
      readError = std::current_exception();
    }
    decoded.close();
  });
  std::thread writer;
  if (sink) {
    writer = std::thread([&] {
      try {
        while (std::optional<Frame> f = filtered.pop()) {
          sink->write(*f);
          buffers.give(std::move(f->pixels));
        }
      } catch (...) {
        writeError = std::current_exception();
        filtered.abandon();
        decoded.abandon();
      }
    });
  }

  int64_t frames = 0;
  double totalError = 0, totalLength = 0, meanError = 0, meanLength = 0;
  try {
    while (std::optional<Frame> in = decoded.pop()) {
      const int32_t frameCount = host.record().frameCount;
      Frame out;
      out.width = w;
      out.height = h;
      out.index = in->index;
      out.pts = in->pts;
      out.pixels = buffers.take();
      out.pixels.resize(size_t(w) * size_t(h));
      host.run(in->pixels.data(), out.pixels.data(), int32_t(in->index));
      buffers.give(std::move(in->pixels));
      const MotionFilterData& r = host.record();
      const FrameStatistics stats = measureFrame(r.vectors, r.blockRows * r.blockCols);
      if (csv) csv->writeFrame(frameCount, r);
      ++frames;
      totalError += stats.averageError;
      totalLength += stats.averageLength;
      const double q = 1.0 / double(frames);
      meanError = totalError * q;
      meanLength = totalLength * q;
      chart.x.push_back(double(in->index));
      chart.left.values.push_back(stats.averageError);
      chart.right.values.push_back(stats.averageLength);
      if (!sink) buffers.give(std::move(out.pixels));
      else if (!filtered.push(std::move(out))) break;
      progress.update(frames, meanError, meanLength);
    }
  } catch (...) {
    filterError = std::current_exception();
  }
  decoded.abandon();
  reader.join();
  filtered.close();
  if (writer.joinable()) writer.join();
  host.end();

  // Finish every output for what was processed, whatever went wrong.
  std::exception_ptr closeError;
  auto closing = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!closeError) closeError = std::current_exception();
    }
  };
  if (sink) closing([&] { sink->close(); });
  if (csv) closing([&] { csv->close(); });
  if (!o.plotPath.empty()) closing([&] { writeSvgChart(o.plotPath, chart); });
  progress.finish(frames, meanError, meanLength);
  std::signal(SIGINT, previousHandler == SIG_ERR ? SIG_DFL : previousHandler);

  for (const std::exception_ptr& e : {filterError, writeError, closeError, readError})
    if (e) std::rethrow_exception(e);
  if (gInterrupted)
    throw ToolError("interrupted: the outputs hold the " + std::to_string(frames) + " frames processed");
  source->finish();
  if (skipped < o.startFrame)
    throw ToolError("input " + displayPath(o.input.empty() ? "demo" : o.input, false) + " has only " +
                    std::to_string(skipped) + " frames; --start " + std::to_string(o.startFrame) +
                    " skips them all");
  return 0;
}
