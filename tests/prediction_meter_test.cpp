// The prediction's statistics measured band by band on a run's threads, as
// torvane-me --stats measures them, against the same frames measured whole
// after each frame at the C level (and by measurePrediction, a meter for one
// frame): the same numbers to the last bit at every
// level, on one thread and on a pool, in YUV and RGB, with the picture
// rendered or with the planes alone (which leave the output untouched).
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "demo_clip.h"
#include "filter_host.h"
#include "pipeline/kernel_table.h"
#include "prediction_stats.h"

namespace {

// A w x h corner of demo frame n (an odd size: partial blocks and 4x4 cells).
std::vector<Pixel32> demoCorner(int64_t n, int32_t w, int32_t h) {
  const Frame f = demoFrame(n);
  std::vector<Pixel32> out(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&out[size_t(y) * size_t(w)], f.data() + ptrdiff_t(y) * f.width,
                size_t(w) * sizeof(Pixel32));
  return out;
}

// Every field, bit for bit (a NaN would differ from itself as a double).
void expectSameRecord(const PredictionStats& a, const PredictionStats& b, const std::string& at) {
  EXPECT_EQ(a.frame, b.frame) << at;
  EXPECT_EQ(a.predicted, b.predicted) << at;
  const double fa[] = {
      a.psnr[0],         a.psnr[1],      a.psnr[2],    a.psnrPrevious[0], a.psnrPrevious[1],
      a.psnrPrevious[2], a.gain,         a.ssim,       a.meanSad,         a.splitShare,
      a.zeroShare,       a.halfPelShare, a.meanLength, a.zeroTieShare,    a.zeroTieMovedShare};
  const double fb[] = {
      b.psnr[0],         b.psnr[1],      b.psnr[2],    b.psnrPrevious[0], b.psnrPrevious[1],
      b.psnrPrevious[2], b.gain,         b.ssim,       b.meanSad,         b.splitShare,
      b.zeroShare,       b.halfPelShare, b.meanLength, b.zeroTieShare,    b.zeroTieMovedShare};
  EXPECT_EQ(0, std::memcmp(fa, fb, sizeof fa))
      << at << ": " << formatStatsCsv(a, false) << formatStatsCsv(b, false);
}

TEST(PredictionMeter, BandsOnTheRunsThreadsGiveTheWholeFramesNumbers) {
  constexpr int32_t w = 139, h = 101;
  constexpr int kFrames = 5;
  WorkerPool pool(4);
  for (const CpuLevel level : runnableCpuLevels())
    for (const bool threaded : {false, true})
      for (const bool rgb : {false, true})
        for (const bool planesOnly : {false, true}) {
          const std::string what = std::string(cpuLevelName(level)) +
                                   (threaded ? " pool" : " one thread") + (rgb ? " rgb" : " yuv") +
                                   (planesOnly ? " planes only" : " picture");
          FilterHost host;
          FilterSettings s;
          s.rgbArithmetic = rgb;
          host.applySettings(s);
          host.setCpuLevel(level);
          if (threaded) host.setRowRunner(pool.rowRunner());
          host.setPlanesOnly(planesOnly);
          PredictionMeter banded(w, h, rgb, kernelTable(level));
          PredictionMeter whole(w, h, rgb, kernelTable(CpuLevel::C));
          std::mutex lock;
          std::vector<int> rowsSeen(size_t(h), 0);
          host.addBandObserver([&](const FrameResult& r, int32_t y0, int32_t y1) {
            banded.addBand(r, y0, y1);
            const std::lock_guard<std::mutex> hold(lock);
            for (int32_t y = y0; y < y1; ++y) ++rowsSeen[size_t(y)];
          });
          std::vector<PredictionStats> got, want, once;
          host.addFrameObserver([&](const FrameResult& r) {
            got.push_back(banded.measure(r, 0.0));
            want.push_back(whole.measure(r, 0.0));
            once.push_back(measurePrediction(r, rgb, 0.0));
          });
          ASSERT_TRUE(host.start(w, h)) << what;
          std::vector<Pixel32> out(size_t(w) * size_t(h));
          for (int f = 0; f < kFrames; ++f) {
            const std::vector<Pixel32> in = demoCorner(3 * f, w, h);
            std::fill(out.begin(), out.end(), Pixel32(0x12345678));
            host.run(in.data(), out.data(), f);
            const std::string at = what + " frame " + std::to_string(f);
            ASSERT_EQ(got.size(), size_t(f + 1)) << at;
            expectSameRecord(got.back(), want.back(), at);
            expectSameRecord(once.back(), want.back(), at + " measured once");
            EXPECT_EQ(got.back().predicted, f > 0) << at;
            for (int32_t y = 0; y < h; ++y)
              ASSERT_EQ(rowsSeen[size_t(y)], f + 1) << at << " row " << y;
            bool untouched = true;
            for (const Pixel32 p : out) untouched = untouched && p == 0x12345678;
            EXPECT_EQ(untouched, planesOnly) << at << ": only a rendered picture writes the output";
          }
          host.end();
        }
}

}  // namespace
