// torvane-me guarding its files and finishing its outputs: files named twice
// are refused before anything is written, a log that cannot be written is
// found out, a signal still leaves complete outputs, and unknown environment
// values are said once.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "shared_files.h"
#include "video_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int countLines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// How the tool is started, beyond its arguments.
struct Launch {
  std::vector<std::pair<std::string, std::string>> env;  // set for the tool
  long fileSizeLimit = -1;    // RLIMIT_FSIZE in bytes; writes past it fail (EFBIG)
  bool ignoreHangup = false;  // as under nohup
  int input = -1;             // standard input; -1: /dev/null
  int output = -1;            // standard output; -1: /dev/null
};

// Starts the tool in `cwd` with stderr into errFile; returns its pid.
pid_t startTool(const std::vector<std::string>& args, const std::string& cwd, const Launch& how,
                const std::string& errFile) {
  std::string tool = TORVANE_ME_PATH;
  std::vector<std::string> argStore = args;
  std::vector<char*> argv = {tool.data()};
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(how.env.begin(), how.env.end(), [&](const auto& kv) {
      return entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
    });
    if (!replaced) envStore.push_back(entry);
  }
  for (const auto& [name, value] : how.env) envStore.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls until exec.
  const int in = how.input >= 0 ? how.input : open("/dev/null", O_RDONLY);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int out = how.output >= 0 ? how.output : open("/dev/null", O_WRONLY);
  if (in < 0 || err < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      chdir(cwd.c_str()) != 0)
    _exit(126);
  if (how.fileSizeLimit >= 0) {
    const struct rlimit limit = {rlim_t(how.fileSizeLimit), rlim_t(how.fileSizeLimit)};
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (how.ignoreHangup) signal(SIGHUP, SIG_IGN);
  execve(tool.c_str(), argv.data(), envp.data());
  _exit(127);
}

ToolResult finishTool(pid_t pid, const std::string& errFile) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  ToolResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.errors = readFile(errFile);
  std::remove(errFile.c_str());
  return r;
}

ToolResult runToolWith(const std::vector<std::string>& args, const std::string& cwd,
                       const Launch& how) {
  const std::string errFile = cwd + "/.tool-stderr";
  return finishTool(startTool(args, cwd, how, errFile), errFile);
}

// Every file below dir with its bytes (a link: its target), to show nothing changed.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) files[name] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_regular_file()) files[name] = readFile(e.path().string());
    else files[name] = "(directory)";
  }
  return files;
}

TEST(SharedFiles, NumberedNamesMatchWhatPrintfWrites) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } names[] = {
      {"%03d.png", "001.png", true},  {"%03d.png", "01.png", false},
      {"%03d.png", "1000.png", true}, {"%03d.png", "0100.png", false},
      {"%d.png", "0.png", true},      {"%d.png", "00.png", false},
      {"%d.png", "x.png", false},     {"100%%-%d.png", "100%-7.png", true},
      {"%5d.png", "00042.png", true}, {"%d.png", "12345678901.png", false},
  };
  for (const auto& c : names) {
    NumberedName n;
    ASSERT_TRUE(parseNumberedName(c.pattern, n)) << c.pattern;
    EXPECT_EQ(matchesNumberedName(n, c.name), c.matches) << c.pattern << " " << c.name;
  }
  for (const char* notOne : {"plain.png", "%d%d.png", "%s.png", "50%.png", "%"}) {
    NumberedName n;
    EXPECT_FALSE(parseNumberedName(notOne, n)) << notOne;
  }
  const struct {
    const char* a;
    const char* b;
    bool overlap;  // some name is written by both
  } pairs[] = {
      {"s/%03d.png", "s/%03d.png", true},   {"s/%03d.png", "s/%d.png", true},    // 100.png
      {"s/%03d.png", "s/0%02d.png", true},  {"s/%05d.png", "s/%03d.png", true},  // 12345.png
      {"img1%d.png", "img%d.png", true},                                         // img15.png
      {"s/%03d.png", "t/%03d.png", false},  {"s/%d.png", "s/%d.jpg", false},
      {"x%d.png", "x0%d.png", false},  // x0%d's digits after the 0 would be a leading zero for %d
      {"s/%03d.png", "s/x%03d.png", false},
  };
  for (const auto& c : pairs) {
    NumberedName a, b;
    ASSERT_TRUE(parseNumberedName(c.a, a) && parseNumberedName(c.b, b));
    EXPECT_EQ(numberedNamesOverlap(a, b), c.overlap) << c.a << " " << c.b;
    EXPECT_EQ(numberedNamesOverlap(b, a), c.overlap) << c.b << " " << c.a;
  }
}

