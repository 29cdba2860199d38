#include "tool_pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <thread>

#include "bounded_queue.h"
#include "chunk.h"
#include "frame_pool.h"
#include "demo_clip.h"
#include "filter_host.h"
#include "frame_io.h"
#include "frame_threads.h"
#include "log/motion_log.h"
#include "log_file_check.h"
#include "partial_outputs.h"
#include "prediction_stats.h"
#include "progress.h"
#include "report.h"
#include "run_chart.h"
#include "shared_files.h"
#include "stop_signals.h"
#include "base/worker_pool.h"
#include "pipeline/kernel_table.h"
#include "host/processor_count.h"
#include "host/run_environment.h"
#include "vectors_csv.h"
#include "vectors_json.h"
#include "views/tool_views.h"

#if defined(TORVANE_HAVE_VIDEO)
#include "video_module.h"
#endif

namespace {

// Frames waiting between the stages: enough to ride out uneven decode and
// encode times, few enough to keep memory small.
constexpr size_t kQueuedFrames = 3;
// Frames in the source's own memory (a mapped raw file) cost nothing queued:
// the reader runs further ahead of the filter, and once the queue is full it
// waits for half of it to be taken. Its work (faulting each frame's pages in)
// then happens in bursts, whenever it gets a core, and the filter's thread
// neither waits for the next frame nor wakes the reader for every frame it
// takes (while the filter's threads take every core, the reader gets one only
// when they wait between two frames: with a queue of three it fell behind, and
// the filter's thread waited for it before every frame).
constexpr size_t kMappedFramesAhead = 16;

std::unique_ptr<FrameSource> openSource(const CliOptions& o) {
  if (o.demo) return std::make_unique<DemoClipSource>();
  // Mapped: the reader copies nothing, so it takes no core from the filter's threads.
  if (o.rawSize)
    return std::make_unique<RawFrameSource>(o.input, o.rawSize->first, o.rawSize->second, true);
#if defined(TORVANE_HAVE_VIDEO)
  VideoSourceOptions v;
  v.streamIndex = o.streamIndex;
  v.threads = o.threads;
  // A lossy input's decoder on frame threads beside the filter's: a few are
  // enough to keep ahead of it (one 1080p H.264 decoding thread was slower
  // than the filter on 15).
  const int threads = o.threads > 0 ? o.threads : processorCount();
  v.lossyThreads = o.decodeThreads > 0 ? o.decodeThreads : std::clamp(threads / 3, 1, 4);
  v.stopOnDamage = o.stopOnDamage;
  v.autorotate = o.autorotate;
  v.startNumber = o.startNumber;
  return videoModule().openSource(o.input, v);
#else
  throw ToolError("this build reads raw frames only: give --raw WxH for " +
                  displayPath(o.input, false));
#endif
}

std::unique_ptr<FrameSink> openSink(const CliOptions& o, int32_t w, int32_t h, FrameRate rate,
                                    const FrameSource& source) {
  const TimeBase timeBase = source.timeBase(), pixelAspect = source.pixelAspect();
#if defined(TORVANE_HAVE_VIDEO)
  VideoSinkOptions options;
  options.codec = o.codec;
  options.rate = rate;
  options.rateRequested = o.fps.has_value();
  if (!o.fps) options.timeBase = timeBase;
  options.quality.crf = o.crf;
  options.quality.bitrate = o.bitrate;
  options.threads = o.threads;
  options.pixelAspect = pixelAspect;
  options.rawForUnknownName = o.rawSize.has_value();
  if (o.chunk) options.framesBefore = o.chunk->first;
  if (const VideoStreamInfo* video = videoStreamInfo(source); video && video->rateVariable) {
    options.rateVariable = true;
    options.averageRate = video->averageRate;
    options.timedFrames = video->timedFrames;
    options.timedSeconds = video->timedSeconds;
  }
  // Raw frames need no video module (the module's sink says what --codec etc. do not apply to).
  if (isRawFramesName(o.output) && o.codec.empty() && !o.crf && o.bitrate <= 0)
    return std::make_unique<RawFrameSink>(o.output);
  return videoModule().openSink(o.output, w, h, options);
#else
  (void)rate;
  (void)timeBase;
  (void)pixelAspect;
  (void)w;
  (void)h;
  if (!o.codec.empty() || o.crf || o.bitrate > 0)
    throw ToolError("--codec, --crf and --bitrate need a build with the FFmpeg libraries");
  return std::make_unique<RawFrameSink>(o.output);
#endif
}

std::string inputName(const CliOptions& o) { return o.demo ? "the built-in demo clip" : o.input; }

// The input as the chart's title names it: the file's own name, not its directory.
std::string inputFileName(const CliOptions& o) {
  if (o.demo) return inputName(o);
  if (o.input == "-") return "standard input";
  const size_t slash = o.input.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 == o.input.size()) return o.input;
  return o.input.substr(slash + 1);
}

std::string rateText(FrameRate r) {
  char buf[64];
  if (r.den == 1) std::snprintf(buf, sizeof(buf), "%d fps", r.num);
  else std::snprintf(buf, sizeof(buf), "%d/%d (%.3f fps)", r.num, r.den, r.value());
  return buf;
}

