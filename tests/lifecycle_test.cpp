#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>
#include <map>
#include <string>

#include "host/instance_lifecycle.h"
#include "log/motion_log.h"
#include "module/module_entry.h"
#include "base/worker_pool.h"
#include "test_support.h"
#include "ui/settings_mapping.h"
#include "ui/summary_text.h"

TEST(Registration, TheOneFilterRecord) {
  const FilterDefinition& d = motionFilterDefinition();
  EXPECT_STREQ(d.name, "Torvane Motion Estimation");
  EXPECT_STREQ(d.desc, "Motion Estimation filter including options for the result visualization");
  EXPECT_STREQ(d.maker, "Torvane");
  EXPECT_EQ(d.inst_data_size, intptr_t(sizeof(MotionFilterData)));
  EXPECT_EQ(d.deinitProc, nullptr);
  EXPECT_EQ(d.script_obj, nullptr);
  EXPECT_EQ(d.fssProc, nullptr);
  EXPECT_NE(d.runProc, nullptr);
  FilterActivation fa{};
  EXPECT_EQ(d.paramProc(&fa, nullptr), 3);
}

namespace {
// Stands in for a host that turns the filter down; the entry point must then return 1 and leave
// its outputs alone.
FilterDefinition* TORVANE_CDECL refuse(FilterModule*, FilterDefinition*, int) { return nullptr; }
int gLength = 0;
// Returns the definition it was given, which counts as success, and keeps the length so the test
// can check which structure size was passed.
FilterDefinition* TORVANE_CDECL accept(FilterModule*, FilterDefinition* fd, int len) {
  gLength = len;
  return fd;
}
FilterDefinition* gRemoved = nullptr;
void TORVANE_CDECL removed(FilterDefinition* fd) { gRemoved = fd; }
}  // namespace

TEST(Registration, EntryPointsReportTheHostsAnswer) {
  FilterModule fm{};
  FilterFunctions ff{};
  ff.addFilter = refuse;
  ff.removeFilter = removed;
  // Start values that differ from the real answers, 7 and 4, so that an unwanted write shows.
  int version = -5, compatible = -6;
  EXPECT_EQ(VirtualdubFilterModuleInit2(&fm, &ff, &version, &compatible), 1);
  EXPECT_EQ(version, -5);  // outputs untouched
  EXPECT_EQ(compatible, -6);
  ff.addFilter = accept;
  EXPECT_EQ(VirtualdubFilterModuleInit2(&fm, &ff, &version, &compatible), 0);
  EXPECT_EQ(version, 7);
  EXPECT_EQ(compatible, 4);
  EXPECT_EQ(gLength, int(sizeof(FilterDefinition)));
  VirtualdubFilterModuleDeinit(&fm, &ff);
  EXPECT_EQ(gRemoved, &motionFilterDefinition());
}

TEST(Lifecycle, DefaultsAndGeometry) {
  FilterHost host;
  const MotionFilterData& m = host.record();
  EXPECT_EQ(m.showResidualAfter, 1);
  for (uint8_t f : {m.showVectors, m.showResidualBefore, m.showCompensated, m.drawNothing,
                    m.showSource, m.writeLog, m.rgbArithmetic})
    EXPECT_EQ(f, 0);
  EXPECT_STREQ(m.logPath, "LogMVErrors.csv");
  // Padding adds 96 to each dimension, 720 giving 816. Blocks are counted in steps of 16, rounded
  // up: 17x9 needs two columns and one row.
  const struct {
    int w, h, pw, ph, rows, cols;
  } cases[] = {{720, 576, 816, 672, 36, 45},
               {100, 50, 196, 146, 4, 7},
               {3, 3, 99, 99, 1, 1},
               {1, 1, 97, 97, 1, 1},
               {17, 9, 113, 105, 1, 2}};
  // One host goes through all the sizes, large before small, so counts left over from an earlier
  // run would be noticed.
  for (const auto& c : cases) {
    ASSERT_TRUE(host.start(c.w, c.h));
    EXPECT_EQ(m.run.paddedWidth, c.pw);
    EXPECT_EQ(m.run.paddedHeight, c.ph);
    EXPECT_EQ(m.run.paddedSize, c.pw * c.ph);
    EXPECT_EQ(m.run.pixelCount, c.w * c.h);
    EXPECT_EQ(m.run.blockRows, c.rows);
    EXPECT_EQ(m.run.blockCols, c.cols);
    EXPECT_EQ(m.run.frameCount, 0);
    // The last block is looked at because it shows that the initial values reach the end of the
    // array. Its error starts at the largest 32-bit signed value.
    const BlockVector& v = m.run.vectors[c.rows * c.cols - 1];
    EXPECT_EQ(v.kind, HalfVertical);
    EXPECT_EQ(v.error, 2147483647);
    EXPECT_FALSE(v.split);
    host.end();
  }
}