// Two names for one file are refused with exit status 2 before anything is
// opened for writing: every file stays as it was, and no file appears.
TEST(SharedFiles, FilesNamedTwiceAreRefusedBeforeAnythingIsWritten) {
  const std::vector<Frame> clip = syntheticClip(32, 16, 3, 5);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> mentions;  // 0 lines expected when empty: the run is allowed
  } cases[] = {
      {"a sequence written over itself",
       {"seq/%03d.png", "seq/%03d.png"},
       {"output 'seq/%03d.png' would overwrite the input 'seq/%03d.png'"}},
      {"another pattern of the same names",
       {"seq/%03d.png", "seq/%d.png"},
       {"'seq/%d.png'", "input"}},
      {"a pattern through a linked directory",
       {"seq/%03d.png", "seqlink/%03d.png"},
       {"'seqlink/%03d.png'"}},
      {"an input file among the output's names",
       {"seq/002.png", "seq/%03d.png"},
       {"input 'seq/002.png'"}},
      {"a hard link into the input sequence", {"one.png", "seq/%03d.png"}, {"input 'one.png'"}},
      {"the log among the input's files",
       {"--log", "seq/003.png", "seq/%03d.png", "out.mkv"},
       {"--log file 'seq/003.png' would overwrite the input"}},
      {"the log as the output",
       {"--log", "same.mkv", "clip.mkv", "same.mkv"},
       {"output 'same.mkv' and --log file 'same.mkv' are the same file"}},
      {"log and vectors, ./x and x",
       {"--log", "x.csv", "--vectors-csv", "./x.csv", "clip.mkv"},
       {"--log file 'x.csv' and --vectors-csv file './x.csv'"}},
      {"the chart as the output",
       {"--plot", "v.svg", "clip.mkv", "v.svg"},
       {"--plot file 'v.svg'"}},
      {"a hard link of the input",
       {"clip.mkv", "hard.mkv"},
       {"'hard.mkv' would overwrite the input"}},
      {"a symbolic link to the input",
       {"clip.mkv", "link.mkv"},
       {"'link.mkv' would overwrite the input"}},
      {"a link whose target is still to come",
       {"--log", "target.csv", "--vectors-csv", "dangling.csv", "clip.mkv"},
       {"'target.csv'", "'dangling.csv'"}},
      {"the input written through its own path",
       {"--vectors-csv", "../case/clip.mkv", "clip.mkv"},
       {"would overwrite the input"}},
      {"distinct names in one directory", {"seq/%03d.png", "seq/x%03d.png"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const std::string dir = top.file("case");
    fs::create_directory(dir);
    writeVideo(dir + "/clip.mkv", clip);
    fs::create_directory(dir + "/seq");
    writeVideo(dir + "/seq/%03d.png", clip);
    fs::create_directory_symlink("seq", dir + "/seqlink");
    fs::create_hard_link(dir + "/seq/001.png", dir + "/one.png");
    fs::create_hard_link(dir + "/clip.mkv", dir + "/hard.mkv");
    fs::create_symlink("clip.mkv", dir + "/link.mkv");
    fs::create_symlink("target.csv", dir + "/dangling.csv");
    const auto before = snapshot(dir);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = runTool(args, dir);
    if (c.mentions.empty()) {
      EXPECT_EQ(r.status, 0) << r.errors;
      continue;
    }
    EXPECT_EQ(r.status, 2) << r.errors;
    EXPECT_EQ(countLines(r.errors), 1) << r.errors;
    for (const std::string& m : c.mentions)
      EXPECT_NE(r.errors.find(m), std::string::npos) << m << ": " << r.errors;
    EXPECT_EQ(snapshot(dir), before);
  }
}

// The log is checked before the first frame, like the other outputs; the
// check itself leaves an existing log as it was and creates none.
TEST(LogFile, ALogThatCannotBeWrittenIsRefusedFirst) {
  const bool root = geteuid() == 0;
  const std::vector<Frame> clip = syntheticClip(32, 16, 3, 6);
  struct Case {
    const char* name;
    std::string log;
    std::string says;
  };
  // Root writes into any directory and file, so there the read-only place is sysfs.
  std::vector<Case> cases = {
      {"a missing directory", "nodir/l.csv", "cannot create log 'nodir/l.csv'"},
      {"a directory", "adir", "cannot write log 'adir': it is a directory"},
      {"a full device", "/dev/full", "'/dev/full': it is not a regular file"},
      {"a read-only directory", root ? "/sys/torvane-l.csv" : "ro/l.csv", "cannot create log"},
  };
  if (!root) cases.push_back({"a read-only file", "ro.csv", "cannot create log 'ro.csv'"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeVideo(dir.file("clip.mkv"), clip);
    fs::create_directory(dir.file("adir"));
    fs::create_directory(dir.file("ro"));
    fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    std::ofstream(dir.file("ro.csv")) << "kept";
    fs::permissions(dir.file("ro.csv"), fs::perms::owner_read);
    const ToolResult r = runTool(
        {"-q", "--log", c.log, "--vectors-csv", "v.csv", "clip.mkv", "out.mkv"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(countLines(r.errors), 1) << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(dir.file("out.mkv")));
    EXPECT_FALSE(fs::exists(dir.file("v.csv")));
    fs::permissions(dir.file("ro"), fs::perms::owner_all);
  }
  // A run that processes no frame: the old log stays byte for byte, a new one never appears.
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), clip);
  std::ofstream(dir.file("old.csv")) << "an earlier run's log\r\n";
  for (const char* log : {"old.csv", "new.csv"}) {
    const ToolResult r = runTool({"-q", "--start", "9", "--log", log, "clip.mkv"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("--start 9"), std::string::npos) << r.errors;
  }
  EXPECT_EQ(readFile(dir.file("old.csv")), "an earlier run's log\r\n");
  EXPECT_FALSE(fs::exists(dir.file("new.csv")));
}

// Writes past a file-size limit fail (as on a full disk), in whichever output
// reaches it first. The run stops there with one error naming that file, and
// every output is brought back to the frames all of them hold: each is then
// byte for byte what a clean run of that many frames writes. The chart, written
// last, is removed when it cannot be written whole. So with one frame at a
// time and with several in flight (whose later frames are then not written).
TEST(FullDisk, EveryOutputHoldsTheSameFramesAfterAFailedWrite) {
  const struct {
    int32_t w, h;
    std::vector<std::string> options;
    std::string output;
    long limit;
    std::string failed;  // the file the error names
    int frames;          // the frames every output keeps; -1: whatever the CSV held
  } cases[] = {
      {16, 16, {"--log", "l.csv"}, "", 66 + 10 * 90, "log 'l.csv'", 10},
      {16,
       16,
       {"--log", "l.csv", "--vectors-csv", "v.csv"},
       "out.bgra",
       5 * 1024 + 100,
       "output 'out.bgra'",
       5},
      {64, 48, {"--log", "l.csv", "--vectors-csv", "v.csv"}, "", 1500, "vectors file 'v.csv'", -1},
      {16, 16, {"--log", "l.csv", "--plot", "p.svg"}, "", 2000, "chart 'p.svg'", 20},
      {64, 48, {"--log", "l.csv", "--stats", "s.jsonl"}, "", 1500, "statistics file 's.jsonl'", 4},
      {64,
       48,
       {"--log", "l.csv", "--vectors-json", "v.jsonl"},
       "",
       1500,
       "vectors file 'v.jsonl'",
       -1},
      // The report's first picture (frame 1) does not fit, where the log does:
      // the report is taken back whole (its encoder says so a frame or more
      // later, or when the run ends).
      {64,
       48,
       {"--log", "l.csv", "--report", "rep"},
       "",
       4000,
       "report image 'rep/frame-1-source.png'",
       -1},
  };
  for (const char* inFlight : {"1", "3"})
    for (const auto& c : cases) {
      SCOPED_TRACE(c.failed + " --frame-threads " + inFlight);
      TempDir cut, clean;
      for (const TempDir* d : {&cut, &clean})
        writeRaw(d->file("clip.bgra"), syntheticClip(c.w, c.h, 20, 4));
      const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
      std::vector<std::string> args = c.options;
      args.insert(args.end(),
                  {"--threads", "3", "--frame-threads", inFlight, "--raw", size, "clip.bgra"});
      if (!c.output.empty()) args.push_back(c.output);
      Launch limited;
      limited.fileSizeLimit = c.limit;
      const ToolResult r = runToolWith(args, cut.path(), limited);
      EXPECT_EQ(r.status, 1) << r.errors;
      EXPECT_NE(r.errors.find("torvane-me: cannot write " + c.failed), std::string::npos)
          << r.errors;
      const size_t at = r.errors.find("torvane-me: ");
      ASSERT_NE(at, std::string::npos) << r.errors;
      const int frames = std::atoi(r.errors.c_str() + at + 12);
      if (c.frames >= 0) {
        EXPECT_EQ(frames, c.frames) << r.errors;
      }
      ASSERT_GT(frames, 0) << r.errors;
      std::vector<std::string> again = args;
      again.insert(again.begin(), {"-q", "--frames", std::to_string(frames)});
      ASSERT_EQ(runToolWith(again, clean.path(), Launch{}).status, 0);
      for (const char* file : {"l.csv", "v.csv", "v.jsonl", "s.jsonl", "out.bgra"}) {
        if (fs::exists(clean.file(file))) {
          EXPECT_EQ(readFile(cut.file(file)), readFile(clean.file(file))) << file;
        }
      }
      EXPECT_FALSE(fs::exists(cut.file("p.svg")));
    }
}

// SIGINT, SIGTERM and SIGHUP stop the run with every output complete for the
// frames done, and the exit status a shell expects (128 + signal). A hangup
// ignored at the start (nohup) stays ignored.
TEST(Signals, AStoppedRunFinishesEveryOutput) {
  const int32_t w = 64, h = 48;
  const std::vector<Frame> clip = syntheticClip(w, h, 8, 9);
  const struct {
    int signal;
    bool ignoreHangup;
    int status;
  } cases[] = {
      {SIGINT, false, 130}, {SIGTERM, false, 143}, {SIGHUP, false, 129}, {SIGHUP, true, 0}};
  void (*previousPipe)(int) = signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoreHangup ? " (ignored)" : ""));
    TempDir dir;
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    Launch how;
    how.input = pipeEnds[0];
    how.ignoreHangup = c.ignoreHangup;
    const std::string errFile = dir.file(".stderr");
    const pid_t pid = startTool({"-q", "--raw", "64x48", "--log", "l.csv", "--vectors-csv", "v.csv",
                                 "--plot", "p.svg", "-", "out.mp4"},
                                dir.path(), how, errFile);
    close(pipeEnds[0]);
    // Frames go out one at a time; the pipe holds a few, so after 20 the tool
    // has read at least 15. After the signal, feed it until it stops reading.
    int sent = 0;
    auto send = [&] {
      const std::vector<Pixel32>& px = clip[size_t(sent % int(clip.size()))].pixels;
      const char* bytes = reinterpret_cast<const char*>(px.data());
      for (size_t done = 0, n = px.size() * 4; done < n;) {
        const ssize_t k = write(pipeEnds[1], bytes + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        done += size_t(k);
      }
      ++sent;
      return true;
    };
    while (sent < 20) ASSERT_TRUE(send());
    kill(pid, c.signal);
    while (sent < (c.ignoreHangup ? 30 : 3000) && send()) {
    }
    close(pipeEnds[1]);
    const ToolResult r = finishTool(pid, errFile);
    EXPECT_EQ(r.status, c.status) << r.errors;
    int frames = sent;
    if (c.status != 0) {
      EXPECT_EQ(countLines(r.errors), 1) << r.errors;
      const std::string said =
          std::string("interrupted by SIG") + sigabbrev_np(c.signal) + ": the outputs hold the ";
      const size_t at = r.errors.find(said);
      ASSERT_NE(at, std::string::npos) << r.errors;
      frames = std::atoi(r.errors.c_str() + at + said.size());
      EXPECT_GE(frames, 15);
      EXPECT_LE(frames, sent);
    } else {
      EXPECT_EQ(r.errors, "");
    }
    // The .mp4 is playable (its index written) and holds exactly those frames.
    EXPECT_EQ(int(readVideo(dir.file("out.mp4")).size()), frames);
    EXPECT_EQ(countOf(readFile(dir.file("l.csv")), "Frame #,"), frames);
    EXPECT_NE(readFile(dir.file("v.csv")).find("\n" + std::to_string(frames - 1) + ",0,0,"),
              std::string::npos);
    const std::string svg = readFile(dir.file("p.svg"));
    EXPECT_EQ(countOf(svg, "<circle"),
              2 * frames + 2 * (frames - 1));  // the PSNR panel: no frame 0
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  }
  signal(SIGPIPE, previousPipe);
}

