// The status line on a terminal, and the chart's axis ticks.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "progress.h"
#include "svg_plot.h"
#include "video_test_support.h"

namespace {

// Runs the tool on a pseudo-terminal and returns all it printed there.
std::string runOnTerminal(const std::vector<std::string>& args, int* status) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    std::vector<char*> argv;
    std::string tool = TORVANE_ME_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n > 0) out.append(buf, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed its side
  }
  close(master);
  int raw = 0;
  waitpid(pid, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

TEST(Progress, StatusLineOnATerminalAndNothingWhenQuiet) {
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), syntheticClip(48, 32, 6, 2));
  int status = 0;
  const std::string shown = runOnTerminal({"--log", dir.file("p.csv"), dir.file("clip.mkv")}, &status);
  EXPECT_EQ(status, 0) << shown;
  // Redrawn in place with a carriage return, then cleared for the summary.
  EXPECT_NE(shown.find("\rframe "), std::string::npos) << shown;
  // Matroska keeps no frame count: the total is the duration's estimate.
  EXPECT_NE(shown.find(" of ~6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("mean error "), std::string::npos) << shown;
  EXPECT_NE(shown.find("6 frames in "), std::string::npos) << shown;
  const std::string quiet = runOnTerminal({"--quiet", dir.file("clip.mkv")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, "");
}

TEST(Progress, StatusLineFields) {
  Progress known(true, 200);
  EXPECT_EQ(known.statusLine(50, 123.456, 2.5, 10.0),
            "frame 50 of 200  5.00 fps  elapsed 0:10  left 0:30  mean error 123.46  mean length 2.50");
  Progress unknown(true, -1);
  EXPECT_EQ(unknown.statusLine(1500, 0, 0, 3725.0),
            "frame 1500  0.40 fps  elapsed 1:02:05  mean error 0.00  mean length 0.00");
  EXPECT_EQ(formatDuration(59.4), "0:59");
  EXPECT_EQ(formatDuration(-1), "--:--");
}

TEST(Chart, TicksAreRoundAndCoverTheRange) {
  const struct {
    double lo, hi;
    int wanted;
    std::vector<double> ticks;
  } cases[] = {
      {0, 10, 5, {0, 2, 4, 6, 8, 10}},
      {0, 794, 10, {0, 100, 200, 300, 400, 500, 600, 700}},
      {0, 1, 6, {0, 0.2, 0.4, 0.6, 0.8, 1.0}},
      {3, 3.5, 5, {3, 3.1, 3.2, 3.3, 3.4, 3.5}},
      {0, 65280, 6, {0, 20000, 40000, 60000}},
  };
  for (const auto& c : cases) {
    const std::vector<double> t = chartTicks(c.lo, c.hi, c.wanted);
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << ".." << c.hi;
    for (size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-9);
  }
}

TEST(Chart, TextIsEscapedAndEmptyRunsStillDraw) {
  ChartData c;
  c.title = "a<b>&\"c\"";
  c.xLabel = "frame";
  c.left = ChartSeries{"average-error", "error", "#c00", {}};
  c.right = ChartSeries{"average-length", "length", "#00c", {}};
  const std::string svg = renderSvgChart(c);
  EXPECT_NE(svg.find("a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos);
  EXPECT_EQ(svg.find("a<b>"), std::string::npos);
  EXPECT_NE(svg.find("id=\"average-error\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

}  // namespace