TEST(Lifecycle, RunsRestartAndSettingsSurvive) {
  Harness t(24, 24);
  const auto a = randomFrame(24, 24, 1), b = randomFrame(24, 24, 2);
  t.run(a);
  t.run(b);
  t.run(a);
  EXPECT_EQ(t.m().run.frameCount, 3);
  t.host.end();
  t.m().showResidualAfter = 0;
  t.m().showResidualBefore = 1;  // as the dialog would set it between runs
  // The size stays the same, so nothing but the restart itself can make the filter forget the old
  // frames. Had frame a survived, the picture of b against it would not be uniform grey.
  ASSERT_TRUE(t.host.start(24, 24));
  for (Pixel32 p : t.run(b)) ASSERT_EQ(p, 0x808080u);  // a first frame again
  EXPECT_EQ(t.m().showResidualBefore, 1);
}

namespace {
// gFailAt is the zero-based number of the allocation that fails; -1 matches none, so the allocator
// then just counts.
int gAllocations = 0, gFailAt = -1;
void* failingAllocator(size_t bytes) {
  return gAllocations++ == gFailAt ? nullptr : std::malloc(bytes);
}
}  // namespace

TEST(Lifecycle, AllocationFailuresPassTheSourceThrough) {
  setBufferAllocatorForTesting(failingAllocator);
  gAllocations = 0;
  gFailAt = -1;
  { Harness probe(21, 13); }
  const int total = gAllocations;
  // 15 planes and the vectors array, then the search workspace (2), then the
  // next frame's reference: 3 planes, the band states and a second workspace (2).
  EXPECT_EQ(total, 24);
  const auto in = randomFrame(21, 13, 5);
  // Failures 0 to 15 hit the 15 planes and the vectors array, without which there is no run. The
  // allocations after those are not covered by this loop.
  for (int failAt = 0; failAt < 16; ++failAt) {
    // The count must restart before the Harness is built, because its constructor already
    // allocates.
    gAllocations = 0;
    gFailAt = failAt;
    Harness t(21, 13);
    EXPECT_FALSE(t.host.hasRunBuffers()) << failAt;
    EXPECT_EQ(t.run(in), in) << failAt;
    // A second frame shows that passing through is a lasting state and not a matter of the first
    // frame.
    EXPECT_EQ(t.run(in), in) << failAt;
  }
  // The allocator is global; left in place, it would go on counting and failing in later tests.
  setBufferAllocatorForTesting(nullptr);
  // 70000 x 70000 is 4.9 billion pixels, beyond a 32-bit signed count.
  FilterHost host;  // sizes too large for the record's counts get no buffers
  EXPECT_FALSE(host.start(70000, 70000));
  EXPECT_FALSE(host.start(0, 10));
}

