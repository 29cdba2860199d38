// The statistics log when its file misbehaves: a missing directory, a read-only
// file, a directory in its place, a full disk, the file deleted between frames,
// and a write cut short part-way through a line. In every case the frames'
// output stays that of an instance that does not log, and the file holds only
// whole lines: the 66-byte summary slot, then 90-byte frame lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "log/motion_log.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kW = 32, kH = 16;

// A fresh directory for each test (tests may run in parallel), readable by
// everyone so that an unprivileged child can reach the files in it, and short
// enough for the 49 characters of logPath. Removed when the test ends.
class WorkDir {
 public:
  WorkDir() {
    char name[] = "/tmp/torvane-faults-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
    chmod(path_.c_str(), 0755);
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path operator/(const char* name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The frame numbers of the lines in a log, after checking that it is made of
// whole lines only: a summary line in the 66-byte slot, then 90-byte frame lines.
std::vector<int> loggedFrames(const std::string& text) {
  std::vector<int> frames;
  const bool whole = text.size() >= 66 && (text.size() - 66) % 90 == 0;
  EXPECT_TRUE(whole) << "not whole lines: " << text.size() << " bytes";
  if (!whole) return frames;
  EXPECT_EQ(text.compare(0, 29, "All frames:,   Average_Error,"), 0) << text.substr(0, 66);
  EXPECT_EQ(text.substr(64, 2), "\r\n");
  for (size_t at = 66; at < text.size(); at += 90) {
    EXPECT_EQ(text.compare(at, 8, "Frame #,"), 0) << text.substr(at, 90);
    EXPECT_EQ(text.substr(at + 88, 2), "\r\n");
    frames.push_back(std::stoi(text.substr(at + 8, 5)));
  }
  return frames;
}

// The mean error written in the summary, and the per-frame errors of the lines.
double summaryError(const std::string& text) { return std::stod(text.substr(29, 11)); }
double lineError(const std::string& text, size_t line) {
  return std::stod(text.substr(66 + 90 * line + 29, 11));
}

struct Frames {
  std::vector<std::vector<Pixel32>> in;
  std::vector<std::vector<Pixel32>> expected;  // from an instance that does not log
};

const Frames& frames() {
  static const Frames f = [] {
    Frames r;
    Harness plain(kW, kH);
    for (uint32_t i = 0; i < 5; ++i) {
      r.in.push_back(randomFrame(kW, kH, 100 + i));
      r.expected.push_back(plain.run(r.in.back()));
    }
    return r;
  }();
  return f;
}

// Runs the five frames with logging to `path`; `before(i)` runs before frame i
// (to change the file or the settings between frames). Returns false at the
// first frame whose output differs from the plain instance's.
::testing::AssertionResult runLogged(const std::string& path,
                                     const std::function<void(int, Harness&)>& before = {}) {
  FilterSettings s;
  s.writeLog = true;
  s.logPath = path;
  Harness t(kW, kH, s);
  const Frames& f = frames();
  for (int i = 0; i < int(f.in.size()); ++i) {
    if (before) before(i, t);
    if (t.run(f.in[size_t(i)]) != f.expected[size_t(i)])
      return ::testing::AssertionFailure() << "frame " << i << " output changed";
    if (t.m().run.frameCount != i + 1) return ::testing::AssertionFailure() << "frame count";
  }
  return ::testing::AssertionSuccess();
}

// Runs `body` in a child process with the rights of an ordinary user, for the
// checks that root's rights would defeat. Returns the child's exit status, or -1
// if this process cannot give its rights up.
int runUnprivileged(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// Lowers the largest file this process may write for the duration of one call,
// as a disk that fills up would: a write past the limit is cut short, and the
// next one fails.
struct FileSizeLimit {
  rlimit saved{};
  void (*savedHandler)(int) = nullptr;
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    savedHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = saved;
    lower.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
  }
};

}  // namespace

TEST(LogFaults, MissingDirectoryCreatesNothing) {
  const WorkDir dir;
  ASSERT_TRUE(runLogged((dir / "missing" / "log.csv").string()));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(LogFaults, DirectoryInThePlaceOfTheFileStaysEmpty) {
  const WorkDir dir;
  fs::create_directory(dir / "log.csv");
  ASSERT_TRUE(runLogged((dir / "log.csv").string()));
  EXPECT_TRUE(fs::is_directory(dir / "log.csv"));
  EXPECT_TRUE(fs::is_empty(dir / "log.csv"));
}

TEST(LogFaults, DiskFullLeavesTheTotalsAsTheyWere) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  setLogTotals(5, 6);
  // Frame 0 resets the totals; no frame reaches the disk, so nothing is added.
  ASSERT_TRUE(runLogged("/dev/full"));
  EXPECT_EQ(totalAverageError(), 0.0);
  EXPECT_EQ(totalAverageLength(), 0.0);
}

TEST(LogFaults, ReadOnlyFileIsLeftUntouched) {
  const WorkDir dir;
  const fs::path log = dir / "log.csv";
  const std::string old = "an older file\r\n";
  std::ofstream(log, std::ios::binary) << old;
  ASSERT_EQ(chmod(log.c_str(), 0444), 0);
  const int fd = open(log.c_str(), O_WRONLY);
  if (fd >= 0) {
    // Running as root: the mode bits do not stop this process, so the frames
    // run in a child that has given root's rights up.
    close(fd);
    const int status = runUnprivileged([&] { return runLogged(log.string()) ? 0 : 1; });
    if (status == -1) GTEST_SKIP() << "running as root and cannot drop to an ordinary user";
    ASSERT_EQ(status, 0) << "the output changed in the unprivileged run";
  } else {
    ASSERT_TRUE(runLogged(log.string()));
  }
  EXPECT_EQ(slurp(log), old);
}

TEST(LogFaults, FileTurnedReadOnlyMidRunKeepsItsWholeLines) {
  const WorkDir dir;
  const fs::path log = dir / "log.csv";
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);  // the child's own directory
  }
  const int status = runUnprivileged([&] {
    // Frames 0 and 1 are logged, then the file loses its write permission.
    const bool same = runLogged(log.string(), [&](int i, Harness&) {
      if (i == 2) chmod(log.c_str(), 0444);
    });
    return same ? 0 : 1;
  });
  if (status == -1) GTEST_SKIP() << "running as root and cannot drop to an ordinary user";
  ASSERT_EQ(status, 0) << "the output changed";
  const std::string text = slurp(log);
  EXPECT_EQ(loggedFrames(text), (std::vector<int>{0, 1}));
  EXPECT_NEAR(summaryError(text), (lineError(text, 0) + lineError(text, 1)) / 2, 0.006);
}

