// torvane-me: runs the motion estimation filter over a clip from the command line.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "filter_host.h"
#include "frame_io.h"
#include "options.h"
#include "thread_pool.h"
#include "vectors_csv.h"

namespace {

constexpr const char* kProgram = "torvane-me";

void report(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
}

std::unique_ptr<FrameSource> openSource(const CliOptions& o) {
  if (o.demo) return std::make_unique<DemoClipSource>();
  return std::make_unique<RawFrameSource>(o.input, o.rawSize->first, o.rawSize->second);
}

int runTool(const CliOptions& o) {
  std::unique_ptr<FrameSource> source = openSource(o);
  std::unique_ptr<FrameSink> sink;
  if (!o.output.empty()) sink = std::make_unique<RawFrameSink>(o.output);
  std::unique_ptr<VectorsCsv> csv;
  if (!o.vectorsCsv.empty()) csv = std::make_unique<VectorsCsv>(o.vectorsCsv);

  ThreadPool pool(o.threads > 0 ? o.threads : defaultThreadCount());
  ScopedRowRunner runner(pool);
  FilterHost host;
  host.applySettings(o.settings);
  const int32_t w = source->width(), h = source->height();
  if (!host.start(w, h))
    throw ToolError("cannot allocate the filter's buffers for " + std::to_string(w) + "x" +
                    std::to_string(h) + " frames");

  Frame in, out;
  out.width = w;
  out.height = h;
  out.pixels.resize(size_t(w) * size_t(h));
  int64_t frames = 0;
  while ((o.maxFrames < 0 || frames < o.maxFrames) && source->read(in)) {
    const int32_t frameCount = host.record().frameCount;
    host.run(in.pixels.data(), out.pixels.data(), int32_t(in.index));
    out.index = in.index;
    if (sink) sink->write(out);
    if (csv) csv->writeFrame(frameCount, host.record());
    ++frames;
  }
  host.end();
  if (sink) sink->close();
  if (csv) csv->close();
  source->finish();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  try {
    options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& e) {
    report(e.what());
    return 2;
  }
  if (options.help) {
    std::fputs(usageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(versionText().c_str(), stdout);
    return 0;
  }
  try {
    return runTool(options);
  } catch (const ToolError& e) {
    report(e.what());
  } catch (const std::exception& e) {
    report(e.what());
  }
  return 1;
}