TEST(Environment, UnknownValuesAreSaidOnce) {
  TempDir dir;
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> warnings;  // one line each
  } cases[] = {
      {{{"TORVANE_CPU", "avx512"}}, {"warning: TORVANE_CPU='avx512' is not one of c, sse2, avx2"}},
      {{{"TORVANE_SEARCH", "Reference"}},
       {"warning: TORVANE_SEARCH='Reference' is not one of fast, dense, exhaustive, reference"}},
      {{{"TORVANE_CPU", "fast"}, {"TORVANE_SEARCH", "x"}},
       {"TORVANE_CPU='fast'", "TORVANE_SEARCH='x'"}},
      {{{"TORVANE_CPU", "sse2"}, {"TORVANE_SEARCH", "exhaustive"}}, {}},
      {{{"TORVANE_SEARCH", "dense"}}, {}},
      {{{"TORVANE_SEARCH", "fast"}}, {}},
      {{{"TORVANE_CPU", ""}}, {}},
      {{{"TORVANE_STAGE_TIMES", "no"}}, {}},
      {{{"TORVANE_STAGE_TIMES", "Off"}}, {}},
      {{{"TORVANE_STAGE_TIMES", "sometimes"}},
       {"warning: TORVANE_STAGE_TIMES='sometimes' is not one of 1, yes, on, true, 0, no, off, "
        "false"}},
  };
  for (const auto& c : cases) {
    Launch how;
    how.env = c.env;
    SCOPED_TRACE(c.env.front().first + "=" + c.env.front().second);
    const ToolResult r = runToolWith({"-q", "--demo", "--frames", "2"}, dir.path(), how);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(countLines(r.errors), int(c.warnings.size())) << r.errors;
    for (const std::string& w : c.warnings)
      EXPECT_NE(r.errors.find(w), std::string::npos) << r.errors;
  }
}

}  // namespace