TEST(LogFaults, FileDeletedBetweenFramesIsNotRecreated) {
  const WorkDir dir;
  const fs::path log = dir / "log.csv";
  ASSERT_TRUE(runLogged(log.string(), [&](int i, Harness&) {
    if (i == 2) {
      EXPECT_EQ(loggedFrames(slurp(log)), (std::vector<int>{0, 1}));
      fs::remove(log);
    }
  }));
  // Later frames of the run need the file the run's first frame created.
  EXPECT_FALSE(fs::exists(log));
}

TEST(LogFaults, WriteCutShortLeavesNoPartialLine) {
  const WorkDir dir;
  const fs::path log = dir / "log.csv";
  FilterSettings s;
  s.writeLog = true;
  s.logPath = log.string();
  Harness t(kW, kH, s);
  const Frames& f = frames();
  ASSERT_EQ(t.run(f.in[0]), f.expected[0]);
  ASSERT_EQ(t.run(f.in[1]), f.expected[1]);
  {
    // Frame 2's line gets 40 of its 90 bytes onto the disk before it is full.
    FileSizeLimit full(66 + 2 * 90 + 40);
    ASSERT_EQ(t.run(f.in[2]), f.expected[2]);
  }
  EXPECT_EQ(fs::file_size(log), 66u + 2 * 90u) << "the cut line was not taken back";
  // Frames 3 and 4 find room again.
  ASSERT_EQ(t.run(f.in[3]), f.expected[3]);
  ASSERT_EQ(t.run(f.in[4]), f.expected[4]);
  const std::string text = slurp(log);
  EXPECT_EQ(loggedFrames(text), (std::vector<int>{0, 1, 3, 4}));
  double sum = 0;
  for (size_t i = 0; i < 4; ++i) sum += lineError(text, i);
  EXPECT_NEAR(summaryError(text), sum / 5, 0.006);  // five frames in the run, four logged
}

TEST(LogFaults, AFailedFrameIsMissingAndTheNextOneFollowsWhole) {
  const WorkDir dir;
  const fs::path log = dir / "log.csv";
  // Frame 0 is cut short by a full disk: the file is left empty, and frame 1
  // writes its line after the summary slot. Frame 3's path is switched to the
  // full device by the dialog, and back for frame 4.
  FilterSettings s;
  s.writeLog = true;
  s.logPath = log.string();
  Harness t(kW, kH, s);
  const Frames& f = frames();
  {
    FileSizeLimit full(100);
    ASSERT_EQ(t.run(f.in[0]), f.expected[0]);
  }
  EXPECT_EQ(fs::file_size(log), 0u);
  ASSERT_EQ(t.run(f.in[1]), f.expected[1]);
  ASSERT_EQ(t.run(f.in[2]), f.expected[2]);
  std::strcpy(t.m().logPath, "/dev/full");
  ASSERT_EQ(t.run(f.in[3]), f.expected[3]);
  std::strcpy(t.m().logPath, log.c_str());
  ASSERT_EQ(t.run(f.in[4]), f.expected[4]);

  const std::string text = slurp(log);
  EXPECT_EQ(loggedFrames(text), (std::vector<int>{1, 2, 4}));
  // The mean counts the five frames of the run, over the three that were logged.
  const double sum = lineError(text, 0) + lineError(text, 1) + lineError(text, 2);
  EXPECT_NEAR(summaryError(text), sum / 5, 0.006);
}
