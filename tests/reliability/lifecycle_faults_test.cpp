// The instance lifecycle under faults a host can cause: an allocation that fails
// at each of startProc's allocations in turn, and callbacks in the wrong order.
// Nothing may crash or leak (the sanitize build checks for leaks at the end of
// each test as well as at exit), and an instance without its buffers passes the
// source through unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/instance_lifecycle.h"
#include "module/module_entry.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define TORVANE_HAVE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORVANE_HAVE_LSAN 1
#endif
#endif
#if defined(TORVANE_HAVE_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

// Nothing unreachable is left on the heap (a no-op without LeakSanitizer).
void expectNoLeaks() {
#if defined(TORVANE_HAVE_LSAN)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "memory leaked (see the report above)";
#endif
}

// startProc allocates 15 planes and the vectors array, then the search's
// workspace (2), then the next frame's reference (3 planes, the band states and
// a second workspace).
constexpr int kRunBuffers = 16;
constexpr int kWorkspaceEnd = kRunBuffers + 2;

// Fails the allocation with the given index (counted from 0 since the last
// reset); every other one is served by malloc.
int gAllocations = 0;
int gFailAt = -1;
void* failingAllocator(size_t bytes) {
  return gAllocations++ == gFailAt ? nullptr : std::malloc(bytes);
}
struct FailingAllocations {
  explicit FailingAllocations(int failAt) {
    gAllocations = 0;
    gFailAt = failAt;
    setBufferAllocatorForTesting(failingAllocator);
  }
  ~FailingAllocations() { setBufferAllocatorForTesting(nullptr); }
};

// The pointer fields of the working state, all of which must be null when the
// instance holds no run.
bool workingStateIsClear(const MotionFilterData& m) {
  const char* begin = reinterpret_cast<const char*>(&m.run.lumaRef);
  const char* end = reinterpret_cast<const char*>(&m) + sizeof m;
  for (const char* p = begin; p < end; ++p)
    if (*p != 0) return false;
  return true;
}

// The settings part of the record, to see that a callback left it alone.
std::string settingsBytes(const MotionFilterData& m) {
  return std::string(
      reinterpret_cast<const char*>(&m),
      size_t(reinterpret_cast<const char*>(&m.run.lumaRef) - reinterpret_cast<const char*>(&m)));
}

}  // namespace

TEST(AllocationFaults, EachOfStartsAllocationsFailingInTurn) {
  const fs::path dir =
      fs::temp_directory_path() / ("torvane-alloc-faults-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "log.csv";
  FilterSettings logging;
  logging.writeLog = true;
  logging.logPath = log.string();

  const struct { int32_t w, h; } sizes[] = {{1, 1}, {17, 18}};
  for (const auto& size : sizes) {
    const int32_t w = size.w, h = size.h;
    int total = 0;
    {
      FailingAllocations count(-1);
      FilterHost probe;
      ASSERT_TRUE(probe.start(w, h));
      total = gAllocations;
    }
    ASSERT_EQ(total, kWorkspaceEnd + 6);
    // Random frames split blocks: the first run holds sub-records when it ends.
    const auto a = randomFrame(w, h, 1), b = randomFrame(w, h, 2);
    for (int failAt = 0; failAt < total; ++failAt) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + ", allocation " +
                   std::to_string(failAt) + " of " + std::to_string(total) + " fails");
      FilterHost host;
      host.applySettings(logging);
      // A first run that worked and holds sub-records, then a start that fails.
      ASSERT_TRUE(host.start(w, h));
      std::vector<Pixel32> out(a.size());
      host.run(a.data(), out.data(), 0);
      host.run(b.data(), out.data(), 1);
      fs::remove(log);
      bool started;
      {
        FailingAllocations fail(failAt);
        started = host.start(w, h);
      }
      // The first 16 are the run's buffers (15 planes and the vectors array):
      // without any of them the run has none and passes the source through.
      // The last ones are the search's workspace and the next frame's
      // reference, which the run can do without (and without the workspace
      // it does not ask for the other).
      const bool buffersFailed = failAt < kRunBuffers;
      EXPECT_EQ(started, !buffersFailed);
      EXPECT_EQ(host.record().run.searchWorkspace == nullptr, failAt < kWorkspaceEnd);
      EXPECT_EQ(host.record().run.nextSums, nullptr);
      // Without the second set both share the first set's planes.
      for (int kind = 0; kind < 4; ++kind)
        EXPECT_EQ(host.record().run.lumaRef[1][kind], host.record().run.lumaRef[0][kind]);
      EXPECT_EQ(host.record().run.bandStates, nullptr);
      if (buffersFailed) {
        EXPECT_TRUE(workingStateIsClear(host.record()));
        for (int frame = 0; frame < 2; ++frame) {
          std::fill(out.begin(), out.end(), 0xDEADBEEFu);
          host.run(frame ? b.data() : a.data(), out.data(), frame);
          EXPECT_EQ(out, frame ? b : a) << "the source, all 32 bits of it";
        }
        EXPECT_FALSE(fs::exists(log)) << "a run without buffers logs nothing";
      } else {
        Harness normal(w, h);
        for (int frame = 0; frame < 2; ++frame) {
          host.run(frame ? b.data() : a.data(), out.data(), frame);
          EXPECT_EQ(out, normal.run(frame ? b : a)) << "frame " << frame;
        }
        EXPECT_EQ(fs::file_size(log), 66u + 2 * 90u);
      }
      EXPECT_EQ(host.summaryText(), " logging: " + log.string());
      host.end();
      host.end();
      // The instance recovers on the next start that gets its memory.
      ASSERT_TRUE(host.start(w, h));
      Harness fresh(w, h);
      host.run(b.data(), out.data(), 0);
      EXPECT_EQ(out, fresh.run(b));
    }
  }
  fs::remove_all(dir);
  expectNoLeaks();
}

