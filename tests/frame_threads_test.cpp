// Several frames in flight (--frame-threads) against one frame at a time: the
// whole tool run in this process (so that ThreadSanitizer sees every thread),
// every file it writes compared byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "options.h"
#include "test_support.h"
#include "tool_pipeline.h"

namespace fs = std::filesystem;

namespace {

// A directory of the test's own, made the working directory: the log's name
// must be short (the filter keeps at most 49 bytes of it).
fs::path testDir() {
  const fs::path d = fs::temp_directory_path() /
                     ("torvane-frame-threads-" + std::to_string(::getpid())) /
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(d);
  fs::current_path(d);
  return d;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The files a run writes into dir/name-*, with `options` and the input.
struct Written {
  std::string log, vectors, json, stats, chart, pictures;
};

Written runTool(const fs::path& dir, const std::string& name,
                const std::vector<std::string>& options, bool picture) {
  const fs::path base = dir / name;
  std::vector<std::string> args = {"-q", "-y"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(),
              {"--log", name + "-log.csv", "--vectors-csv", base.string() + "-vectors.csv",
               "--vectors-json", base.string() + "-vectors.jsonl", "--stats",
               base.string() + "-stats.csv", "--plot", base.string() + "-chart.svg"});
  if (picture) args.push_back(base.string() + "-out.bgra");
  EXPECT_EQ(runPipeline(parseOptions(args)), 0) << name;
  return Written{slurp(name + "-log.csv"),
                 slurp(base.string() + "-vectors.csv"),
                 slurp(base.string() + "-vectors.jsonl"),
                 slurp(base.string() + "-stats.csv"),
                 slurp(base.string() + "-chart.svg"),
                 picture ? slurp(base.string() + "-out.bgra") : ""};
}

// Each picture setting (the first `settingsRun` of them) at several thread and
// frame-thread counts (0: the tool's own choice), each run's files against one
// frame on one thread.
void expectTheSameFilesInFlight(const fs::path& dir, const std::vector<std::string>& input,
                                size_t settingsRun = SIZE_MAX) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool picture;
  } settings[] = {
      {"residual", {}, true},
      {"analysis", {}, false},
      {"vectors-rgb", {"--vectors", "--rgb", "--show", "compensated"}, true},
      {"flow-view", {"--show", "flow", "--vectors"}, true},
      {"mosaic", {"--show", "mosaic", "--arrows"}, true},
  };
  const struct {
    int threads, frameThreads;
  } counts[] = {{1, 1}, {4, 1}, {2, 2}, {4, 2}, {3, 3}, {7, 3}, {6, 0}, {5, 5}};
  for (size_t k = 0; k < settingsRun && k < std::size(settings); ++k) {
    const auto& s = settings[k];
    Written first;
    for (const auto& c : counts) {
      const std::string name = std::string(s.name) + "-" + std::to_string(c.threads) + "-" +
                               std::to_string(c.frameThreads);
      SCOPED_TRACE(name);
      std::vector<std::string> options = input;
      options.insert(options.end(), s.options.begin(), s.options.end());
      options.insert(options.end(), {"--threads", std::to_string(c.threads)});
      if (c.frameThreads > 0)
        options.insert(options.end(), {"--frame-threads", std::to_string(c.frameThreads)});
      const Written w = runTool(dir, name, options, s.picture);
      if (&c == counts) {
        first = w;
        ASSERT_FALSE(first.log.empty());
        ASSERT_EQ(first.pictures.empty(), !s.picture);
        continue;
      }
      EXPECT_EQ(w.log, first.log);
      EXPECT_EQ(w.vectors, first.vectors);
      EXPECT_EQ(w.json, first.json);
      EXPECT_EQ(w.stats, first.stats);
      EXPECT_EQ(w.chart, first.chart);
      EXPECT_TRUE(w.pictures == first.pictures) << "the pictures differ";
    }
  }
}

}  // namespace

// The demo clip's frames come in buffers of the reader's, which go back to
// it once no frame in flight reads them. (It is slow to draw: two settings.)
TEST(FrameThreads, TheDemoClipGivesTheSameFilesInFlight) {
  const fs::path dir = testDir();
  expectTheSameFilesInFlight(dir, {"--demo", "--frames", "13"}, 2);
  fs::current_path(dir.parent_path());
  fs::remove_all(dir);
}

// Raw frames from a file, read in place (mapped): the frames in flight read
// the source's own memory.
TEST(FrameThreads, MappedRawFramesGiveTheSameFilesInFlight) {
  const fs::path dir = testDir();
  const std::string raw = (dir / "clip.bgra").string();
  ASSERT_EQ(runPipeline(parseOptions(
                {"-q", "-y", "--demo", "--start", "20", "--frames", "16", "--draw-nothing", raw})),
            0);
  expectTheSameFilesInFlight(dir, {"--raw", "320x240", "--frames", "11", raw});
  // A run that starts inside the input: the log's numbers, and its first
  // frame compared with itself, as one frame at a time gives them. (With the
  // filter's picture and every text output: the pictures' settings are the
  // same in any run.)
  expectTheSameFilesInFlight(dir, {"--raw", "320x240", "--start", "6", raw}, 1);
  // A piece of a run: its first frame searched against the one before it,
  // which only primes the first instance.
  expectTheSameFilesInFlight(dir, {"--raw", "320x240", "--chunk", "5:13", raw}, 1);
  fs::current_path(dir.parent_path());
  fs::remove_all(dir);
}