namespace {

// An output that exists is overwritten only with -y; -n and a run that cannot
// ask (no terminal) refuse it before anything is written, naming the file.
TEST(Overwrite, AnOutputThatExistsNeedsMinusY) {
  const struct {
    std::vector<std::string> args;  // after --demo --frames 2
    std::string existing;           // the file that is there before the run
  } cases[] = {
      {{"out.mkv"}, "out.mkv"},       {{"out.bgra"}, "out.bgra"},
      {{"--log", "l.csv"}, "l.csv"},  {{"--vectors-csv", "v.csv"}, "v.csv"},
      {{"--plot", "p.svg"}, "p.svg"}, {{"seq/%03d.png"}, "seq/002.png"},  // any file of the pattern
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    for (const char* mode : {"", "-n", "-y"}) {
      SCOPED_TRACE(mode);
      TempDir dir;
      fs::create_directory(dir.file("seq"));
      std::ofstream(dir.file(c.existing)) << "precious";
      std::vector<std::string> args = {"-q", "--demo", "--frames", "2"};
      if (*mode) args.push_back(mode);
      args.insert(args.end(), c.args.begin(), c.args.end());
      const ToolResult r = runToolWith(args, dir.path(), Launch{});
      if (std::string(mode) == "-y") {
        EXPECT_EQ(r.status, 0) << r.errors;
        EXPECT_NE(readFile(dir.file(c.existing)), "precious");
        continue;
      }
      EXPECT_EQ(r.status, 2) << r.errors;
      EXPECT_EQ(countLines(r.errors), 1) << r.errors;
      EXPECT_NE(r.errors.find("'" + c.existing + "' already exists"), std::string::npos)
          << r.errors;
      if (!*mode) {
        EXPECT_NE(r.errors.find("give -y"), std::string::npos) << r.errors;
      }
      EXPECT_EQ(readFile(dir.file(c.existing)), "precious");
      EXPECT_EQ(snapshot(dir.path()).size(), 2u);  // nothing else was written
    }
  }
  // Standard output loses nothing; -y and -n together are a mistake.
  TempDir dir;
  EXPECT_EQ(runToolWith({"-q", "--demo", "--frames", "2", "-"}, dir.path(), Launch{}).status, 0);
  const ToolResult both = runToolWith({"-y", "-n", "--demo", "x.bgra"}, dir.path(), Launch{});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.errors.find("alternatives"), std::string::npos) << both.errors;
}

