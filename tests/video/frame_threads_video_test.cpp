// Several frames in flight on a video file: real footage decoded by the
// FFmpeg libraries, written losslessly (FFV1) and as H.264, with every text
// output, byte for byte the files of one frame at a time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool on one video with different thread counts and requires output files that are
// byte-identical to those of a single-threaded first run. Each test works in its own temporary
// directory, reads the files of a run into strings, keeps the first set as the reference and
// compares later sets by index. One test varies worker and frame threads on the installed footage;
// the other varies decode threads on an H.264 clip made from it. Both skip when the footage is
// absent.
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
    // For {15, 0} the option is left out altogether, so the default is tested instead of a literal
    // 0 being passed.
    if (c.frameThreads > 0)
      args.insert(args.end(), {"--frame-threads", std::to_string(c.frameThreads)});
    std::vector<std::string> written;
    for (const char* output : {"out.mkv", "out.mp4"}) {
      std::vector<std::string> run = args;
      run.insert(run.end(), {kFootage, output});
      const ToolResult r = runTool(run, dir.path());
      ASSERT_EQ(r.status, 0) << r.errors;
    }
    // Both runs write the same four text files, so what is read here comes from the out.mp4 run,
    // which came second.
    for (const char* file : files) written.push_back(readFile(dir.file(file)));
    // c is a reference into counts, so its address equals the array's only for {1, 1}. Iterating
    // by value would break this test, and that entry must stay first to be the reference.
    if (&c == counts) {
      first = written;
      // Without this check, files left empty by every run would compare equal and pass.
      for (const std::string& bytes : first) ASSERT_FALSE(bytes.empty());
      continue;
    }
    // A plain bool comparison keeps whole video files out of the failure message; files[k] names
    // the one that differs.
    for (size_t k = 0; k < written.size(); ++k) EXPECT_TRUE(written[k] == first[k]) << files[k];
  }
}

// A lossy input decoded on frame threads: the same frames as on one thread
// when the stream is intact (B-frames and all), so every file is the same.
TEST(FrameThreadsVideo, DecodeThreadsGiveTheSameFilesOnAnIntactInput) {
  if (!fs::exists(kFootage)) GTEST_SKIP() << kFootage << " is not installed";
  TempDir dir;
  // With at most 12 frames between keyframes, 40 frames span at least four groups. B-frames make
  // decoding order differ from display order.
  const std::string make = "ffmpeg -nostdin -v error -y -i '" + std::string(kFootage) +
                           "' -frames:v 40 -an -c:v libx264 -bf 3 -g 12 in.mp4";
  ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + make).c_str()), 0) << make;
  const char* const files[] = {"out.mkv", "l.csv", "v.csv"};
  std::vector<std::string> first;
  for (const char* decodeThreads : {"1", "3", "8"}) {
    SCOPED_TRACE(decodeThreads);
    const ToolResult r = runTool({"-q", "--decode-threads", decodeThreads, "--log", "l.csv",
                                  "--vectors-csv", "v.csv", "in.mp4", "out.mkv"},
                                 dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<std::string> written;
    for (const char* file : files) written.push_back(readFile(dir.file(file)));
    // This tests the list, not the file contents: after the first pass it holds three strings,
    // even if they are empty.
    if (first.empty()) {
      first = written;
      continue;
    }
    for (size_t k = 0; k < written.size(); ++k) EXPECT_TRUE(written[k] == first[k]) << files[k];
  }
  // Equal files could all lack the same frames, so the count is checked too, on the output of the
  // last run (8 threads).
  EXPECT_EQ(readVideo(dir.file("out.mkv")).size(), 40u);
  // The input exists, so the refusal comes from the count, 0 being just below the range.
  const ToolResult bad = runTool({"--decode-threads", "0", "in.mp4"}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.errors.find("--decode-threads takes a count from 1 to 64"), std::string::npos)
      << bad.errors;
}
