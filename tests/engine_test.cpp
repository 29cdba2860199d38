// The engine run directly (as the benchmarks run it) against the plug-in's
// callbacks on the same frames: the same output and vectors, and the
// frame-done hook called once a frame with the frame's count, source number
// and final vectors, on one thread and on a pool (where the last block row's
// thread calls it inside the search's job).
#include <gtest/gtest.h>

#include <vector>

#include "demo_clip.h"
#include "engine/engine.h"
#include "test_support.h"
#include "base/worker_pool.h"

namespace {

struct HookCalls {
  std::vector<FrameDone> calls;
  std::vector<FrameStatistics> stats;  // of the vectors as the hook saw them
};

void recordCall(void* ctx, const FrameDone& done) {
  auto* h = static_cast<HookCalls*>(ctx);
  h->calls.push_back(done);
  h->stats.push_back(measureFrame(done.vectors, done.blocks));
}

}  // namespace

TEST(Engine, RunsAsThePlugInAndCallsTheFrameDoneHookOncePerFrame) {
  const int32_t w = DemoClipSource::kWidth, h = DemoClipSource::kHeight;
  constexpr int kFrames = 6;
  WorkerPool pool(4);
  for (bool threaded : {false, true}) {
    for (bool inPlace : {false, true}) {
      const std::string what =
          std::string(threaded ? "pool" : "one thread") + (inPlace ? ", in place" : "");
      FilterSettings s;
      s.showVectors = true;
      FilterHost plugin;
      plugin.applySettings(s);
      if (threaded) plugin.setRowRunner(pool.rowRunner());
      ASSERT_TRUE(plugin.start(w, h));

      RunConfig config{};
      config.picture = Picture::ResidualAfter;
      config.showVectors = 1;
      config.kernels = plugin.record().run.config.kernels;
      if (threaded) config.runner = pool.rowRunner();
      HookCalls hook;
      config.frameDone = recordCall;
      config.frameDoneCtx = &hook;
      RunState run{};
      ASSERT_TRUE(startRun(&run, w, h, config));

      std::vector<Pixel32> want(size_t(w) * h), got(size_t(w) * h);
      for (int n = 0; n < kFrames; ++n) {
        const Frame f = demoFrame(n);
        const int32_t sourceFrame = 100 + 7 * n;
        // In place, the previous frame is what the output held: both run so.
        if (inPlace) want.assign(f.data(), f.data() + want.size());
        plugin.run(inPlace ? want.data() : f.data(), want.data(), sourceFrame);
        if (inPlace) got.assign(f.data(), f.data() + got.size());
        const Pixel32* src = inPlace ? got.data() : f.data();
        const FrameViews views{ConstPixelView{src, ptrdiff_t(w) * 4, w, h},
                               PixelView{got.data(), ptrdiff_t(w) * 4, w, h}};
        const FrameResult result = processFrame(&run, views, sourceFrame);
        ASSERT_EQ(want, got) << what << " frame " << n;
        ASSERT_EQ(result.blocks, run.blockRows * run.blockCols);
        for (int32_t b = 0; b < result.blocks; ++b) {
          const BlockVector &x = result.vectors[b], &y = plugin.record().run.vectors[b];
          ASSERT_TRUE(x.dx == y.dx && x.dy == y.dy && x.kind == y.kind && x.error == y.error &&
                      x.split == y.split)
              << what << " frame " << n << " block " << b;
        }
        ASSERT_EQ(hook.calls.size(), size_t(n + 1)) << what;
        EXPECT_EQ(hook.calls[n].frameCount, n) << what;
        EXPECT_EQ(hook.calls[n].sourceFrame, sourceFrame) << what;
        EXPECT_EQ(hook.calls[n].blocks, result.blocks) << what;
        const FrameStatistics after = frameStatistics(result);
        EXPECT_EQ(hook.stats[n].averageError, after.averageError) << what << " frame " << n;
        EXPECT_EQ(hook.stats[n].averageLength, after.averageLength) << what << " frame " << n;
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