namespace {
void setThreadsVariable(const char* value) {
  if (value == nullptr) unsetenv("TORVANE_THREADS");
  else setenv("TORVANE_THREADS", value, 1);
}

// A record and its sub-records as text: "dx dy kind error split" each.
std::string describeRecord(const BlockVector& v) {
  // Recursion ends at records whose sub pointers are null, which print as " -". Comparing text
  // covers the sub-records by value, where comparing the pointers of two runs would always differ.
  std::string s = std::to_string(v.dx) + " " + std::to_string(v.dy) + " " + std::to_string(v.kind) +
                  " " + std::to_string(v.error) + " " + std::to_string(v.split);
  for (const BlockVector* sub : v.sub)
    s += sub != nullptr ? " [" + describeRecord(*sub) + "]" : " -";
  return s;
}
}  // namespace

TEST(Lifecycle, RunThreadsComeFromTheEnvironment) {
  struct Case {
    const char* value;
    int threads;
  };
  // A bad value means one thread and is not clamped: "1025" gives 1, not 1024. Trailing characters
  // spoil a number, as in "2x", while a leading blank is accepted.
  const Case cases[] = {{nullptr, 1}, {"4", 4}, {"1", 1},  {"1024", 1024}, {"0", 1},
                        {"-3", 1},    {"", 1},  {"2x", 1}, {"1025", 1},    {" 2", 2}};
  for (const Case& c : cases) {
    setThreadsVariable(c.value);
    EXPECT_EQ(runThreadCount(), c.threads) << (c.value ? c.value : "unset");
  }
  setThreadsVariable(nullptr);
}

TEST(Lifecycle, ARunsOwnWorkersGiveTheOneThreadResults) {
  const int32_t w = 100, h = 70;  // 5 block rows and a partial one, 4 threads
  Harness threaded(w, h, {}, 4);
  Harness single(w, h);
  ASSERT_NE(threaded.m().workers, nullptr);
  EXPECT_EQ(threaded.m().workers->threads(), 4);
  EXPECT_EQ(single.m().workers, nullptr);
  // Random frames split every block; drifting ones give real vectors.
  std::vector<Pixel32> in = randomFrame(w, h, 9);
  for (int frame = 0; frame < 4; ++frame) {
    if (frame == 2) in = randomFrame(w, h, 10);
    if (frame == 3) std::rotate(in.begin(), in.begin() + 3 * w + 5, in.end());
    ASSERT_EQ(threaded.run(in), single.run(in)) << frame;
    for (int32_t b = 0; b < single.m().run.blockRows * single.m().run.blockCols; ++b)
      ASSERT_EQ(describeRecord(threaded.m().run.vectors[b]),
                describeRecord(single.m().run.vectors[b]))
          << "frame " << frame << " block " << b;
  }
  threaded.host.end();
  EXPECT_EQ(threaded.m().workers, nullptr);
  EXPECT_EQ(threaded.m().run.config.runner.run, nullptr);
}

// Two runs with workers of their own, on two host threads at once: each
// frame's stages go to its own run's workers only.
TEST(Lifecycle, RunsOnTwoHostThreadsKeepTheirOwnWorkers) {
  const int32_t w = 100, h = 70;
  Harness a(w, h, {}, 3), b(w, h, {}, 3);
  Harness single(w, h);
  ASSERT_NE(a.m().workers, nullptr);
  ASSERT_NE(b.m().workers, nullptr);
  constexpr int kFrames = 40;
  std::vector<std::vector<Pixel32>> frames, expected;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(randomFrame(w, h, uint32_t(20 + f % 3)));
    expected.push_back(single.run(frames.back()));
  }
  auto play = [&](Harness& run, int* firstWrong) {
    for (int f = 0; f < kFrames && *firstWrong < 0; ++f)
      if (run.run(frames[size_t(f)]) != expected[size_t(f)]) *firstWrong = f;
  };
  int wrongA = -1, wrongB = -1;
  std::thread other(play, std::ref(b), &wrongB);
  play(a, &wrongA);
  other.join();
  EXPECT_EQ(wrongA, -1);
  EXPECT_EQ(wrongB, -1);
}

