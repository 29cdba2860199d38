/*
 * Checks the number formatter and the motion log. The formatter tests compare whole strings, while
 * the file tests push random frames through a Harness and read the log back by byte offset. Those
 * offsets rest on a fixed layout: a 66-byte summary slot, then 90 bytes for a logged frame, so one
 * frame gives 156 bytes. A change to the strings pinned in the formatting tests therefore moves
 * the positions used in the file tests too.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <cmath>
#include <cstring>

#include "log/motion_log.h"
#include "log/number_format.h"
#include "number_format_cases.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps test processes that run at once apart. Anything left under the name is
// removed, directories included, so the returned path does not exist yet but its parent does.
fs::path tempLog(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("torvane-log-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path p = dir / name;
  fs::remove_all(p);
  return p;
}

// The longest case, the largest negative double at 9 decimals, takes a sign, 309 digits, a point
// and 9 more digits: 320 characters, well within the buffer.
std::string glibcFixed(double v, int decimals, int width) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

}  // namespace

TEST(NumberFormat, MatchesTheCLibraryOnThisPlatform) {
  int mismatches = 0;
  forEachNumberFormatCase([&](double v, int decimals, int width) {
    const std::string want = glibcFixed(v, decimals, width);
    if (formatFixed(v, decimals, width) != want && ++mismatches <= 5)
      ADD_FAILURE() << std::hexfloat << v << " at " << decimals << " decimals: " << want;
  });
  EXPECT_EQ(formatInt(0, 5), "    0");
  EXPECT_EQ(formatInt(1234567, 5), "1234567");
}

TEST(NumberFormat, SummaryFieldsAlwaysFitTheirWidth) {
  EXPECT_EQ(formatFitting(47.28, 11), "      47.28");
  EXPECT_EQ(formatFitting(123456789.5, 11), "123456789.5");
  EXPECT_EQ(formatFitting(12345678901.0, 11), "12345678901");
  EXPECT_EQ(formatFitting(123456789012345.0, 11), "1.23456e+14");
  // Two decimals need 8 characters (99999.99), and one decimal rounds up to 100000.0, also 8. With
  // none the number is 100000, padded to 7.
  EXPECT_EQ(formatFitting(99999.99, 7), " 100000");  // fewer decimals keep the field
  for (double v : {1e7, 3.5e12, 1e100, 1e300}) EXPECT_EQ(formatFitting(v, 7).size(), 7u) << v;
  // Even huge averages must keep the line at 66 bytes, or the summary would run into the first
  // frame line.
  const std::string line = formatSummaryLine(1e200, 1e50);
  EXPECT_EQ(line.size(), 66u);
  EXPECT_EQ(line.substr(64), "\r\n");
}

TEST(MotionLog, LineFormatsAndAverages) {
  std::vector<BlockVector> v(4);
  for (auto& b : v) b.dx = 3, b.dy = 4, b.error = 100, b.kind = HalfDiagonal;
  FrameStatistics s = measureFrame(v.data(), 4);
  EXPECT_EQ(s.averageLength, 5.0);
  EXPECT_EQ(s.averageError, 100.0);
  const std::string line = formatFrameLine(0, s, 0);
  EXPECT_EQ(line,
            "Frame #,    0, average_error,     100.00, average_length,   5.00, absolute frame #,   "
            " 0\r\n");
  EXPECT_EQ(line.size(), 90u);
  // Six and seven digits in fields of width 5 add 1 and 2 characters to the usual 90.
  EXPECT_EQ(formatFrameLine(123456, s, 1234567).size(), 93u);  // widths are minimums

  BlockVector subs[4];
  for (auto& b : subs) b.dx = 3, b.dy = 4, b.error = 7;
  for (auto& b : v) {
    b.split = true, b.error = 60000;  // a split block's own error is not counted
    for (int k = 0; k < 4; ++k) b.sub[k] = &subs[k];
  }
  s = measureFrame(v.data(), 4);
  // The divisor is the number of blocks, not of sub-blocks: four vectors of length 5 give 20 per
  // block, and four errors of 7 give 28.
  EXPECT_EQ(s.averageLength, 20.0);
  EXPECT_EQ(s.averageError, 28.0);
  v[0].split = false, v[0].dx = 0, v[0].dy = 0, v[0].error = 0;
  for (auto& b : v)
    for (auto& p : b.sub) p = nullptr;
  EXPECT_EQ(formatSummaryLine(47.28, 0.98),
            "All frames:,   Average_Error,      47.28, Average_Length,   0.98\r\n");
}

TEST(MotionLog, FileGrowsByOneLineAFrameAndKeepsItsSummarySlot) {
  const fs::path log = tempLog("grow.csv");
  FilterSettings s;
  s.writeLog = true;
  s.logPath = log.string();
  Harness t(32, 16, s);
  const auto a = randomFrame(32, 16, 1), b = randomFrame(32, 16, 2);
  t.run(a);
  EXPECT_EQ(fs::file_size(log), 156u);
  std::string text = slurp(log);
  EXPECT_EQ(text.substr(66, 13), "Frame #,    0");
  t.run(b);
  t.run(a);
  text = slurp(log);
  ASSERT_EQ(text.size(), 66u + 3 * 90u);
  // The summary is the mean of the three frame averages.
  double sum = 0;
  // Line i starts at 66 + 90 * i and has its error in the 11 characters from column 29, the same
  // column as in the summary.
  for (int i = 0; i < 3; ++i) sum += std::stod(text.substr(66 + 90 * i + 29, 11));
  const double mean = std::stod(text.substr(29, 11));
  EXPECT_NEAR(mean, sum / 3, 0.006);
  EXPECT_EQ(text.substr(66 + 2 * 90 + 83, 5), "    2");  // lCurrentSourceFrame

  // A new run truncates the file and starts the totals afresh.
  t.host.start(32, 16);
  t.run(a);
  EXPECT_EQ(fs::file_size(log), 156u);
}

TEST(MotionLog, UnopenableFilesSkipTheStepAndNothingElse) {
  const fs::path dir = tempLog("dir-in-place");
  fs::create_directories(dir);
  for (std::string path : {std::string(""), dir.string(), (dir / "missing" / "x.csv").string()}) {
    FilterSettings s, plain;
    s.writeLog = true;
    s.logPath = path;
    Harness logged(20, 20, s), reference(20, 20, plain);
    for (uint32_t f = 0; f < 3; ++f) {
      const auto in = randomFrame(20, 20, f);
      // Both instances get the same input, so a log that cannot be opened must leave the output
      // picture unchanged.
      ASSERT_EQ(logged.run(in), reference.run(in)) << path;
    }
  }
  // The file deleted part-way: later frames are skipped, not recreated.
  const fs::path gone = tempLog("gone.csv");
  FilterSettings s;
  s.writeLog = true;
  s.logPath = gone.string();
  Harness t(20, 20, s);
  t.run(randomFrame(20, 20, 1));
  fs::remove(gone);
  t.run(randomFrame(20, 20, 2));
  EXPECT_FALSE(fs::exists(gone));
}

TEST(MotionLog, LoggingSwitchedOnLaterAppendsAndDividesByTheFrameCount) {
  const fs::path log = tempLog("later.csv");
  { std::ofstream(log, std::ios::binary) << std::string(66, 'S'); }
  FilterSettings s;
  s.logPath = log.string();
  Harness t(16, 16, s);
  t.run(randomFrame(16, 16, 1));  // frame 0: not logged
  setLogTotals(0, 0);
  t.m().writeLog = 1;
  t.run(randomFrame(16, 16, 2));
  const std::string text = slurp(log);
  ASSERT_EQ(text.size(), 156u);
  EXPECT_EQ(text.substr(66, 13), "Frame #,    1");
  const double frameAverage = std::stod(text.substr(66 + 29, 11));
  // The totals hold one logged frame, but the frame count is already 2, so the summary shows half
  // of that frame's average.
  EXPECT_NEAR(std::stod(text.substr(29, 11)), frameAverage / 2, 0.006);
}

TEST(MotionLog, ANameWithoutItsTerminatorUsesItsFirst49Characters) {
  const fs::path dir = tempLog("unterminated");
  fs::create_directories(dir);
  const fs::path cwd = fs::current_path();
  // The name made of q's is relative, so the file lands in the current directory.
  fs::current_path(dir);
  Harness t(16, 16);
  std::memset(t.m().logPath, 'q', sizeof t.m().logPath);  // all 50 bytes, no NUL
  t.m().writeLog = 1;
  t.run(randomFrame(16, 16, 1));
  fs::current_path(cwd);
  EXPECT_EQ(fs::file_size(dir / std::string(49, 'q')), 156u);
}