void printInfo(const CliOptions& o, FrameSource& source) {
  const int32_t w = source.width(), h = source.height();
  std::string codec = o.demo ? "built-in synthetic clip" : "raw 32-bit frames (bgr0)";
  std::string pixel = "bgr0";
  std::string stream;
  std::vector<std::string> streams;
  int readStream = -1;
  std::string matrix, range, rotation, fieldOrder;
  std::string frames = source.frameCount() >= 0 ? std::to_string(source.frameCount()) : "unknown";
  std::string rate = rateText(source.frameRate()) + " (assumed; --fps sets it)";
#if defined(TORVANE_HAVE_VIDEO)
  if (const VideoStreamInfo* video = videoStreamInfo(source)) {
    const VideoStreamInfo& i = *video;
    codec = i.codec + " (" + i.codecLong + ")";
    pixel = i.pixelFormat;
    stream = std::to_string(i.streamIndex) + " of " + std::to_string(i.streamCount) + " (" +
             i.container + " container)";
    if (i.frames >= 0 && i.framesEstimated)
      frames = "about " + std::to_string(i.frames) + " (" + i.framesNote +
               "; only decoding counts them)";
    rate = i.rateKnown ? rateText(i.rate) : "unknown (25 fps assumed)";
    if (i.rateVariable) {
      char span[64];
      std::snprintf(span, sizeof(span), "%lld frames in %.3f s", (long long)i.timedFrames,
                    i.timedSeconds);
      rate = "variable, average " + rateText(i.averageRate) + " (" + span + "; the stream states " +
             rate + ")";
    }
    streams = i.streams;
    readStream = i.streamIndex;
    matrix = i.matrix;
    range = i.range;
    rotation = i.rotation;
    fieldOrder = i.fieldOrder + " (frames are analysed whole, not deinterlaced)";
  }
#endif
  FilterHost host;
  const bool started = host.start(w, h);
  std::printf("input:        %s\n", inputName(o).c_str());
  if (!stream.empty()) std::printf("stream:       %s\n", stream.c_str());
  for (size_t k = 0; k < streams.size(); ++k)
    std::printf("  %-12s%s%s\n", ("stream " + std::to_string(k) + ":").c_str(), streams[k].c_str(),
                int(k) == readStream ? "  (read)" : "");
  std::printf("codec:        %s\n", codec.c_str());
  std::printf("pixel format: %s\n", pixel.c_str());
  std::printf("size:         %dx%d\n", int(w), int(h));
  std::printf("frame rate:   %s\n", rate.c_str());
  std::printf("frames:       %s\n", frames.c_str());
  if (!matrix.empty()) {
    std::printf("matrix:       %s\n", matrix.c_str());
    std::printf("range:        %s\n", range.c_str());
    std::printf("rotation:     %s\n", rotation.c_str());
    std::printf("field order:  %s\n", fieldOrder.c_str());
  }
  const int cols = int((w + 15) >> 4), rows = int((h + 15) >> 4);
  if (started)
    std::printf("block grid:   %d x %d blocks of 16x16 (%d columns, %d rows, %d blocks)\n", cols,
                rows, cols, rows, cols * rows);
  else
    std::printf("block grid:   %d x %d blocks of 16x16 (too large to allocate here)\n", cols, rows);
  host.end();
}

