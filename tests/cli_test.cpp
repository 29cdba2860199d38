/*
 * Checks the command line from two sides: by running the built tool through a shell, and by
 * calling parseOptions in this process. The tests that run the tool write their inputs to a
 * directory of their own, then look at the exit status, the error text and the bytes of the output
 * files. The parser tests read the returned options or the message of a UsageError. Expected
 * pixels come from the input itself, from the filter run in this process, or from another run of
 * the tool with different options.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "options.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The status is the exit code, or -1 when the shell did not exit normally. The error text is the
// whole of stderr, line ends included, so that tests can count its lines.
struct Result {
  int status;
  std::string err;
};

// One directory per test, so tests may run in parallel.
fs::path workDir() {
  // Built from the process id and the running test's name. There is no current test outside a test
  // body, so this and runTool may be called only from inside one.
  fs::path d = fs::temp_directory_path() / ("torvane-cli-test-" + std::to_string(::getpid())) /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(d);
  return d;
}

// Runs the tool from the test's directory, so relative names such as log.csv land there. The
// arguments are pasted into a shell command unquoted: a blank separates two of them, and a path
// holding one would be split. Standard output is dropped.
Result runTool(const std::string& args) {
  const fs::path err = workDir() / "stderr.txt";
  const std::string cmd = "cd " + workDir().string() + " && " + TORVANE_ME_BINARY + " " + args +
                          " 2>" + err.string() + " >/dev/null";
  // std::system returns after the tool has ended, so stderr.txt is complete when it is read below.
  // Its result is a wait status, which has to be unpacked to get the exit code.
  const int rc = std::system(cmd.c_str());
  std::ifstream in(err);
  std::stringstream s;
  s << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, s.str()};
}

void writeBytes(const fs::path& p, const void* data, size_t n) {
  std::ofstream out(p, std::ios::binary);
  out.write(static_cast<const char*>(data), std::streamsize(n));
}

}  // namespace

TEST(CommandLine, BadInputGetsOneLineAndAnExitStatus) {
  const fs::path d = workDir();
  const auto frame = randomFrame(16, 8, 1);
  // A valid single frame of 16 * 8 * 4 = 512 bytes, so that the cases naming it fail for their own
  // reason and not for a bad input.
  writeBytes(d / "two.bgra", frame.data(), frame.size() * 4);
  const struct {
    std::string args, says;
  } cases[] = {
      {"--bogus x", "unknown option '--bogus'"},
      {"--raw 16 x", "bad frame size '16'"},
      {"--raw 0x8 x", "must be positive"},
      {"--raw -4x8 x", "bad frame size"},
      {"--raw 16x8x x", "bad frame size"},
      {"--raw 100000x100000 x", "too large"},
      {"--raw 16x8", "no INPUT"},
      {"--raw 16x8 " + (d / "missing.bgra").string(), "missing.bgra"},
      {"--raw 16x8 " + (d / "two.bgra").string() + " " + (d / "no" / "dir" / "o.bgra").string(),
       "cannot create output"},
      {"--raw 16x8 --log " + std::string(50, 'l') + " " + (d / "two.bgra").string(), "at most 49"},
      {"--raw 16x8 --frames -1 " + (d / "two.bgra").string(), "--frames"},
      {"--show sideways --demo", "unknown picture 'sideways'"},
      {"--raw 16x8 " + (d / "two.bgra").string() + " a b", "unexpected argument 'b'"},
  };
  for (const auto& c : cases) {
    const Result r = runTool(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
    // Exactly one line end rules out both a silent failure and an error followed by the full help.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// The input is two frames of 512 bytes plus 5 more, 1029 in all. The run must fail, yet still
// write the 1024 bytes of the whole frames.
TEST(CommandLine, TrailingBytesAreReportedAfterTheWholeFrames) {
  const fs::path d = workDir();
  auto frames = randomFrame(16, 8, 2);
  auto more = randomFrame(16, 8, 3);
  frames.insert(frames.end(), more.begin(), more.end());
  std::string bytes(reinterpret_cast<const char*>(frames.data()), frames.size() * 4);
  bytes += "tail!";
  writeBytes(d / "ragged.bgra", bytes.data(), bytes.size());
  // Removes what an earlier run may have left, so the comparison below can only see output of this
  // run.
  fs::remove(d / "ragged-out.bgra");
  const Result r = runTool("--raw 16x8 --show source " + (d / "ragged.bgra").string() + " " +
                           (d / "ragged-out.bgra").string());
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("5 bytes left over after 2 whole frames"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(d / "ragged-out.bgra"), bytes.substr(0, bytes.size() - 5));  // source shown
}

// Runs three frames through the tool, then the same frames through the filter in this process. The
// two must agree byte for byte in the pictures, and the vector file must hold the vectors the
// filter found.
TEST(CommandLine, RawRoundTripLogAndVectors) {
  const fs::path d = workDir();
  std::vector<Pixel32> frames;
  // Each frame gets its own seed, so frames that are swapped or repeated would show in the output.
  for (uint32_t f = 0; f < 3; ++f) {
    auto one = randomFrame(20, 12, 10 + f);
    frames.insert(frames.end(), one.begin(), one.end());
  }
  writeBytes(d / "in.bgra", frames.data(), frames.size() * 4);
  const fs::path log = d / "log.csv", csv = d / "v.csv", out = d / "out.bgra";
  // The log goes by its bare name, which the tool's working directory resolves, because log names
  // are limited to 49 characters and a full temporary path can be longer.
  const Result r = runTool("--raw 20x12 --vectors --log log.csv --vectors-csv " + csv.string() +
                           " " + (d / "in.bgra").string() + " " + out.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(out), frames.size() * 4);
  // A fixed 66 bytes and 90 for each frame, 66 + 270 = 336 here. A change to the log's header or
  // column widths has to be carried over to these numbers.
  EXPECT_EQ(fs::file_size(log), 66u + 3 * 90u);
  // Same frames through the module directly.
  FilterSettings s;
  // Must match the --vectors given to the tool, or the pictures differ by the drawn arrows.
  s.showVectors = true;
  Harness t(20, 12, s);
  std::string expected;
  const std::string text = slurp(csv);
  EXPECT_EQ(text.substr(0, 41), "frame,row,col,sub,dx,dy,kind,error,split\n");
  // The harness carries the previous picture from one run to the next, so the frames have to go in
  // one at a time and in file order.
  for (int f = 0; f < 3; ++f) {
    // A frame is 20 * 12 = 240 pixels; frame 2, for example, takes pixels 480 to 719.
    std::vector<Pixel32> one(frames.begin() + f * 240, frames.begin() + (f + 1) * 240);
    const auto& o = t.run(one);
    expected.append(reinterpret_cast<const char*>(o.data()), o.size() * 4);
    // Block 1 is row 0, column 1, as a width of 20 makes two block columns. It is read before the
    // next run replaces it, and the -1 in the line below marks the whole block, not one of its
    // quarters.
    const BlockVector& v = t.m().run.vectors[1];
    std::ostringstream line;
    line << f << ",0,1,-1," << v.dx << "," << v.dy << "," << v.kind << "," << v.error << ","
         << int(v.split) << "\n";
    EXPECT_NE(text.find(line.str()), std::string::npos) << line.str();
  }
  EXPECT_EQ(slurp(out), expected);
  std::ifstream lines(csv);
  std::string l;
  int count = 0;
  while (std::getline(lines, l)) ++count;
  // A lower bound of 7: the header, and at least one line for each of the 2 blocks in each of 3
  // frames.
  EXPECT_GE(count, 1 + 3 * 2);
}

// A lone "-" counts as a file name here and not as an option, for the input and for the output
// alike.
TEST(CommandLine, OptionsParse) {
  const CliOptions o = parseOptions({"--raw", "720x576", "--show", "compensated", "--rgb",
                                     "--vectors", "--draw-nothing", "--log", "a.csv", "--frames",
                                     "5", "--vectors-csv", "v.csv", "-", "-"});
  EXPECT_EQ(o.rawSize->first, 720);
  EXPECT_EQ(o.rawSize->second, 576);
  EXPECT_EQ(o.settings.picture, Picture::Compensated);
  EXPECT_TRUE(o.settings.rgbArithmetic && o.settings.showVectors && o.settings.drawNothing);
  EXPECT_TRUE(o.settings.writeLog);
  EXPECT_EQ(o.settings.logPath, "a.csv");
  EXPECT_EQ(o.maxFrames, 5);
  EXPECT_EQ(o.input, "-");
  EXPECT_EQ(o.output, "-");
  // 46341 * 46341 is 2147488281, just above the largest 32-bit signed integer, 2147483647.
  EXPECT_THROW(parseFrameSize("46341x46341"), UsageError);
  EXPECT_EQ(parseFrameSize("1x1").first, 1);
}

// --cpu and --search take the names TORVANE_CPU and TORVANE_SEARCH take,
// --ties its two rules, and each refuses any other with the list of them.
TEST(CommandLine, LevelSearchAndTieOptions) {
  // The level and the search stay empty when not given, so a caller can tell "not asked for" from
  // a choice. The tie rule has a plain default instead.
  EXPECT_FALSE(parseOptions({"in"}).cpu.has_value());
  EXPECT_FALSE(parseOptions({"in"}).search.has_value());
  EXPECT_EQ(parseOptions({"in"}).ties, TieRule::First);
  EXPECT_EQ(parseOptions({"--ties", "nearest", "in"}).ties, TieRule::Nearest);
  EXPECT_EQ(parseOptions({"--ties=first", "in"}).ties, TieRule::First);
  // Ties the name table to the enum: entry i must name the level with value i, so the two have to
  // be reordered together. The loop below does the same for the search modes.
  for (int i = 0; i < kCpuLevelCount; ++i)
    EXPECT_EQ(parseOptions({"--cpu", kCpuLevelNames[i], "in"}).cpu, CpuLevel(i));
  for (int i = 0; i < kSearchModeCount; ++i)
    EXPECT_EQ(parseOptions({"--search=" + std::string(kSearchModeNames[i]), "in"}).search,
              SearchMode(i));
  EXPECT_EQ(parseOptions({"--search", "reference", "in"}).search, SearchMode::Reference);
  EXPECT_EQ(parseOptions({"--cpu", "sse2", "in"}).cpu, CpuLevel::Sse2);
  // Names are matched by exact case and in full, and an empty value is refused like a wrong one.
  for (const auto& bad : {std::pair<const char*, const char*>{"--cpu", "AVX2"},
                          {"--cpu", "sse4"},
                          {"--cpu", ""},
                          {"--search", "fastest"},
                          {"--ties", "shortest"},
                          {"--ties", "Nearest"},
                          {"--ties", ""}}) {
    // The message is examined too, which EXPECT_THROW would not allow; hence the explicit failure
    // when nothing is thrown.
    try {
      parseOptions({bad.first, bad.second, "in"});
      ADD_FAILURE() << bad.first << " " << bad.second << " was taken";
    } catch (const UsageError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find(std::string("'") + bad.second + "'"), std::string::npos) << m;
      // The letter after the two dashes picks the expected list: c for --cpu, s for --search,
      // otherwise --ties.
      const char* const names = bad.first[2] == 'c'   ? "c, sse2 or avx2"
                                : bad.first[2] == 's' ? "dense, exhaustive or reference"
                                                      : "first or nearest";
      EXPECT_NE(m.find(names), std::string::npos) << m;
    }
  }
}

// "--name=value" is the same as "--name value" for every option with a value.
TEST(CommandLine, OptionsTakeTheirValueAfterAnEqualsSign) {
  const std::vector<std::vector<std::string>> spaced = {
      {"--raw", "16x8", "--frames", "10", "--log", "a=b.csv", "--show", "source", "--threads", "3",
       "--vectors-csv", "v.csv", "--plot", "p.svg", "--start", "2", "--fps", "30000/1001", "in"},
      {"--stream", "1", "--codec", "ffv1", "in", "out.mkv"},
  };
  // Builds the joined form of each command line and expects the same options from both.
  for (const auto& args : spaced) {
    std::vector<std::string> joined;
    for (size_t i = 0; i < args.size(); ++i) {
      joined.push_back(args[i]);
      // Glues the next argument to any that starts with "--", so "--raw", "16x8" becomes
      // "--raw=16x8" and the index steps over the value. This holds only while the lists above
      // contain no option without a value: a flag would swallow its neighbour.
      if (args[i].compare(0, 2, "--") == 0 && i + 1 < args.size()) joined.back() += "=" + args[++i];
    }
    const CliOptions a = parseOptions(args), b = parseOptions(joined);
    EXPECT_EQ(a.rawSize, b.rawSize);
    EXPECT_EQ(a.maxFrames, b.maxFrames);
    EXPECT_EQ(a.settings.logPath, b.settings.logPath);
    EXPECT_EQ(a.settings.picture, b.settings.picture);
    EXPECT_EQ(a.threads, b.threads);
    EXPECT_EQ(a.vectorsCsv, b.vectorsCsv);
    EXPECT_EQ(a.plotPath, b.plotPath);
    EXPECT_EQ(a.startFrame, b.startFrame);
    EXPECT_EQ(a.fps, b.fps);
    EXPECT_EQ(a.streamIndex, b.streamIndex);
    EXPECT_EQ(a.codec, b.codec);
    EXPECT_EQ(a.input, b.input);
    EXPECT_EQ(a.output, b.output);
  }
  EXPECT_EQ(parseOptions({"--frames=10", "--demo"}).maxFrames, 10);
  // The name ends at the first '='; later ones belong to the value.
  EXPECT_EQ(parseOptions({"--log=a=b.csv", "--demo"}).settings.logPath, "a=b.csv");
  // After "--" a name with '=' is a file.
  EXPECT_EQ(parseOptions({"--raw", "4x4", "--", "--frames=3"}).input, "--frames=3");
}

// A wrong option is refused with one line that helps: the nearest documented
// option, or what is wrong with the value.
TEST(CommandLine, WrongOptionsSayWhatWasMeant) {
  // Each message is matched in part, so a row needs only the words that matter. The options are
  // refused in the parser, before the demo could start.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--frame", "3", "--demo"}, "unknown option '--frame' (did you mean --frames?)"},
      {{"--frame=3", "--demo"}, "unknown option '--frame' (did you mean --frames?)"},
      {{"--thread", "2", "--demo"}, "(did you mean --threads?)"},
      {{"--vectors-cvs", "v.csv", "--demo"}, "(did you mean --vectors-csv?)"},
      {{"-frames", "3", "--demo"}, "(did you mean --frames?)"},
      {{"--bogus", "--demo"}, "unknown option '--bogus' (see --help)"},
      {{"--vectors=1", "--demo"}, "option --vectors takes no value ('--vectors=1')"},
      {{"--frames=", "--demo"}, "--frames takes a whole number"},
      {{"--log=", "--demo"}, "--log needs a file name"},
      {{"--plot", "chart.png", "--demo"}, "name ending in .svg, not 'chart.png'"},
      {{"--plot=dir/.svg/x", "--demo"}, "ending in .svg"},
  };
  for (const auto& c : cases) {
    try {
      parseOptions(c.args);
      ADD_FAILURE() << c.args[0] << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // The ending is compared without regard to case, and the path is kept as typed.
  EXPECT_EQ(parseOptions({"--plot", "Chart.SVG", "--demo"}).plotPath, "Chart.SVG");
  // Every option in the help is known to the parser, and one letter short is suggested.
  const std::string help = usageText();
  int options = 0;
  // Finds names by the two spaces before them, so the help has to keep that layout. The name runs
  // up to a space, comma or line end: in "  --frames N" with at = 0 the delimiter is at 10, giving
  // 10 - 0 - 2 = 8 characters, "--frames".
  for (size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
    const std::string name = help.substr(at + 2, help.find_first_of(" ,\n", at + 2) - at - 2);
    ++options;
    try {
      // The "1" may be a bad value or a stray argument for this option. Such errors are accepted;
      // only "unknown option" shows that help and parser disagree.
      parseOptions({name, "1", "--demo"});
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).find("unknown option"), std::string::npos)
          << name << ": " << e.what();
    }
    try {
      // With "--frames" this tries "--frame". The check needs every shortened name to be unknown
      // and nearest to its own option, so a new option that is another one plus a letter would
      // fail here.
      parseOptions({name.substr(0, name.size() - 1), "--demo"});
      ADD_FAILURE() << name;
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("(did you mean " + name + "?)"), std::string::npos)
          << e.what();
    }
  }
  // Keeps the loop from passing without having found any options, say after a change of the help's
  // indentation.
  EXPECT_GT(options, 15);
}

// The README's option table lists exactly the options of the help, each with
// the same value name ("`--frames N`").
TEST(CommandLine, ReadmeListsEveryOption) {
  std::ifstream in(TORVANE_README);
  std::string line;
  // Reads up to the section heading and then to its table, so a like table earlier in the file is
  // not taken.
  while (std::getline(in, line) && line != "## Command line") {
  }
  while (std::getline(in, line) && line != "| Option | Meaning |") {
  }
  // Running out of lines leaves the stream failed, which is how a missing heading or table shows.
  ASSERT_TRUE(in) << "no option table in the README's command line section";
  std::getline(in, line);  // |---|---|
  std::vector<std::string> listed;
  // The table ends at the first line that is not a row.
  while (std::getline(in, line) && line.compare(0, 2, "| ") == 0) {
    const std::string first = line.substr(2, line.find(" |", 2) - 2);
    // Takes each pair of backquotes in the first column, so one cell may list several options.
    // Moving to the closing quote makes the next search start after it; otherwise that quote would
    // be taken for an opening one.
    for (size_t at = first.find('`'); at != std::string::npos; at = first.find('`', at + 1)) {
      const size_t end = first.find('`', at + 1);
      listed.push_back(first.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  std::vector<std::string> expected = optionLabels();
  // Order does not count, but a repeated entry does, since the lists keep duplicates.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

namespace {

// Reads a whole raw file as 32-bit pixels. Up to three bytes at the end that make no full pixel
// are dropped, and a file that cannot be opened gives an empty vector.
std::vector<uint32_t> readPixels(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint32_t> pixels(bytes.size() / 4);
  std::memcpy(pixels.data(), bytes.data(), pixels.size() * 4);
  return pixels;
}

}  // namespace

// An output file with 3 known bytes stands ready before each run. If its size is still 3
// afterwards, the tool refused the options before it truncated or wrote the file.
TEST(CommandLine, ViewAndGainValuesAreRefusedBeforeAnyOutput) {
  const fs::path d = workDir();
  const fs::path kept = d / "kept.bgra";
  writeBytes(kept, "old", 3);
  // The last row has two faults, and the bad gain value is the one that must be named.
  const struct {
    std::string args, says;
  } cases[] = {
      {"--show flaw", "unknown picture 'flaw'"},
      {"--gain 0", "--gain takes a whole number from 1 to 16, not '0'"},
      {"--gain 17", "not '17'"},
      {"--gain 2.5", "not '2.5'"},
      {"--gain 4 --show compensated", "residual pictures"},
      {"--gain 4 --show flow", "residual pictures"},
      {"--show error --draw-nothing", "--draw-nothing"},
      {"--show mosaic --draw-nothing", "cannot show --show mosaic"},
      {"--arrows --draw-nothing", "cannot draw --arrows"},
      {"--show mosaic --gain 0", "not '0'"},
  };
  for (const auto& c : cases) {
    const Result r = runTool("--demo -y " + c.args + " " + kept.string());
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " said: " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(fs::file_size(kept), 3u) << c.args;
  }
}

// --gain 3 is the default's bytes, another gain is not; a view with --vectors
// carries the filter's overlay: only pixels the filter's --vectors changes
// change, its start and zero dots in the filter's colours.
TEST(CommandLine, GainAndViewsComposeWithTheFiltersOutputs) {
  const fs::path d = workDir();
  auto run = [&](const std::string& name, const std::string& args) {
    const Result r = runTool("--demo --frames 3 -q -y " + args + " " + (d / name).string());
    // Not an ASSERT, because those need a function that returns nothing and this one returns the
    // pixels.
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return readPixels(d / name);
  };
  const auto plain = run("plain.bgra", "");
  EXPECT_EQ(run("gain3.bgra", "--gain 3"), plain);
  EXPECT_NE(run("gain6.bgra", "--gain 6"), plain);
  EXPECT_EQ(run("gain3v.bgra", "--gain 3 --rgb --vectors --show residual-before"),
            run("defaultv.bgra", "--rgb --vectors --show residual-before"));
  // The same picture without and with vectors: where the two differ is where the filter drew, and
  // the second holds the colour it drew.
  const auto source = run("source.bgra", "--show source");
  const auto sourceVectors = run("sourcev.bgra", "--show source --vectors");
  for (const char* view : {"flow", "error"}) {
    // The legends are drawn over the vectors: left out here.
    const auto bare = run("bare.bgra", std::string("--no-legend --show ") + view);
    const auto drawn = run("drawn.bgra", std::string("--no-legend --show ") + view + " --vectors");
    ASSERT_EQ(drawn.size(), source.size());
    size_t changed = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
      if (drawn[i] == bare[i]) continue;
      ++changed;
      // Tested in one direction only: a pixel changed in the view must be one the filter drew on.
      // The reverse need not hold, as an overlay pixel may happen to equal the view's own.
      ASSERT_NE(sourceVectors[i], source[i]) << view << " pixel " << i;
    }
    // Makes sure that vectors were drawn at all, or the loop above would have checked nothing.
    EXPECT_GT(changed, 100u) << view;
    for (size_t i = 0; i < drawn.size(); ++i) {
      const uint32_t overlay = sourceVectors[i] & 0xFFFFFF;
      // Pure black and pure white are left out, so the view may draw those parts in other colours.
      // The remaining overlay pixels must match in their low 24 bits; the top byte is ignored.
      if (sourceVectors[i] != source[i] && overlay != 0 && overlay != 0xFFFFFF) {
        ASSERT_EQ(drawn[i] & 0xFFFFFF, overlay) << view << " pixel " << i;
      }
    }
  }
}
