// The whole tool through every speed path: kernel levels, thread counts and the
// plain reference search write the same frames, log and vectors, byte for byte,
// and those of the oracle (the plain whole-frame stages with the plain
// exhaustive search) on the frames the tool decodes; runs without an output,
// which make no picture, the same log and vectors.
#include <gtest/gtest.h>

#include "demo_clip.h"
#include "oracle/plain_instance.h"
#include "test_support.h"
#include "vectors_csv.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Files {
  std::string frames, log, vectors;
};

// The oracle's frames, log and vectors for the source frames in `source`
// (width x height pixels each, numbered from firstSourceFrame), with the
// settings of the runs below: the residual after compensation, vectors drawn.
Files oracleFiles(const fs::path& dir, const std::string& source, int32_t width, int32_t height,
                  int32_t firstSourceFrame) {
  const size_t pixels = size_t(width) * size_t(height);
  const size_t frames = source.size() / (pixels * sizeof(Pixel32));
  EXPECT_EQ(frames * pixels * sizeof(Pixel32), source.size());
  const fs::path before = fs::current_path();
  fs::current_path(dir);  // the log's name is short and relative, as the tool's
  Files out;
  {
    FilterSettings settings;
    settings.showVectors = true;
    settings.writeLog = true;
    settings.logPath = "oracle.csv";
    PlainInstance oracle(PlainInstance::Search::Reference);
    oracle.applySettings(settings);
    EXPECT_TRUE(oracle.start(width, height));
    VectorsCsv csv((dir / "oracle-vectors.csv").string());
    std::vector<Pixel32> in(pixels), frame(pixels);
    for (size_t f = 0; f < frames; ++f) {
      std::memcpy(in.data(), source.data() + f * pixels * sizeof(Pixel32),
                  pixels * sizeof(Pixel32));
      FrameResult result{};
      result.frameCount = oracle.record().run.frameCount;
      oracle.run(in.data(), frame.data(), firstSourceFrame + int32_t(f));
      result.blockRows = oracle.record().run.blockRows;
      result.blockCols = oracle.record().run.blockCols;
      result.vectors = oracle.record().run.vectors;
      csv.writeFrame(result);
      out.frames.append(reinterpret_cast<const char*>(frame.data()), pixels * sizeof(Pixel32));
    }
    csv.close();
  }
  fs::current_path(before);
  out.log = slurp(dir / "oracle.csv");
  out.vectors = slurp(dir / "oracle-vectors.csv");
  return out;
}

void expectEveryPathGivesTheSameFiles(const std::string& tag, const std::string& input,
                                      int32_t width, int32_t height, int32_t firstSourceFrame) {
  const fs::path dir =
      fs::temp_directory_path() / ("torvane-speed-paths-" + tag + "-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Run {
    const char* name;
    const char* environment;
    const char* options;
  };
  // The first is the plain path: scalar kernels, plain stages, exhaustive scan.
  // The last takes its level and search from the environment, which the
  // module reads when no option says otherwise.
  const Run runs[] = {
      {"reference", "", "--cpu c --search reference --threads 1"},
      {"default", "", ""},
      {"one-thread", "", "--threads 1"},
      {"three-threads", "", "--threads 3"},
      {"c", "", "--cpu c --threads 2"},
      {"sse2", "", "--cpu sse2 --threads 2"},
      {"exhaustive", "", "--search exhaustive --threads 2"},
      {"dense", "", "--search dense --threads 2"},
      {"dense-sse2", "TORVANE_CPU=sse2 TORVANE_SEARCH=dense", "--threads 1"},
  };
  std::string frames0, log0, vectors0;
  for (const Run& r : runs) {
    const fs::path out = dir / (std::string(r.name) + ".bgra");
    const fs::path log = dir / (std::string(r.name) + ".csv");
    const fs::path vectors = dir / (std::string(r.name) + "-vectors.csv");
    const std::string cmd = "cd " + dir.string() + " && env " + r.environment + " " +
                            TORVANE_ME_BINARY + " -q " + r.options + " " + input +
                            " --vectors --log " + log.filename().string() + " --vectors-csv " +
                            vectors.string() + " " + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    if (&r == runs) {
      frames0 = slurp(out);
      log0 = slurp(log);
      vectors0 = slurp(vectors);
      ASSERT_FALSE(frames0.empty());
      ASSERT_FALSE(vectors0.empty());
      // The oracle, on the source frames as the tool decodes them (with
      // --draw-nothing its output is the source).
      const fs::path source = dir / "source.bgra";
      const std::string decode = std::string(TORVANE_ME_BINARY) + " -q --threads 1 " + input +
                                 " --draw-nothing " + source.string();
      ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
      const Files oracle = oracleFiles(dir, slurp(source), width, height, firstSourceFrame);
      EXPECT_TRUE(oracle.frames == frames0) << "the tool's frames differ from the oracle's";
      EXPECT_EQ(oracle.log, log0) << "oracle";
      EXPECT_EQ(oracle.vectors, vectors0) << "oracle";
      continue;
    }
    EXPECT_TRUE(slurp(out) == frames0) << r.name << ": output frames differ";
    EXPECT_EQ(slurp(log), log0) << r.name;
    EXPECT_EQ(slurp(vectors), vectors0) << r.name;
  }
  // Without an OUTPUT the run only analyses (no picture is made): the same log
  // and vectors at every level, on one thread and on several.
  for (const char* level : kCpuLevelNames) {
    for (const char* threads : {"1", "4"}) {
      const std::string name = std::string("no-output-") + level + "-" + threads;
      const fs::path log = dir / (name + ".csv");
      const fs::path vectors = dir / (name + "-vectors.csv");
      const std::string cmd = "cd " + dir.string() + " && " + TORVANE_ME_BINARY + " -q --cpu " +
                              level + " --threads " + threads + " " + input + " --vectors --log " +
                              log.filename().string() + " --vectors-csv " + vectors.string();
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      EXPECT_EQ(slurp(log), log0) << name;
      EXPECT_EQ(slurp(vectors), vectors0) << name;
    }
  }
  fs::remove_all(dir);
}

TEST(SpeedPaths, EveryLevelThreadCountAndSearchGiveTheSameFiles) {
  expectEveryPathGivesTheSameFiles("demo", "--demo --frames 3", DemoClipSource::kWidth,
                                   DemoClipSource::kHeight, 0);
}

// Real footage, where the machine has it (Debian's opencv-doc).
TEST(SpeedPaths, RealFootageGivesTheSameFilesOnEveryPath) {
  const fs::path clip = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
  if (!fs::exists(clip)) GTEST_SKIP() << clip << " is not installed";
  expectEveryPathGivesTheSameFiles("vtest", "--start 100 --frames 3 " + clip.string(), 768, 576,
                                   100);
}

}  // namespace