// Two instances logging on two host threads at once: the log's totals stay
// the module's one pair, and no instance's frame is lost from them (under
// ThreadSanitizer an unlocked update is reported). The frames are replayed
// one thread after the other for the totals they should give.
TEST(Lifecycle, InstancesLoggingOnTwoThreadsShareTheTotals) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("torvane-shared-totals-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const int32_t w = 48, h = 32;
  constexpr int kFrames = 60;
  std::vector<std::vector<Pixel32>> frames;
  for (int f = 0; f < kFrames; ++f) frames.push_back(randomFrame(w, h, uint32_t(40 + f)));
  auto settings = [&](const char* name) {
    FilterSettings s;
    s.writeLog = true;
    s.logPath = (dir / name).string();
    return s;
  };
  // Both first frames (each resets the totals) before the threads start.
  auto totalsAfter = [&](bool together) {
    Harness a(w, h, settings("a.csv")), b(w, h, settings("b.csv"));
    a.run(frames[0]);
    b.run(frames[1]);
    auto play = [&frames](Harness& run, int first) {
      for (int f = first; f < kFrames; f += 2) run.run(frames[size_t(f)]);
    };
    if (together) {
      std::thread other(play, std::ref(b), 3);
      play(a, 2);
      other.join();
    } else {
      play(a, 2);
      play(b, 3);
    }
    return std::pair<double, double>(totalAverageError(), totalAverageLength());
  };
  const auto apart = totalsAfter(false);
  const auto together = totalsAfter(true);
  // The sums differ only in the order of their terms.
  EXPECT_NEAR(together.first, apart.first, 1e-9 * apart.first);
  EXPECT_NEAR(together.second, apart.second, 1e-9 * apart.second + 1e-12);
  fs::remove_all(dir);
}

TEST(Lifecycle, MisorderedCallsAreHarmless) {
  FilterHost host;
  const FilterDefinition& d = motionFilterDefinition();
  FilterActivation fa{};
  // The procedures are called directly on the host's record, which allows orders that FilterHost's
  // own calls would not show.
  fa.filter_data = &host.record();
  std::vector<Pixel32> src = randomFrame(8, 8, 1), dst(64, 0);
  fa.src = VFBitmap{src.data(), 8, 8, 32};
  fa.dst = VFBitmap{dst.data(), 8, 8, 32};
  EXPECT_EQ(d.runProc(&fa, nullptr), 0);  // before any start: the source passes through
  EXPECT_EQ(dst, src);
  EXPECT_EQ(d.endProc(&fa, nullptr), 0);
  EXPECT_EQ(d.startProc(&fa, nullptr), 0);
  EXPECT_EQ(d.startProc(&fa, nullptr), 0);  // twice: the first run's buffers are released
  EXPECT_EQ(d.runProc(&fa, nullptr), 0);
  EXPECT_EQ(d.endProc(&fa, nullptr), 0);
  EXPECT_EQ(d.endProc(&fa, nullptr), 0);
}

TEST(SummaryText, ShowsTheLoggingState) {
  MotionFilterData m{};
  setDefaultSettings(&m);
  // Larger than the formatter's stated size, so a slight overrun stays inside the array.
  char buf[kSummaryTextSize + 8];
  formatSummaryText(&m, buf);
  EXPECT_STREQ(buf, " logging: No");
  m.writeLog = 1;
  formatSummaryText(&m, buf);
  EXPECT_STREQ(buf, " logging: LogMVErrors.csv");
  std::memset(m.logPath, 'x', sizeof m.logPath);  // no terminating zero at all
  formatSummaryText(&m, buf);
  // The prefix " logging: " has 10 characters and the name is cut to 49, one less than its field,
  // which makes 59.
  EXPECT_EQ(std::strlen(buf), 59u);
}