// The size of the file at path; 0 when there is none.
uint64_t fileSize(const std::string& path) {
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// Creates the chart file up front, so a bad name fails before the run.
void touchChart(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    throw ToolError("cannot create chart " + displayPath(path, true) + ": " + std::strerror(errno));
  std::fclose(f);
}

std::string decimalText(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The report's title and summary: the input, the run's settings and its means
// (those the summary line prints).
ReportPage reportPageOf(const CliOptions& o, int32_t w, int32_t h, FrameRate rate, int64_t frames,
                        const PredictionMeans& prediction, const FrameStatistics& means,
                        int64_t damaged, int threads) {
  ReportPage page;
  page.title = inputFileName(o);
  page.plane = o.settings.rgbArithmetic ? "RGB" : "Y";
  auto row = [&](const std::string& label, const std::string& value) {
    page.summary.emplace_back(label, value);
  };
  row("input", inputName(o));
  row("size", std::to_string(w) + "x" + std::to_string(h));
  row("frames", std::to_string(frames) +
                    (o.startFrame > 0 ? " from frame " + std::to_string(o.startFrame) : ""));
  row("frame rate", rateText(rate));
  if (damaged > 0) row("damaged stretches", std::to_string(damaged));
  row("arithmetic", o.settings.rgbArithmetic ? "RGB (--rgb)" : "YUV");
  row("residual gain", std::to_string(o.gain) + (o.gain == kDefaultGain ? " (the filter's)" : ""));
  const RunEnvironment environment = runEnvironment();
  row("search", kSearchModeNames[int(o.search.value_or(environment.search))]);
  row("CPU level", cpuLevelName(kernelTable(o.cpu.value_or(environment.cpuCap)).level));
  row("threads", std::to_string(threads));
  row("mean prediction PSNR-" + page.plane,
      prediction.psnrFrames > 0 ? decimalText("%.2f dB", prediction.psnr()) : "none");
  row("mean gain", prediction.gainFrames > 0 ? decimalText("%+.2f dB", prediction.gain()) : "none");
  row("mean average error", decimalText("%.2f", means.averageError));
  row("mean average length", decimalText("%.2f", means.averageLength));
  return page;
}

}  // namespace

int runPipeline(const CliOptions& o) {
  // Nothing is opened for writing before every output is known to be a file of its own.
  if (!o.info) {
    if (!o.reportDir.empty()) checkReportDir(o.reportDir);
    if (!o.reportDir.empty() && o.chunk)
      throw UsageError(
          "--report describes a whole run, and torvane-me join joins no reports: give --report to "
          "a "
          "run without --chunk");
    const std::vector<NamedFile> files = namedFiles(o);
    // The report's pictures are outputs too, though never asked about one by one.
    std::vector<NamedFile> written = files;
    if (!o.reportDir.empty())
      for (const std::string& pattern : reportPicturePatterns(o.reportDir))
        written.push_back({"--report picture", pattern, false, true});
    const std::string shared = sharedFileProblem(written);
    if (!shared.empty()) throw UsageError(shared);
#if defined(TORVANE_HAVE_VIDEO)
    // A mistyped extension is refused, not written as raw frames (which only
    // "-", .bgra, .raw and a --raw input's other names are).
    if (!o.output.empty() && !o.rawSize && !isRawFramesName(o.output))
      if (const std::string problem = videoModule().outputNameProblem(o.output); !problem.empty())
        throw UsageError(problem);
#endif
    confirmOverwrites(files, o.overwrite, !o.demo && o.input == "-");
  }
  std::unique_ptr<FrameSource> source = openSource(o);
  if (o.info) {
    printInfo(o, *source);
    return 0;
  }
  const int32_t w = source->width(), h = source->height();
  const FrameRate rate = o.fps ? FrameRate{o.fps->first, o.fps->second} : source->frameRate();
  bool countExact = true;  // the container's frame count is not a guess
#if defined(TORVANE_HAVE_VIDEO)
  const VideoStreamInfo* video = videoStreamInfo(*source);
  if (video != nullptr) countExact = !video->framesEstimated;
#endif
  ChunkPlan plan = planChunk(o);
  const int64_t framesBeforeRun = plan.firstIndex;
  auto skipsEverything = [&](int64_t framesThere) {
    return ToolError("input " + displayPath(o.input.empty() ? "demo" : o.input, false) +
                     " has only " + std::to_string(framesThere) + " frames; " +
                     (plan.active ? "--chunk " + std::to_string(plan.first) + ": starts after"
                                  : "--start " + std::to_string(o.startFrame) + " skips") +
                     " them all");
  };
  // A run that would process no frame is refused before any output exists.
  if (countExact && source->frameCount() >= 0 && framesBeforeRun >= source->frameCount())
    throw skipsEverything(source->frameCount());

  int64_t total = source->frameCount();
  if (total >= 0) total = std::max<int64_t>(0, total - framesBeforeRun);
  const int64_t processedAtMost =
      plan.reads < 0 ? -1 : plan.reads - (plan.primes ? 1 : 0) - plan.leadIn;
  if (processedAtMost >= 0) total = total < 0 ? processedAtMost : std::min(total, processedAtMost);
  const bool totalEstimated = !countExact && total != processedAtMost;

  // The report's directory first: one that cannot be made is refused before
  // any output is touched. Should the run end before the report is finished,
  // it takes its files back (and the directory, if it made it).
  const ViewSettings views = viewSettings(o);
  std::unique_ptr<Report> report;
  if (!o.reportDir.empty()) {
    const bool made = makeReportDir(o.reportDir);
    report = std::make_unique<Report>(o.reportDir, made, views, w, h, total);
  }
  struct ReportGuard {
    Report* report;
    ~ReportGuard() {
      if (report != nullptr) report->discard();
    }
  } reportGuard{report.get()};

  // From here on a signal stops the run with every output finished: none is
  // left half-written (an .mp4 without its index), even one still being opened.
  StopSignals stopSignals;
  if (o.settings.writeLog) checkLogCanBeWritten(o.settings.logPath);
  const std::string piecePath = plan.active ? piecePathOf(o) : "";
  if (plan.active && piecePath.empty())
    throw UsageError("--chunk needs a --piece FILE for its record: no output names one");
  // The pictures written: the frame's size, or the mosaic's twice it.
  const ViewSize pictureSize = toolViewSize(views, w, h);
  const int32_t ow = pictureSize.width, oh = pictureSize.height;
  const uint64_t frameBytes = uint64_t(ow) * uint64_t(oh) * 4;
  std::unique_ptr<FrameSink> sink;
  if (!o.output.empty()) sink = openSink(o, ow, oh, rate, *source);
  else if (!o.codec.empty()) throw ToolError("--codec " + o.codec + " needs an OUTPUT file");
  else if (o.crf || o.bitrate > 0)
    throw ToolError(std::string(o.crf ? "--crf" : "--bitrate") + " needs an OUTPUT file");
  if (sink && sink->leadIn() > 0) plan = planChunk(o, sink->leadIn());
  // A piece's first frame is not its run's first: the filter appends its line
  // to a log that exists, which the piece starts empty. Its record says it is
  // running until every output is whole.
  if (o.settings.writeLog && plan.primes) startPieceLog(o.settings.logPath);
  PieceRecord piece;
  if (plan.active) {
    piece = pieceRecordOf(o, w, h, inputFileName(o));
    writePieceRecord(piecePath, piece);
  }
  if (sink)
    stopSignals.add(o.output,
                    dynamic_cast<RawFrameSink*>(sink.get()) ? AbandonedAs::Raw : AbandonedAs::Video,
                    frameBytes);
  std::unique_ptr<VectorsCsv> csv;
  if (!o.vectorsCsv.empty()) {
    csv = std::make_unique<VectorsCsv>(o.vectorsCsv);
    stopSignals.add(o.vectorsCsv, AbandonedAs::Text);
  }
  std::unique_ptr<VectorsJson> vectorsJson;
  if (!o.vectorsJson.empty()) {
    vectorsJson = std::make_unique<VectorsJson>(o.vectorsJson);
    stopSignals.add(o.vectorsJson, AbandonedAs::Text);
  }
  std::unique_ptr<PredictionStatsFile> stats;
  if (!o.statsPath.empty()) {
    stats = std::make_unique<PredictionStatsFile>(o.statsPath, o.settings.rgbArithmetic);
    stopSignals.add(o.statsPath, AbandonedAs::Text);
  }
  if (!o.plotPath.empty()) {
    touchChart(o.plotPath);
    stopSignals.add(o.plotPath, AbandonedAs::Chart);
  }
  if (report) stopSignals.add(report->pagePath(), AbandonedAs::Chart);

  // Without an OUTPUT the run only analyses, unless the statistics need the
  // compensated planes (which an analysis-only run does not build).
  // The prediction is measured for the statistics file, the report and the
  // chart's PSNR panel. Without an OUTPUT the run only analyses, unless the
  // measurements need the compensated planes (which an analysis-only run does
  // not build).
  const bool measuring = stats != nullptr || report != nullptr || !o.plotPath.empty();
  const bool pictureWanted = sink != nullptr || measuring;
  const int threads = o.threads > 0 ? o.threads : processorCount();
  // Frames in flight, each on an instance of its own (1: one instance). The
  // report draws its sampled frames' pictures from the frame's planes, in
  // frame order: a run with one keeps one frame at a time.
  const int inFlight = report ? 1
                       : o.frameThreads > 0
                           ? std::min(o.frameThreads, threads)
                           : defaultFrameThreads(threads, w, h, pictureWanted, total);
  // The tool's own threads, handed to the run as its runner (a pool the module
  // starts for itself on the heap ran 15 threads some 5% slower here).
  WorkerPool pool(inFlight == 1 ? threads : 1);
  FilterHost host;
  host.setRowRunner(pool.rowRunner());
  // A picture the tool draws itself: the filter renders no vectors, and for a
  // view only its (cheapest) source picture, which the tool then draws over.
  const bool toolPicture = sink && toolDraws(views);
  FilterSettings filterSettings = o.settings;
  if (toolPicture) {
    filterSettings.showVectors = false;
    if (views.view != ToolView::Filter) filterSettings.picture = Picture::Source;
  }
  // With several instances the tool writes the log itself, in frame order
  // (each instance would write its own frames' lines as they are done).
  const bool toolWritesLog = inFlight > 1 && o.settings.writeLog;
  if (toolWritesLog) filterSettings.writeLog = false;
  auto configure = [&](FilterHost& h) {
    if (o.cpu) h.setCpuLevel(*o.cpu);
    if (o.search) h.setSearchMode(*o.search);
    h.setTieRule(o.ties);
    h.setPictureWanted(pictureWanted);
    // Then the filter builds them and renders no picture (the report draws its
    // own from the planes).
    h.setPlanesOnly(sink == nullptr && measuring);
    h.applySettings(filterSettings);
  };

  Progress progress(o.quiet, total, totalEstimated);

  RunChart chart(inputFileName(o), measuring, o.settings.rgbArithmetic);

  // Each frame's result goes to the outputs that observe the run, in this
  // order. A frame whose log line could not be written goes to none of them.
  int64_t frames = 0;
  // After each frame: the bytes the log and the vectors CSV hold, to cut them
  // back to the frames every output holds should one of them fail.
  std::vector<uint64_t> logEnds = {uint64_t(kSummarySlotBytes)}, csvEnds = {csv ? csv->bytes() : 0};
  std::string logFailure;
  StatisticsTotals totals{0.0, 0.0};
  FrameStatistics means{0.0, 0.0};
  // The statistics' means after each frame, to go back to those of the frames
  // every output holds.
  std::vector<PredictionMeans> predictionMeans = {PredictionMeans{}};
  std::vector<uint64_t> statsEnds = {stats ? stats->bytes() : 0}, jsonEnds = {0};
  const char* const predictionPlane = o.settings.rgbArithmetic ? "RGB" : "Y";
  // What each frame in flight needs besides its result: the filter's output,
  // the picture written (the output, or the mosaic's), its time, and its
  // statistics, measured where the frame was filtered.
  // A frame before a piece's first is filtered for the video alone: no log
  // line (the filter's own is dropped when the piece's log starts again at
  // its first frame), vectors or statistics.
  struct FrameSlot {
    Pixel32* output = nullptr;
    Pixel32* picture = nullptr;
    double time = 0.0;
    PredictionStats stats{};
    bool leadingIn = false;
    bool startsPieceLog = false;  // the piece's first after a lead-in
    bool damaged = false;         // the input's frame
  };
  std::vector<FrameSlot> slots(static_cast<size_t>(inFlight * FrameThreads::kFramesEach));
  // Each band of a frame is measured as soon as the run has built it, on the
  // thread that built it (while its rows are in that core's cache), and the
  // frame once its last band is done: a meter for each instance. Its sums are
  // exact at every CPU level: the best the CPU runs, or --cpu.
  std::vector<std::unique_ptr<PredictionMeter>> meters;
  for (int k = 0; measuring && k < inFlight; ++k)
    meters.push_back(std::make_unique<PredictionMeter>(
        w, h, o.settings.rgbArithmetic, kernelTable(o.cpu ? *o.cpu : detectCpuLevel())));
  auto observeBands = [&](FilterHost& h, int k) {
    if (measuring)
      h.addBandObserver([&, k](const FrameResult& r, int32_t y0, int32_t y1) {
        meters[size_t(k)]->addBand(r, y0, y1);
      });
  };
  // The work on a frame's own planes and picture, on the thread that filtered
  // it, with the threads that filtered it.
  auto drawAndMeasure = [&](FrameSlot& slot, PredictionMeter* meter, const FrameResult& r,
                            const RowRunner& runner) {
    if (meter != nullptr && slot.leadingIn) meter->forget();  // its bands, measured all the same
    else if (meter != nullptr) slot.stats = meter->measure(r, slot.time);
    if (toolPicture)
      drawToolView(PixelView{slot.picture, ptrdiff_t(ow) * 4, ow, oh}, r, views, runner);
  };
  // The files the frames go to, frame after frame in order.
  auto writeInOrder = [&](const FrameSlot& slot, const FrameResult& r) {
    if (toolWritesLog) {
      // The lines and totals the filter writes itself with one frame at a time.
      if (slot.startsPieceLog) startPieceLog(o.settings.logPath);
      writeMotionLog(o.settings.logPath.c_str(), r.frameCount, r.statistics, r.sourceFrame);
    }
    if (slot.leadingIn) return;
    if (o.settings.writeLog) {
      // The filter leaves the log as it was when a line cannot be written.
      logEnds.push_back(logEnds.back() +
                        formatFrameLine(r.frameCount, r.statistics, r.sourceFrame).size());
      if (fileSize(o.settings.logPath) != logEnds.back()) {
        logFailure = "cannot write log " + displayPath(o.settings.logPath, true) +
                     ": its line of frame " + std::to_string(frames) +
                     " was not written (is the disk full?)";
        return;
      }
    }
    if (csv) {
      csv->writeFrame(r);
      csvEnds.push_back(csv->bytes());
    }
    if (vectorsJson) {
      vectorsJson->writeFrame(r, slot.time);
      jsonEnds.push_back(vectorsJson->bytes());
    }
    if (measuring) {
      if (stats) {
        stats->writeFrame(slot.stats);
        statsEnds.push_back(stats->bytes());
      }
      chart.addPrediction(slot.stats);
      // (With a report the frame is run alone: r has its planes.)
      if (report) report->addFrame(r, slot.stats, o.settings.rgbArithmetic);
      PredictionMeans m = predictionMeans.back();
      m.add(slot.stats, o.settings.rgbArithmetic);
      predictionMeans.push_back(m);
      progress.setPrediction(predictionPlane, m.psnr(), m.gain());
    }
    ++frames;
    totals = addFrame(totals, r.statistics);
    means = meansOver(totals, frames);
    chart.addFrame(r.sourceFrame, r.statistics, slot.damaged);
  };
  // Without an OUTPUT the filter writes no picture (setPictureWanted above) and
  // nothing reads its output buffer: one buffer serves every frame, left
  // uninitialised, so that its pages are never even mapped (zeroing a frame of
  // them cost more than a frame's search on 15 threads). The mosaic's frames
  // are drawn from the frame's planes: the filter's picture goes to such a
  // buffer too. (One for each instance: one that renders a picture nobody
  // reads, for the statistics or the mosaic, writes it.)
  const bool ownPicture = sink && (ow != w || oh != h);
  std::vector<std::unique_ptr<Pixel32[]>> unreadOutputs(sink && !ownPicture ? 0 : size_t(inFlight));
  for (std::unique_ptr<Pixel32[]>& unread : unreadOutputs) {
    unread.reset(new (std::nothrow) Pixel32[size_t(w) * size_t(h)]);
    if (!unread)
      throw ToolError("cannot allocate the filter's output buffer for " + std::to_string(w) + "x" +
                      std::to_string(h) + " frames");
  }

  std::unique_ptr<FrameThreads> frameThreads;
  if (inFlight == 1) {
    configure(host);
    observeBands(host, 0);
    host.addFrameObserver([&](const FrameResult& r) {
      drawAndMeasure(slots[0], measuring ? meters[0].get() : nullptr, r, pool.rowRunner());
      writeInOrder(slots[0], r);
    });
    if (!host.start(w, h))
      throw ToolError("cannot allocate the filter's buffers for " + std::to_string(w) + "x" +
                      std::to_string(h) + " frames");
  } else {
    frameThreads = std::make_unique<FrameThreads>(
        inFlight, threads, w, h,
        [&](FilterHost& h, int k) {
          configure(h);
          observeBands(h, k);
        },
        [&](size_t slot, int k, const FrameResult& r, const RowRunner& runner) {
          drawAndMeasure(slots[slot], measuring ? meters[size_t(k)].get() : nullptr, r, runner);
        },
        [&] {
          std::vector<Pixel32*> scratch;
          for (const std::unique_ptr<Pixel32[]>& unread : unreadOutputs)
            scratch.push_back(unread.get());
          return scratch;
        }());
  }

  // Reader -> filter (this thread) -> writer, so decoding, filtering and
  // encoding of neighbouring frames overlap.
  BoundedQueue<Frame> decoded =
      source->framesMapped() ? BoundedQueue<Frame>(kMappedFramesAhead, kMappedFramesAhead / 2)
                             : BoundedQueue<Frame>(kQueuedFrames);
  BoundedQueue<Frame> filtered(kQueuedFrames);
  FramePool buffers(2 * kQueuedFrames + 4 + (inFlight > 1 ? 2 * slots.size() : 0));
  std::exception_ptr readError, writeError, filterError;
  int64_t skipped = 0;
  bool inputEnded = false;
  int64_t originPts = kNoTimestamp;  // a piece's: the run's first frame's timestamp
  std::thread reader([&] {
    try {
      Frame scratch;
      // A piece reads its run's first frame for its timestamp, the outputs' origin.
      while (skipped < plan.skip && !stopSignal() &&
             (plan.primes && skipped == o.startFrame ? source->read(scratch)
                                                     : source->skip(scratch))) {
        if (plan.primes && skipped == o.startFrame) originPts = scratch.pts;
        ++skipped;
      }
      int64_t n = 0;
      while ((plan.reads < 0 || n < plan.reads) && !stopSignal()) {
        Frame f;
        // A mapped frame's pixels stay in the source: it takes no buffer
        // (one handed back unused would be an empty one the filter takes next).
        if (!source->framesMapped()) f.pixels = buffers.take();
        if (!source->read(f)) {
          inputEnded = true;
          break;
        }
        // Read into a buffer (past the mapped part of a file that grew), a
        // frame queues no deeper than a decoded one: memory stays as small.
        const bool ownsPixels = f.mapped == nullptr;
        if (!decoded.push(std::move(f), ownsPixels ? kQueuedFrames : SIZE_MAX)) break;
        ++n;
      }
      // Whether a piece that reached its end reached the input's too.
      if (plan.active && !inputEnded && n == plan.reads && !stopSignal())
        inputEnded = !source->skip(scratch);
    } catch (...) {
      readError = std::current_exception();
    }
    decoded.close();
  });
  std::thread writer;
  int64_t written = 0;  // frames the sink took without an error
  if (sink) {
    writer = std::thread([&] {
      try {
        while (std::optional<Frame> f = filtered.pop()) {
          sink->write(*f);
          ++written;
          buffers.give(std::move(f->pixels));
        }
      } catch (...) {
        writeError = std::current_exception();
        filtered.abandon();
        decoded.abandon();
      }
    });
  }

  const TimeBase timeBase = source->timeBase();
  auto timeOf = [&](const Frame& f) {
    return f.pts != kNoTimestamp && timeBase.valid()
               ? double(f.pts) * double(timeBase.num) / double(timeBase.den)
               : double(f.index) / rate.value();
  };
  // The output frame of an input, its pixels for the sink to take.
  auto outputFrame = [&](const Frame& in) {
    Frame out;
    out.width = ow;
    out.height = oh;
    out.index = in.index;
    out.pts = in.pts;
    if (sink) {
      out.pixels = buffers.take();
      out.pixels.resize(size_t(ow) * size_t(oh));
    }
    return out;
  };
  // Where the frame's pictures go; unread: the instance's unread output.
  auto placePictures = [&](FrameSlot& slot, Frame& out, Pixel32* unread) {
    slot.picture = sink ? out.pixels.data() : nullptr;
    slot.output = sink && !ownPicture ? slot.picture : unread;
  };
  // A piece's frames: the one it primes the filter with (false: it comes
  // next, or there is none), the hashes its record keeps, and whether a frame
  // leads in (the first of the piece then starts its log again).
  bool primed = !plan.primes;
  auto primingFrame = [&](const Frame& in) {
    if (in.index == plan.firstIndex - 1) piece.before = frameHash(in.data(), w, h);
    if (primed) return false;
    // The frame before the piece's first: searched against by it, never output.
    primed = true;
    if (plan.primes && skipped == o.startFrame) originPts = in.pts;
    if (sink) sink->setTimeOrigin(originPts);
    return true;
  };
  bool leadingIn = false;
  auto placeInPiece = [&](FrameSlot& slot, const Frame& in) {
    if (in.index == plan.lastIndex) piece.last = frameHash(in.data(), w, h);
    slot.damaged = in.damaged;
    slot.startsPieceLog = leadingIn && in.index == plan.firstIndex && o.settings.writeLog;
    slot.leadingIn = leadingIn = in.index < plan.firstIndex;
  };
  // The run's frames before the first one filtered: a piece's first is its
  // run's frame plan.first, the lead-in's before it.
  const int64_t framesBefore = plan.first - plan.leadIn;
  if (!frameThreads) {
    try {
      while (std::optional<Frame> in = decoded.pop()) {
        if (primingFrame(*in)) {
          host.prime(in->data(), int32_t(framesBefore));
          buffers.give(std::move(in->pixels));
          continue;
        }
        placeInPiece(slots[0], *in);
        // The filter logged the lead-in's frames as it logs any: the piece's log
        // starts again with its first frame.
        if (slots[0].startsPieceLog) startPieceLog(o.settings.logPath);
        Frame out = outputFrame(*in);
        slots[0].time = timeOf(*in);
        placePictures(slots[0], out, unreadOutputs.empty() ? nullptr : unreadOutputs[0].get());
        host.run(in->data(), slots[0].output, int32_t(in->index));
        buffers.give(std::move(in->pixels));
        if (!logFailure.empty()) break;
        if (sink && !filtered.push(std::move(out))) break;
        progress.update(frames, means.averageError, means.averageLength);
      }
    } catch (...) {
      filterError = std::current_exception();
    }
  } else {
    // Frame n runs on the first instance free, primed with frame n - 1: the inputs
    // from the oldest frame in flight's previous one on stay, and the frames
    // are taken back and written in order.
    std::deque<Frame> inputs;
    int64_t firstInput = 0;  // the frame count of inputs.front()
    std::vector<Frame> outputs(slots.size());
    int64_t started = 0, taken = 0;
    // Takes back the oldest frame in flight and writes it; false: the run stops.
    auto takeOldest = [&] {
      const size_t k = frameThreads->slotOf(taken);
      const FrameResult& r = frameThreads->finish(taken++);
      writeInOrder(slots[k], r);
      // Its previous frame is no instance's input any more.
      for (; firstInput < taken - 1; ++firstInput) {
        buffers.give(std::move(inputs.front().pixels));
        inputs.pop_front();
      }
      if (!logFailure.empty()) return false;
      if (sink && !filtered.push(std::move(outputs[k]))) return false;
      progress.update(frames, means.averageError, means.averageLength);
      return true;
    };
    try {
      while (std::optional<Frame> in = decoded.pop()) {
        if (primingFrame(*in)) {
          // The previous frame of the run's first, as that of any other.
          inputs.push_back(std::move(*in));
          firstInput = -1;
          continue;
        }
        if (started - taken == frameThreads->window() && !takeOldest()) break;
        const size_t k = frameThreads->slotOf(started);
        outputs[k] = outputFrame(*in);
        FrameSlot& slot = slots[k];
        placeInPiece(slot, *in);
        slot.time = timeOf(*in);
        // (A picture nobody reads goes to the buffer of the instance that runs it.)
        placePictures(slot, outputs[k], nullptr);
        inputs.push_back(std::move(*in));
        const Pixel32* previous = inputs.size() > 1 ? inputs[inputs.size() - 2].data() : nullptr;
        frameThreads->start(started, previous, int32_t(framesBefore + started),
                            inputs.back().data(), slot.output, int32_t(inputs.back().index));
        ++started;
      }
      while (taken < started && takeOldest()) {
      }
    } catch (...) {
      filterError = std::current_exception();
    }
    // The frames still in flight finish unseen after a failure.
    for (; taken < started; ++taken) try {
        frameThreads->finish(taken);
      } catch (...) {
      }
    frameThreads.reset();
  }
  decoded.abandon();
  reader.join();
  filtered.close();
  if (writer.joinable()) writer.join();
  host.end();

  // Finish every output for what was processed, whatever went wrong. After a
  // failed write every output is brought back to the frames all of them hold.
  std::exception_ptr closeError;
  auto closing = [&](auto&& f) {
    try {
      f();
    } catch (...) {
      if (!closeError) closeError = std::current_exception();
    }
  };
  if (stopSignal() && !o.quiet && stopSignals.unfinished() > 0) {
    const int n = stopSignals.unfinished();
    toolMessage("finishing " + std::to_string(n) + " output" + (n == 1 ? "" : "s") +
                "; press Ctrl-C again to abandon " + (n == 1 ? "it" : "them"));
  }
  if (sink) closing([&] { sink->close(); });
  stopSignals.finished(o.output);
  const bool videoFailed = sink && (writeError || closeError);
  int64_t held = frames;  // the frames every output holds
  std::string videoNote;
  if (videoFailed && o.output != "-") {
    const bool raw = dynamic_cast<RawFrameSink*>(sink.get()) != nullptr;
    const int64_t decodable = raw ? std::min(written, int64_t(fileSize(o.output) / frameBytes))
                                  : framesThatDecode(o.output, frames);
    if (raw) cutFile(o.output, uint64_t(decodable) * frameBytes);  // no partial frame
    held = std::min(held, decodable);
    videoNote = held > 0
                    ? "output " + displayPath(o.output, true) + " is cut short: it keeps the " +
                          std::to_string(held) + " frames that decode"
                    : "output " + displayPath(o.output, true) + " holds no frame: removed";
  } else if (videoFailed) {
    held = std::min(held, written);
  }
  if (csv) closing([&] { csv->close(); });
  stopSignals.finished(o.vectorsCsv);
  // A frame the CSV could not take whole, or one another output lacks, is cut off.
  if (csv && fileSize(o.vectorsCsv) != csvEnds[size_t(held)])
    cutFile(o.vectorsCsv, csvEnds[size_t(held)]);
  if (vectorsJson) closing([&] { vectorsJson->close(); });
  stopSignals.finished(o.vectorsJson);
  if (vectorsJson && fileSize(o.vectorsJson) != jsonEnds[size_t(held)])
    cutFile(o.vectorsJson, jsonEnds[size_t(held)]);
  if (stats) closing([&] { stats->close(); });
  stopSignals.finished(o.statsPath);
  if (stats && fileSize(o.statsPath) != statsEnds[size_t(held)])
    cutFile(o.statsPath, statsEnds[size_t(held)]);
  if (measuring) {
    const PredictionMeans& m = predictionMeans[size_t(held)];
    progress.setPrediction(predictionPlane, m.psnr(), m.gain());
  }
  if (held < frames) {
    chart.keepFrames(size_t(held));
    totals = StatisticsTotals{0.0, 0.0};
    for (int64_t k = 0; k < held; ++k) totals = addFrame(totals, chart.statistics(size_t(k)));
    means = held > 0 ? meansOver(totals, held) : FrameStatistics{0.0, 0.0};
  }
  if (o.settings.writeLog && held > 0 && fileSize(o.settings.logPath) != logEnds[size_t(held)])
    cutLog(o.settings.logPath, logEnds[size_t(held)], means.averageError, means.averageLength);
  frames = held;
  if (!o.plotPath.empty()) {
    bool chartWritten = false;
    closing([&] {
      writeSvgChart(o.plotPath, chart.data());
      chartWritten = true;
    });
    // A chart cut off part-way is no chart.
    if (closeError && !chartWritten) removeRegularFile(o.plotPath);
  }
  stopSignals.finished(o.plotPath);
  int64_t damaged = 0;
#if defined(TORVANE_HAVE_VIDEO)
  if (video != nullptr) {
    damaged = videoModule().damagedStretches(*source);
    if (damaged > 0)
      progress.addNote(std::to_string(damaged) + " damaged stretch" + (damaged == 1 ? "" : "es") +
                       " in the input");
    if (video->hasAudio && sink) progress.addNote("the input's audio is not written");
  }
#endif
  // The report, written last for the frames every output holds; one that
  // failed part-way, or holds no frame, takes its files back.
  if (report && !report->failed() && frames > 0) {
    closing([&] {
      report->finish(frames, reportPageOf(o, w, h, rate, frames, predictionMeans[size_t(frames)],
                                          means, damaged, pool.threads()));
      reportGuard.report = nullptr;
    });
  }
  if (report) stopSignals.finished(report->pagePath());
  progress.finish(frames, means.averageError, means.averageLength);
  if (stats && !o.quiet)
    if (const std::string advice = zeroTieAdvice(predictionMeans[size_t(frames)]); !advice.empty())
      toolMessage(advice);
  // A file that holds no frame is no output (an input that turned out to have
  // none to process, or a signal before the first): none is left behind.
  if (frames == 0) {
    for (const std::string& path : {o.output, o.vectorsCsv, o.vectorsJson, o.plotPath, o.statsPath})
      if (!path.empty()) removeRegularFile(path);
    if (o.settings.writeLog && (logEnds.size() > 1 || plan.primes))
      removeRegularFile(o.settings.logPath);
    if (plan.active) removeRegularFile(piecePath);
  }
  if (!videoNote.empty()) toolWarning(videoNote);
  if (!logFailure.empty()) throw ToolError(logFailure);
  for (const std::exception_ptr& e : {filterError, writeError, closeError, readError})
    if (e) std::rethrow_exception(e);
  if (const int signal = stopSignal())
    throw Interrupted("interrupted by " + signalName(signal) + ": the outputs hold the " +
                          std::to_string(frames) + " frames processed",
                      signal);
  source->finish();
  if (skipped < plan.skip) throw skipsEverything(skipped);
  if (plan.active && frames == 0) throw skipsEverything(framesBeforeRun);
  if (plan.active)
    finishPiece(piecePath, piece, o, chart, inputEnded || (plan.endIsRunEnd && !piece.last.empty()),
                dynamic_cast<RawFrameSink*>(sink.get()) != nullptr);
  return 0;
}
