// The engine run directly (as the benchmarks run it) against the plug-in's
// callbacks on the same frames: the same output, and every frame's result
// handed to the run's observers once, on one thread and on a pool (where a
// vectors-only observer is called inside the search's job): the frame's
// count, number, final vectors and statistics, and the planes of the frame
// while it is handed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "demo_clip.h"
#include "engine/engine.h"
#include "test_support.h"

namespace {

// Every record of a frame, quarters of split blocks included, as text.
std::string vectorsText(const FrameResult& r) {
  std::string s;
  auto add = [&s](const BlockVector& v) {
    s += std::to_string(v.dx) + "," + std::to_string(v.dy) + "," + std::to_string(v.kind) + "," +
         std::to_string(v.error) + (v.split ? "s " : " ");
  };
  for (int32_t b = 0; b < r.blockRows * r.blockCols; ++b) {
    add(r.vectors[b]);
    if (r.vectors[b].split)
      for (const BlockVector* q : r.vectors[b].sub) add(*q);
  }
  return s;
}

std::vector<Pixel32> opaque(const Pixel32* p, size_t n) {
  std::vector<Pixel32> v(p, p + n);
  for (Pixel32& x : v) x &= 0x00FFFFFFu;
  return v;
}

struct Seen {
  bool vectorsOnly;
  std::vector<FrameResult> calls;
  std::vector<std::string> vectors;
  std::vector<std::vector<Pixel32>> current, previous, compensated;
  std::vector<bool> colourMissing;
};

void see(void* ctx, const FrameResult& r) {
  auto* s = static_cast<Seen*>(ctx);
  s->calls.push_back(r);
  s->vectors.push_back(vectorsText(r));
  if (s->vectorsOnly) return;
  const size_t n = size_t(r.width) * size_t(r.height);
  s->colourMissing.push_back(r.current.rgb == nullptr && r.current.u == nullptr &&
                             r.previous.rgb == nullptr && r.compensated.luma == nullptr &&
                             r.compensated.rgb == nullptr);
  if (r.current.rgb == nullptr || r.previous.rgb == nullptr || r.compensated.rgb == nullptr) return;
  s->current.push_back(opaque(r.current.rgb, n));
  s->previous.push_back(opaque(r.previous.rgb, n));
  s->compensated.push_back(opaque(r.compensated.rgb, n));
}

}  // namespace

TEST(Engine, RunsAsThePlugInAndHandsEachFrameToItsObservers) {
  const int32_t w = DemoClipSource::kWidth, h = DemoClipSource::kHeight;
  const size_t n = size_t(w) * size_t(h);
  constexpr int kFrames = 6;
  const CpuLevel level = detectCpuLevel();
  WorkerPool pool(4);
  for (bool threaded : {false, true}) {
    for (int variant = 0; variant < 3; ++variant) {
      const bool inPlace = variant == 1, analysing = variant == 2;
      const std::string what =
          std::string(threaded ? "pool" : "one thread") + (inPlace     ? ", in place"
                                                           : analysing ? ", analysing"
                                                                       : "");
      // The compensated frame in RGB arithmetic: the output shows the
      // compensated plane the observers see.
      FilterSettings s;
      s.picture = Picture::Compensated;
      s.rgbArithmetic = true;
      FilterHost plugin;
      plugin.applySettings(s);
      plugin.setCpuLevel(level);
      if (threaded) plugin.setRowRunner(pool.rowRunner());
      std::vector<std::string> pluginVectors;
      plugin.addFrameObserver(
          [&](const FrameResult& r) { pluginVectors.push_back(vectorsText(r)); });
      ASSERT_TRUE(plugin.start(w, h));

      RunConfig config{};
      config.picture = Picture::Compensated;
      config.rgbArithmetic = 1;
      config.analysisOnly = analysing ? 1 : 0;
      config.kernels = &kernelTable(level);
      if (threaded) config.runner = pool.rowRunner();
      RunState run{};
      ASSERT_TRUE(startRun(&run, w, h, config));
      Seen quick{true, {}, {}, {}, {}, {}, {}}, full{false, {}, {}, {}, {}, {}, {}};
      ASSERT_TRUE(addFrameObserver(&run, FrameObserver{see, &quick, true, nullptr}));
      ASSERT_TRUE(addFrameObserver(&run, FrameObserver{see, &full, false, nullptr}));

      std::vector<Pixel32> want(n), got(n), previous;
      for (int f = 0; f < kFrames; ++f) {
        const Frame frame = demoFrame(f);
        const int32_t sourceFrame = 100 + 7 * f;
        // In place, the previous frame is what the output held: both run so.
        if (inPlace) want.assign(frame.data(), frame.data() + n);
        plugin.run(inPlace ? want.data() : frame.data(), want.data(), sourceFrame);
        if (inPlace) got.assign(frame.data(), frame.data() + n);
        const Pixel32* src = inPlace ? got.data() : frame.data();
        const FrameViews views{ConstPixelView{src, ptrdiff_t(w) * 4, w, h},
                               PixelView{got.data(), ptrdiff_t(w) * 4, w, h}};
        processFrame(&run, views, sourceFrame);
        const std::string at = what + " frame " + std::to_string(f);
        if (!analysing) {
          ASSERT_EQ(want, got) << at;
        }
        for (const Seen* seen : {&quick, &full}) {
          ASSERT_EQ(seen->calls.size(), size_t(f + 1)) << at;
          const FrameResult& r = seen->calls.back();
          EXPECT_EQ(r.frameCount, f) << at;
          EXPECT_EQ(r.sourceFrame, sourceFrame) << at;
          EXPECT_EQ(r.blockRows * r.blockCols, run.blockRows * run.blockCols) << at;
          ASSERT_EQ(seen->vectors.back(), pluginVectors.back()) << at;
        }
        // Measured in the job or after it, the statistics are the vectors'.
        const FrameStatistics expected = measureFrame(run.vectors, run.blockRows * run.blockCols);
        for (const Seen* seen : {&quick, &full}) {
          EXPECT_EQ(seen->calls.back().statistics.averageError, expected.averageError) << at;
          EXPECT_EQ(seen->calls.back().statistics.averageLength, expected.averageLength) << at;
        }
        ASSERT_EQ(full.colourMissing.back(), analysing) << at;
        if (analysing) continue;
        // The planes as they were handed out: the source, the previous frame's
        // pixels (the first frame is its own previous one) and the prediction
        // the output shows.
        const std::vector<Pixel32> source = opaque(frame.data(), n);
        EXPECT_EQ(full.current.back(), source) << at;
        EXPECT_EQ(full.previous.back(), f == 0 ? source : previous) << at;
        EXPECT_EQ(full.compensated.back(), got) << at;
        // In place the previous pixels are what the output showed.
        previous = inPlace ? got : source;
      }
      EXPECT_EQ(run.frameCount, kFrames);
      endRun(&run);
      EXPECT_FALSE(hasRunBuffers(run));
    }
  }
}

