// Several frames in flight on a video file: real footage decoded by the
// FFmpeg libraries, written losslessly (FFV1) and as H.264, with every text
// output, byte for byte the files of one frame at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;

const char kFootage[] = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

}  // namespace

TEST(FrameThreadsVideo, RealFootageGivesTheSameFilesInFlight) {
  if (!fs::exists(kFootage)) GTEST_SKIP() << kFootage << " is not installed";
  TempDir dir;
  const struct {
    int threads, frameThreads;  // 0: the tool's own choice
  } counts[] = {{1, 1}, {15, 1}, {2, 2}, {6, 3}, {15, 3}, {15, 0}, {8, 4}};
  const char* const files[] = {"out.mkv", "out.mp4", "l.csv", "v.csv", "s.csv", "v.jsonl"};
  std::vector<std::string> first;
  for (const auto& c : counts) {
    const std::string name = std::to_string(c.threads) + "/" + std::to_string(c.frameThreads);
    SCOPED_TRACE(name);
    std::vector<std::string> args = {"-q",
                                     "--start",
                                     "40",
                                     "--frames",
                                     "24",
                                     "--log",
                                     "l.csv",
                                     "--vectors-csv",
                                     "v.csv",
                                     "--stats",
                                     "s.csv",
                                     "--vectors-json",
                                     "v.jsonl",
                                     "--threads",
                                     std::to_string(c.threads)};
    if (c.frameThreads > 0)
      args.insert(args.end(), {"--frame-threads", std::to_string(c.frameThreads)});
    std::vector<std::string> written;
    for (const char* output : {"out.mkv", "out.mp4"}) {
      std::vector<std::string> run = args;
      run.insert(run.end(), {kFootage, output});
      const ToolResult r = runTool(run, dir.path());
      ASSERT_EQ(r.status, 0) << r.errors;
    }
    for (const char* file : files) written.push_back(readFile(dir.file(file)));
    if (&c == counts) {
      first = written;
      for (const std::string& bytes : first) ASSERT_FALSE(bytes.empty());
      continue;
    }
    for (size_t k = 0; k < written.size(); ++k) EXPECT_TRUE(written[k] == first[k]) << files[k];
  }
}
