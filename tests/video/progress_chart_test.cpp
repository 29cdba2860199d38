// The status line on a terminal, and the chart's axis ticks.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "progress.h"
#include "svg_plot.h"
#include "video_test_support.h"

namespace {

// Runs the tool on a pseudo-terminal (of `columns` if given) and returns all it printed there.
// `typed` is what the user types, sent once the tool has asked (printed "?").
std::string runOnTerminal(const std::vector<std::string>& args, int* status, int columns = 0,
                          const std::string& cwd = "", std::string typed = "") {
  int master = -1;
  struct winsize size {};
  size.ws_col = (unsigned short)columns;
  size.ws_row = 24;
  const pid_t pid = forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
  if (pid < 0) return "forkpty failed";
  if (pid == 0) {
    std::vector<char*> argv;
    std::string tool = TORVANE_ME_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execv(tool.c_str(), argv.data());
    _exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n > 0) {
      out.append(buf, size_t(n));
      if (!typed.empty() && out.find("? [y/N] ") != std::string::npos) {
        if (write(master, typed.data(), typed.size()) != ssize_t(typed.size())) break;
        typed.clear();
      }
    } else if (n < 0 && errno == EINTR) continue;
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
  const std::string shown =
      runOnTerminal({"--log", dir.file("p.csv"), dir.file("clip.mkv")}, &status);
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

// On a terminal an output that exists is overwritten only when the user says so.
TEST(Overwrite, OnATerminalTheToolAsks) {
  for (const auto& [typed, status] :
       {std::pair{"y\n", 0}, std::pair{"n\n", 2}, std::pair{"\n", 2}, std::pair{"yes\n", 0}}) {
    SCOPED_TRACE(typed);
    TempDir dir;
    { std::ofstream(dir.file("v.csv")) << "precious"; }
    int code = -1;
    const std::string shown = runOnTerminal(
        {"-q", "--demo", "--frames", "2", "--vectors-csv", "v.csv"}, &code, 0, dir.path(), typed);
    EXPECT_EQ(code, status) << shown;
    EXPECT_NE(shown.find("File 'v.csv' already exists. Overwrite? [y/N] "), std::string::npos)
        << shown;
    EXPECT_EQ(readFile(dir.file("v.csv")) == "precious", status != 0) << shown;
  }
}

// The line never reaches the terminal's last column, so it never wraps: the
// least useful fields go first, the frame count stays.
TEST(Progress, StatusLineFitsTheTerminal) {
  Progress p(true, 200000);
  const std::string full = p.statusLine(150000, 123456.789, 12.5, 3725.0);
  ASSERT_GT(full.size(), 90u) << full;
  const struct {
    int columns;
    std::string line;
  } cases[] = {
      {200, full},
      {90, "frame 150000 of 200000  40.3 fps  left 20:42  mean error 123456.79  mean length 12.50"},
      {80, "frame 150000 of 200000  40.3 fps  left 20:42  mean error 123456.79"},
      {60, "frame 150000 of 200000  40.3 fps  left 20:42"},
      {40, "frame 150000 of 200000  left 20:42"},
      {24, "frame 150000 of 200000"},
      {20, "150000/200000"},
      {10, "150000"},
      {7, "150000"},
      {6, ""},
  };
  for (const auto& c : cases) {
    const std::string line = p.statusLine(150000, 123456.789, 12.5, 3725.0, c.columns);
    EXPECT_EQ(line, c.line) << c.columns;
    EXPECT_LT(int(line.size()), c.columns) << line;
  }
  // A count is shortened, never cut: not "frame 75 of" on 12 columns.
  EXPECT_EQ(Progress(true, 200).statusLine(75, 1.0, 1.0, 2.0, 12), "75/200");
  EXPECT_EQ(Progress(true, 200, true).statusLine(75, 1.0, 1.0, 2.0, 17), "frame 75 of ~200");
  EXPECT_EQ(Progress(true, 200, true).statusLine(75, 1.0, 1.0, 2.0, 12), "75/~200");
  // A usual run on 80 columns loses only the elapsed time.
  EXPECT_EQ(Progress(true, 444).statusLine(100, 1234.56, 3.45, 7.0, 80),
            "frame 100 of 444  14.3 fps  left 0:24  mean error 1234.56  mean length 3.45");
  // The tool asks the terminal for its width, else takes COLUMNS: every drawing fits.
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), syntheticClip(48, 32, 30, 2));
  for (const auto& [terminal, env] : {std::pair{40, ""}, std::pair{0, "30"}}) {
    SCOPED_TRACE(terminal);
    if (*env) setenv("COLUMNS", env, 1);
    int status = 0;
    const std::string shown =
        runOnTerminal({"-y", "--log", dir.file("p.csv"), dir.file("clip.mkv")}, &status, terminal);
    unsetenv("COLUMNS");
    EXPECT_EQ(status, 0) << shown;
    const size_t columns = terminal > 0 ? size_t(terminal) : 30;
    size_t drawings = 0, start = 0;
    for (size_t end; (end = shown.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
      const std::string part = shown.substr(start, end - start);
      if (part.compare(0, 6, "frame ") != 0) continue;
      ++drawings;
      EXPECT_LT(part.size(), columns) << part;
    }
    EXPECT_GT(drawings, 0u) << shown;
  }
}

TEST(Progress, StatusLineFields) {
  Progress known(true, 200);
  EXPECT_EQ(
      known.statusLine(50, 123.456, 2.5, 10.0),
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
      {0, 10, 5, {0, 2, 4, 6, 8, 10}},         {0, 794, 10, {0, 100, 200, 300, 400, 500, 600, 700}},
      {0, 1, 6, {0, 0.2, 0.4, 0.6, 0.8, 1.0}}, {3, 3.5, 5, {3, 3.1, 3.2, 3.3, 3.4, 3.5}},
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
  EXPECT_NE(renderSvgChart(c).find("</svg>"), std::string::npos);  // no panel at all
  ChartPanel panel;
  panel.id = "legend";
  panel.left.series.push_back(ChartSeries{"average-error", "error", "#c00", {}});
  panel.right.series.push_back(ChartSeries{"average-length", "length", "#00c", {}});
  c.panels.push_back(panel);
  const std::string svg = renderSvgChart(c);
  EXPECT_NE(svg.find("a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos);
  EXPECT_EQ(svg.find("a<b>"), std::string::npos);
  EXPECT_NE(svg.find("id=\"average-error\""), std::string::npos);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

// Every value of attribute `name` in the svg between `from` and the next `to`.
std::vector<double> attributeValues(const std::string& svg, const std::string& from,
                                    const std::string& to, const std::string& name) {
  const size_t begin = svg.find(from), end = svg.find(to, begin);
  std::vector<double> values;
  const std::string key = " " + name + "=\"";
  for (size_t at = svg.find(key, begin); at < end; at = svg.find(key, at + 1))
    values.push_back(std::stod(svg.substr(at + key.size())));
  return values;
}

// The legend sits above the plot, clear of every line; frames are whole
// numbers, so a short run has no tick between two frames; the title names the
// file, not the directory it is in.
TEST(Chart, LegendClearOfTheDataWholeFrameTicksAndTheFilesName) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("sub"));
  for (const int frames : {2, 3, 7}) {
    SCOPED_TRACE(frames);
    writeVideo(dir.file("sub/clip.mkv"), syntheticClip(48, 32, frames, 4));
    ASSERT_EQ(runTool({"-q", "--plot", "c.svg", "sub/clip.mkv"}, dir.path()).status, 0);
    const std::string svg = readFile(dir.file("c.svg"));
    const double top = attributeValues(svg, "<rect x=", ">", "y").at(0);  // the plot's frame
    for (const char* y : {"y", "y1", "y2"})
      for (const double v : attributeValues(svg, "<g id=\"legend\"", "</g>", y))
        EXPECT_LT(v, top) << y;
    const size_t xAxis = svg.find("<g id=\"x-axis\"");
    for (size_t at = svg.find("stroke=\"none\">", xAxis); at < svg.find("</g>", xAxis);
         at = svg.find("stroke=\"none\">", at + 1)) {
      const std::string label = svg.substr(at + 14, svg.find('<', at) - at - 14);
      if (label == "frame number in the input") continue;
      EXPECT_EQ(label.find_first_not_of("0123456789"), std::string::npos) << label;
    }
    EXPECT_NE(svg.find("<title>Motion estimation statistics: clip.mkv</title>"), std::string::npos);
    EXPECT_EQ(svg.find("sub/"), std::string::npos);
  }
}

}  // namespace