// A run that would process no frame is refused before any output is opened:
// --frames 0 always, --start past the end where the frame count is known.
TEST(EmptyRuns, NoOutputIsLeftThatHoldsNoFrame) {
  TempDir dir;
  writeRaw(dir.file("clip.bgra"), syntheticClip(32, 16, 3, 5));
  writeVideo(dir.file("clip.mkv"), syntheticClip(32, 16, 3, 5));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string said;
  } cases[] = {
      {{"--frames", "0", "--demo"}, 2, "--frames 0 processes nothing"},
      {{"--start", "60", "--demo"}, 1, "has only 60 frames; --start 60"},
      {{"--start", "3", "--raw", "32x16", "clip.bgra"}, 1, "has only 3 frames; --start 3"},
      // Matroska's count is a guess: the run finds out, and leaves nothing behind.
      {{"--start", "5", "clip.mkv"}, 1, "has only 3 frames; --start 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const auto before = snapshot(dir.path());
    std::vector<std::string> args = {"-q",    "--log",  "l.csv", "--vectors-csv",
                                     "v.csv", "--plot", "p.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("out.mkv");
    const ToolResult r = runToolWith(args, dir.path(), Launch{});
    EXPECT_EQ(r.status, c.status) << r.errors;
    EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
}

// After the first signal the tool says what it finishes; a second one, while
// the outputs are still being finished (here a writer stuck on a full pipe),
// abandons them: it names them, removes those it would leave unreadable (the
// chart is written at the end) and keeps those readable as they are.
TEST(Signals, ASecondSignalAbandonsTheOutputsBeingFinished) {
  const std::vector<Frame> clip = syntheticClip(64, 48, 4, 3);
  void (*previousPipe)(int) = signal(SIGPIPE, SIG_IGN);
  auto feed = [&](int fd, int frames) {
    for (int k = 0; k < frames; ++k) {
      const std::vector<Pixel32>& px = clip[size_t(k) % clip.size()].pixels;
      const char* bytes = reinterpret_cast<const char*>(px.data());
      for (size_t done = 0, n = px.size() * 4; done < n;) {
        const ssize_t got = write(fd, bytes + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        done += size_t(got);
      }
    }
  };
  for (const bool stuck : {false, true}) {
    SCOPED_TRACE(stuck ? "stuck" : "finishing");
    TempDir dir;
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    Launch how;
    how.input = in[0];
    if (stuck) how.output = out[1];  // never read: the writer blocks once the pipe is full
    const std::string errFile = dir.file(".stderr");
    const pid_t pid = startTool({"--raw", "64x48", "--vectors-csv", "v.csv", "--plot", "p.svg", "-",
                                 stuck ? "-" : "out.mkv"},
                                dir.path(), how, errFile);
    close(in[0]);
    close(out[1]);
    feed(in[1], 12);  // more than the output pipe holds
    kill(pid, SIGINT);
    if (stuck) {
      usleep(100000);
      kill(pid, SIGINT);
    }
    feed(in[1], 2000);  // until the tool stops reading
    close(in[1]);
    const ToolResult r = finishTool(pid, errFile);
    close(out[0]);
    EXPECT_EQ(r.status, 130) << r.errors;
    if (!stuck) {
      EXPECT_NE(r.errors.find("torvane-me: finishing 3 outputs; press Ctrl-C again to abandon "
                              "them\n"),
                std::string::npos)
          << r.errors;
      EXPECT_TRUE(fs::exists(dir.file("p.svg")));
      continue;
    }
    EXPECT_NE(r.errors.find("interrupted again by SIGINT: abandoned 'v.csv' (cut short, kept); "
                            "'p.svg' (left unreadable, removed)"),
              std::string::npos)
        << r.errors;
    EXPECT_FALSE(fs::exists(dir.file("p.svg")));
    EXPECT_NE(readFile(dir.file("v.csv")).find("\n0,0,0,"), std::string::npos);
  }
  signal(SIGPIPE, previousPipe);
}

}  // namespace