namespace {

// A host's instance record driven through the registered callbacks one by one.
struct RawInstance {
  const FilterDefinition& d = motionFilterDefinition();
  std::vector<unsigned char> storage;
  FilterStateInfo state{};
  FilterActivation fa{};
  std::vector<Pixel32> src, dst;

  RawInstance(int32_t w, int32_t h, unsigned char fill = 0xCD)
      : storage(sizeof(MotionFilterData), fill) {
    fa.filter_data = storage.data();
    fa.pfsi = &state;
    d.initProc(&fa, nullptr);
    size(w, h);
  }
  MotionFilterData& m() { return *reinterpret_cast<MotionFilterData*>(storage.data()); }
  void size(int32_t w, int32_t h) {
    src = randomFrame(w, h, uint32_t(w * 1000 + h));
    dst.assign(src.size(), 0);
    fa.src = VFBitmap{src.data(), w, h, ptrdiff_t(w) * 4};
    fa.dst = VFBitmap{dst.data(), w, h, ptrdiff_t(w) * 4};
  }
  int start() { return d.startProc(&fa, nullptr); }
  int run() {
    std::fill(dst.begin(), dst.end(), 0xDEADBEEFu);
    return d.runProc(&fa, nullptr);
  }
  int end() { return d.endProc(&fa, nullptr); }
};

}  // namespace

TEST(LifecycleMisuse, InitProcClearsWhateverTheHostsStorageHeld) {
  for (unsigned char fill : {0x00, 0xCD, 0xFF}) {
    RawInstance t(9, 7, fill);
    EXPECT_TRUE(workingStateIsClear(t.m())) << int(fill);
    EXPECT_FALSE(hasRunBuffers(&t.m()));
    // runProc and endProc before any start find no buffers, not stray pointers.
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(t.dst, t.src);
    EXPECT_EQ(t.end(), 0);
    EXPECT_EQ(t.end(), 0);
  }
  expectNoLeaks();
}

TEST(LifecycleMisuse, RunOrEndWithoutStartLeaveTheRecordAlone) {
  const fs::path log =
      fs::temp_directory_path() / ("torvane-misuse-never-" + std::to_string(::getpid()) + ".csv");
  fs::remove(log);
  RawInstance t(20, 5);
  t.m().writeLog = 1;
  std::strcpy(t.m().logPath, log.c_str());
  const std::string settings = settingsBytes(t.m());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.run(), 0);
    EXPECT_EQ(t.dst, t.src);
    EXPECT_EQ(t.end(), 0);
  }
  EXPECT_EQ(settingsBytes(t.m()), settings);
  EXPECT_TRUE(workingStateIsClear(t.m()));
  EXPECT_FALSE(fs::exists(log));
  expectNoLeaks();
}

TEST(LifecycleMisuse, StartTwiceWithoutEndReleasesTheFirstRun) {
  RawInstance t(40, 40);
  ASSERT_EQ(t.start(), 0);
  ASSERT_EQ(t.run(), 0);  // random frames split blocks: the run holds sub-records
  ASSERT_EQ(t.run(), 0);
  // A second start, with a different size, without an end in between.
  t.size(17, 70);
  ASSERT_EQ(t.start(), 0);
  EXPECT_EQ(t.m().run.width, 17);
  EXPECT_EQ(t.m().run.height, 70);
  EXPECT_EQ(t.m().run.frameCount, 0);
  ASSERT_EQ(t.run(), 0);
  Harness fresh(17, 70);
  EXPECT_EQ(t.dst, fresh.run(t.src)) << "the new run starts from its own first frame";
  ASSERT_EQ(t.run(), 0);
  ASSERT_EQ(t.start(), 0);  // and a third, of the same size
  ASSERT_EQ(t.run(), 0);
  EXPECT_EQ(t.end(), 0);
  expectNoLeaks();
}

TEST(LifecycleMisuse, EndTwiceAndRunAfterEnd) {
  RawInstance t(33, 17);
  ASSERT_EQ(t.start(), 0);
  ASSERT_EQ(t.run(), 0);
  ASSERT_EQ(t.run(), 0);
  const std::string settings = settingsBytes(t.m());
  EXPECT_EQ(t.end(), 0);
  EXPECT_TRUE(workingStateIsClear(t.m()));
  EXPECT_EQ(t.end(), 0);
  EXPECT_EQ(t.run(), 0);  // after the end: the source passes through
  EXPECT_EQ(t.dst, t.src);
  EXPECT_EQ(t.end(), 0);
  EXPECT_EQ(settingsBytes(t.m()), settings);
  // And the instance still starts and runs normally afterwards.
  ASSERT_EQ(t.start(), 0);
  ASSERT_EQ(t.run(), 0);
  Harness fresh(33, 17);
  EXPECT_EQ(t.dst, fresh.run(t.src));
  EXPECT_EQ(t.end(), 0);
  expectNoLeaks();
}