namespace {

// Dialog controls as plain state, as the dialog manager would keep them.
struct FakeControls : DialogControls {
  // An id never set reads as false, because operator[] inserts the default.
  std::map<int, bool> checked;
  std::string text;
  void checkRadioButton(int first, int last, int id) override {
    // Clears the whole id range except the chosen button, so the mode ids must be consecutive with
    // no other control between them.
    for (int i = first; i <= last; ++i) checked[i] = i == id;
  }
  void checkButton(int id, bool on) override { checked[id] = on; }
  bool isButtonChecked(int id) override { return checked[id]; }
  void setItemText(int, const char* t) override { text = t; }
  void getItemText(int, char* buf, int max) override {
    // Cuts the text to max - 1 characters and always terminates it, like the Windows call for
    // dialog text.
    const size_t n = std::min(text.size(), size_t(max - 1));
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
  }
};

}  // namespace

TEST(SettingsDialog, ControlsMapToTheRecord) {
  MotionFilterData m{};
  setDefaultSettings(&m);
  FakeControls c;
  loadSettingsIntoDialog(m, c);
  EXPECT_TRUE(c.checked[kIdShowResidualAfter]);
  EXPECT_FALSE(c.checked[kIdShowSource] || c.checked[kIdShowResidualBefore] ||
               c.checked[kIdShowCompensated]);
  EXPECT_FALSE(c.checked[kIdShowVectors] || c.checked[kIdRgbArithmetic] ||
               c.checked[kIdDrawNothing] || c.checked[kIdWriteLog]);
  EXPECT_EQ(c.text, "LogMVErrors.csv");

  // OK without changes rewrites every field with its own value.
  MotionFilterData before = m;
  storeSettingsFromDialog(m, c);
  // A byte comparison also covers the part of logPath behind the terminator and the fields that
  // have no control.
  EXPECT_EQ(0, std::memcmp(&before, &m, sizeof m));

  // Both residual flags set: the dialog shows "after", OK clears "before".
  m.showResidualBefore = 1;
  loadSettingsIntoDialog(m, c);
  EXPECT_TRUE(c.checked[kIdShowResidualAfter]);
  storeSettingsFromDialog(m, c);
  EXPECT_EQ(m.showResidualBefore, 0);

  // When several flags are set, "after" wins over "compensated", and that over "before". With none
  // of the three set, the source button is chosen.
  const struct {
    uint8_t after, compensated, before;
    int button;
  } priority[] = {{1, 1, 1, kIdShowResidualAfter},
                  {0, 1, 1, kIdShowCompensated},
                  {0, 0, 1, kIdShowResidualBefore},
                  {0, 0, 0, kIdShowSource}};
  for (const auto& p : priority) {
    m.showResidualAfter = p.after, m.showCompensated = p.compensated,
    m.showResidualBefore = p.before;
    EXPECT_EQ(initialModeButton(m), p.button);
  }

  // Selecting "Show source", ticking every box and typing a 60-character name.
  c.checkRadioButton(kIdShowSource, kIdShowCompensated, kIdShowSource);
  for (int id : {kIdShowVectors, kIdRgbArithmetic, kIdDrawNothing, kIdWriteLog})
    c.checkButton(id, true);
  c.text = std::string(60, 'n');
  storeSettingsFromDialog(m, c);
  EXPECT_EQ(m.showSource, 1);
  EXPECT_EQ(m.showResidualAfter + m.showResidualBefore + m.showCompensated, 0);
  EXPECT_EQ(m.showVectors + m.rgbArithmetic + m.drawNothing + m.writeLog, 4);
  // The field holds 50 bytes, so 49 of the 60 characters fit before the terminator.
  EXPECT_EQ(std::string(m.logPath), std::string(49, 'n'));
  // An empty name is stored as it is; the default name does not come back.
  c.text.clear();
  storeSettingsFromDialog(m, c);
  EXPECT_STREQ(m.logPath, "");
}