TEST(Engine, AGeometryTheRunCannotHoldStartsNothing) {
  RunState run{};
  RunConfig config{};
  EXPECT_FALSE(startRun(&run, 0, 16, config));
  EXPECT_FALSE(startRun(&run, 70000, 70000, config));
  EXPECT_FALSE(hasRunBuffers(run));
  endRun(&run);  // and ends cleanly
  ASSERT_TRUE(startRun(&run, 3, 3, config));
  EXPECT_EQ(run.blockRows * run.blockCols, 1);
  EXPECT_EQ(run.paddedWidth, 99);
  endRun(&run);
}

// A run that starts inside the clip, or skips ahead, with the frame before
// loaded as its previous one (without its search): each later frame's output,
// vectors and count are a whole run's. Through the plug-in's callbacks, on one
// thread and on a pool (where the next frame's reference is otherwise built
// during the search), with colour planes and analysing only.
TEST(Engine, APrimedFrameIsThePreviousOneOfAWholeRun) {
  const int32_t w = DemoClipSource::kWidth, h = DemoClipSource::kHeight;
  const size_t n = size_t(w) * size_t(h);
  constexpr int kFrames = 7;
  WorkerPool pool(4);
  for (bool threaded : {false, true}) {
    for (bool analysing : {false, true}) {
      FilterSettings s;
      s.picture = Picture::ResidualAfter;
      s.rgbArithmetic = true;
      s.showVectors = true;
      struct Frameful {
        std::vector<Pixel32> output;
        std::string vectors;
        int32_t frameCount = -1;
      };
      // Runs the frames `order` names (-1 - f: frame f primed), and keeps what
      // each searched frame gave.
      auto runFrames = [&](const std::vector<int>& order) {
        FilterHost host;
        host.applySettings(s);
        host.setPictureWanted(!analysing);
        if (threaded) host.setRowRunner(pool.rowRunner());
        std::vector<Frameful> seen(kFrames);
        int current = 0;
        host.addFrameObserver([&](const FrameResult& r) {
          seen[current].vectors = vectorsText(r);
          seen[current].frameCount = r.frameCount;
        });
        EXPECT_TRUE(host.start(w, h));
        for (int f : order) {
          if (f < 0) {
            const Frame frame = demoFrame(-1 - f);
            host.prime(frame.data(), -f);
            continue;
          }
          current = f;
          const Frame frame = demoFrame(f);
          seen[f].output.assign(n, 0);
          host.run(frame.data(), seen[f].output.data(), f);
        }
        host.end();
        return seen;
      };
      const std::vector<Frameful> whole = runFrames({0, 1, 2, 3, 4, 5, 6});
      // From frame 3 on; frames 0 and 1, then 5 and 6 after frame 4 (frames
      // in flight each keep a run of their own, and skip the frames between).
      for (const std::vector<int>& order :
           {std::vector<int>{-3, 3, 4, 5, 6}, std::vector<int>{0, 1, -5, 5, 6},
            std::vector<int>{-1, 1, -4, 4, -6, 6}}) {
        const std::vector<Frameful> part = runFrames(order);
        for (int f : order) {
          if (f < 0) continue;
          const std::string at = std::string(threaded ? "pool" : "one thread") +
                                 (analysing ? ", analysing" : "") + ", frame " + std::to_string(f) +
                                 " after " + std::to_string(order[0]);
          EXPECT_EQ(part[f].frameCount, whole[f].frameCount) << at;
          EXPECT_EQ(part[f].vectors, whole[f].vectors) << at;
          if (!analysing) {
            EXPECT_EQ(part[f].output, whole[f].output) << at;
          }
        }
      }
    }
  }
}
