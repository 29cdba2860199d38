// torvane-me loads the FFmpeg libraries only through its video module, and only
// for video files: runs on raw frames and the demo clip start without them, and
// a missing module is one line that names it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pipeline/kernel_table.h"
#include "video_module.h"
#include "video_test_support.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

namespace fs = std::filesystem;

// status is the exit code, or -1 when the shell did not end by a normal exit.
struct ShellRun {
  int status;
  std::string errors, output;
};

// args is pasted in unquoted, so one string can hold several arguments, and env stands directly
// before the tool, so its assignment reaches that process alone. The cd comes first: relative
// names in args and both capture files land in dir, and each run overwrites the last run's
// captures.
ShellRun runIn(const TempDir& dir, const std::string& tool, const std::string& args,
               const std::string& env = "") {
  const std::string cmd =
      "cd '" + dir.path() + "' && " + env + " '" + tool + "' " + args + " >stdout.txt 2>stderr.txt";
  const int raw = std::system(cmd.c_str());
  return ShellRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(dir.file("stderr.txt")),
                  readFile(dir.file("stdout.txt"))};
}

TEST(VideoModule, TheToolItselfLinksNoneOfTheLibraries) {
  TempDir dir;
  // The loader lists the libraries it would load, and runs nothing.
  const ShellRun r = runIn(dir, TORVANE_ME_PATH, "--version", "LD_TRACE_LOADED_OBJECTS=1");
  ASSERT_EQ(r.status, 0) << r.errors;
  // Finding libc proves that a listing was really printed; without it the absence checks below
  // would also pass on empty output.
  ASSERT_NE(r.output.find("libc.so"), std::string::npos) << r.output;
  for (const char* library : {"libavcodec", "libavformat", "libswscale", "libavutil"})
    EXPECT_EQ(r.output.find(library), std::string::npos) << library << " in\n" << r.output;
  EXPECT_TRUE(fs::exists(fs::path(TORVANE_ME_PATH).parent_path() / kVideoModuleFile));
}

TEST(VideoModule, WithoutTheModuleRawFramesWorkAndVideoFilesSayWhatIsMissing) {
  TempDir dir;
  const std::string tool = dir.file("torvane-me");
  fs::copy_file(TORVANE_ME_PATH, tool);
  writeRaw(dir.file("in.bgra"), syntheticClip(40, 24, 3, 5));
  writeVideo(dir.file("in.mkv"), syntheticClip(40, 24, 3, 5));
  for (const char* args : {"--version", "--help", "-q --demo --frames 2 --log demo.csv",
                           "-q --raw 40x24 --log raw.csv in.bgra",
                           "-q --raw 40x24 in.bgra out.bgra", "--info --raw 40x24 in.bgra"}) {
    const ShellRun r = runIn(dir, tool, args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.errors;
    EXPECT_EQ(r.errors, "") << args;
  }
  const std::string missing =
      "torvane-me: cannot load the video module " + dir.file(kVideoModuleFile);
  for (const char* args : {"-q in.mkv", "--info in.mkv", "-q --raw 40x24 in.bgra out.mkv"}) {
    const ShellRun r = runIn(dir, tool, args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.errors.rfind(missing, 0), 0u) << args << ": " << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << args << ": " << r.errors;
  }
  const std::string version = runIn(dir, tool, "--version").output;
  EXPECT_NE(version.find("\nFFmpeg libraries: none: cannot load the video module " +
                         dir.file(kVideoModuleFile) + ": "),
            std::string::npos)
      << version;
  EXPECT_FALSE(fs::exists(dir.file("out.mkv")));
  EXPECT_EQ(fs::file_size(dir.file("out.bgra")), fs::file_size(dir.file("in.bgra")));
}

// Beside the tool in any directory (a build tree may be named bin), else under
// the prefix of a PREFIX/bin/torvane-me; missing, the error names where it was
// looked for.
TEST(VideoModule, FoundBesideTheToolOrUnderItsPrefix) {
  const fs::path module = fs::path(TORVANE_ME_PATH).parent_path() / kVideoModuleFile;
  const std::string installed = std::string(kVideoModuleInstallDir) + "/" + kVideoModuleFile;
  const struct {
    const char* tool;     // where the tool is copied, under the test's directory
    std::string module;   // where the module is, "" for nowhere
    std::string missing;  // the path the error names when it is nowhere
  } cases[] = {
      {"bin/torvane-me", std::string("bin/") + kVideoModuleFile, ""},
      {"bin/torvane-me", installed, ""},
      {"opt/torvane-me", std::string("opt/") + kVideoModuleFile, ""},
      {"bin/torvane-me", "", installed},
      {"opt/torvane-me", "", std::string("opt/") + kVideoModuleFile},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path tool = dir.file(c.tool);
    fs::create_directories(tool.parent_path());
    fs::copy_file(TORVANE_ME_PATH, tool);
    if (!c.module.empty()) {
      fs::create_directories(fs::path(dir.file(c.module)).parent_path());
      fs::copy_file(module, dir.file(c.module));
    }
    const ShellRun r = runIn(dir, tool.string(), "-q --demo --frames 2 out.mkv");
    if (c.module.empty()) {
      EXPECT_EQ(r.status, 1) << c.tool;
      EXPECT_EQ(r.errors.rfind(
                    "torvane-me: cannot load the video module " + dir.file(c.missing) + ": ", 0),
                0u)
          << c.tool << ": " << r.errors;
    } else {
      EXPECT_EQ(r.status, 0) << c.tool << " with " << c.module << ": " << r.errors;
      EXPECT_TRUE(fs::exists(dir.file("out.mkv"))) << c.tool << " with " << c.module;
    }
  }
}

// --version: the project's version, the libraries the module runs with (as
// this process, which links them, sees them) and the kernel level a run takes.
TEST(VideoModule, VersionNamesTheLoadedLibrariesAndTheCpuLevel) {
  TempDir dir;
  const unsigned v = avutil_version();
  const std::string avutil = "libavutil " + std::to_string(AV_VERSION_MAJOR(v)) + "." +
                             std::to_string(AV_VERSION_MINOR(v)) + "." +
                             std::to_string(AV_VERSION_MICRO(v)) + ", libavcodec ";
  for (const char* level : kCpuLevelNames) {
    const ShellRun r =
        runIn(dir, TORVANE_ME_PATH, "--version", std::string("TORVANE_CPU=") + level);
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.rfind("torvane-me " TORVANE_VERSION, 0), 0u) << r.output;
    EXPECT_NE(r.output.find("\nFFmpeg libraries: " + avutil), std::string::npos) << r.output;
    const std::string used = cpuLevelName(kernelTable(cpuLevelFromName(level, CpuLevel::C)).level);
    EXPECT_NE(r.output.find("\nCPU level: " + used), std::string::npos) << level << r.output;
  }
}

}  // namespace