// The tie rule comes from the host alone: the module's own runs (no request)
// keep the first candidate in scan order, (-32, -32) on a flat picture; a
// host that asks for the nearest rule gets (0, 0) there, with the same
// errors, from the next run on.
TEST(Lifecycle, TheTieRuleIsWhatTheHostAsks) {
  Harness t(40, 20);
  const std::vector<Pixel32> flat(size_t(40) * 20, 0x00606060u);
  EXPECT_EQ(t.m().run.config.tieRule, TieRule::First);
  t.run(flat);
  t.run(flat);
  const BlockVector first = t.m().run.vectors[0];
  EXPECT_EQ(first.dx, -32);
  EXPECT_EQ(first.dy, -32);
  t.host.setTieRule(TieRule::Nearest);
  EXPECT_EQ(t.m().run.config.tieRule, TieRule::First);  // the running run keeps its rule
  ASSERT_TRUE(t.host.start(40, 20));
  EXPECT_EQ(t.m().run.config.tieRule, TieRule::Nearest);
  t.run(flat);
  t.run(flat);
  for (int32_t b = 0; b < t.m().run.blockRows * t.m().run.blockCols; ++b) {
    const BlockVector& v = t.m().run.vectors[b];
    EXPECT_EQ(v.dx, 0) << b;
    EXPECT_EQ(v.dy, 0) << b;
    EXPECT_EQ(v.kind, FullPel) << b;
    EXPECT_EQ(v.error, first.error) << b;
  }
}

// The run takes the level cap, the search mode and the stage timer from the
// environment at its start; what it does not know means the defaults.
TEST(Lifecycle, EachRunTakesItsLevelAndSearchFromTheEnvironment) {
  struct Case {
    const char* cpu;
    const char* search;
    const char* times;
    CpuLevel level;
    SearchMode mode;
    bool timed;
  };
  const CpuLevel best = detectCpuLevel();
  const Case cases[] = {
      {nullptr, nullptr, nullptr, best, SearchMode::Fast, false},
      {"c", "reference", "1", CpuLevel::C, SearchMode::Reference, true},
      {"sse2", "exhaustive", "", std::min(best, CpuLevel::Sse2), SearchMode::Exhaustive, false},
      // Stage timing is a switch: every usual spelling of on and off, in any case.
      {nullptr, nullptr, "yes", best, SearchMode::Fast, true},
      {nullptr, nullptr, "On", best, SearchMode::Fast, true},
      {nullptr, nullptr, "TRUE", best, SearchMode::Fast, true},
      {nullptr, nullptr, "0", best, SearchMode::Fast, false},
      {nullptr, nullptr, "no", best, SearchMode::Fast, false},
      {nullptr, nullptr, "OFF", best, SearchMode::Fast, false},
      {nullptr, nullptr, "False", best, SearchMode::Fast, false},
      {nullptr, nullptr, "2", best, SearchMode::Fast, false},
      {nullptr, nullptr, "enabled", best, SearchMode::Fast, false},
      {"avx2", "dense", nullptr, best, SearchMode::Dense, false},
      {"avx512", "Reference", nullptr, best, SearchMode::Fast, false},
      {"", "", nullptr, best, SearchMode::Fast, false},
      {"cccccccccccccccccccccccccccccc", nullptr, nullptr, best, SearchMode::Fast, false},
  };
  auto set = [](const char* name, const char* value) {
    if (value == nullptr) unsetenv(name);
    else setenv(name, value, 1);
  };
  for (const Case& c : cases) {
    set("TORVANE_CPU", c.cpu);
    set("TORVANE_SEARCH", c.search);
    set("TORVANE_STAGE_TIMES", c.times);
    FilterHost host;
    ASSERT_TRUE(host.start(20, 20));
    const std::string what = std::string(c.cpu ? c.cpu : "-") + " " + (c.search ? c.search : "-") +
                             " " + (c.times ? c.times : "-");
    ASSERT_NE(host.record().run.config.kernels, nullptr) << what;
    EXPECT_EQ(host.record().run.config.kernels->level, c.level) << what;
    EXPECT_EQ(host.record().run.config.searchMode, c.mode) << what;
    EXPECT_EQ(host.record().run.config.stageTimes != 0, c.timed) << what;
  }
  set("TORVANE_CPU", nullptr);
  set("TORVANE_SEARCH", nullptr);
  set("TORVANE_STAGE_TIMES", nullptr);
}
