// The banded per-frame stages of every level this CPU has (C included)
// against the plain whole-frame stages of the oracle: whole runs of the
// filter, and the kernels alone, compared bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "filter_host.h"
#include "base/plane_geometry.h"
#include "oracle/plain_half_pel.h"
#include "oracle/plain_instance.h"
#include "oracle/plain_stages.h"
#include "pipeline/stage_kernels.h"
#include "host/frame_callback.h"
#include "log/motion_log.h"
#include "render/output_renderer.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"
#include "host/run_settings.h"
#include "test_support.h"
#include "base/worker_pool.h"

namespace {

std::vector<CpuLevel> stageLevels() { return runnableCpuLevels(); }

template <typename T>
void expectSamePlane(const T* a, const T* b, size_t n, const std::string& what) {
  ASSERT_EQ(0, std::memcmp(a, b, n * sizeof(T))) << what;
}

// b's half-pel planes: of its previous luma plane when they were built ahead
// for the next frame (then they must be what the plain builder makes of it),
// else the frame's own, as a's.
void expectSameState(MotionFilterData& a, MotionFilterData& b, const std::string& what) {
  const size_t padded = size_t(a.run.paddedSize), pixels = size_t(a.run.pixelCount);
  expectSamePlane(previousLuma(a.run)[FullPel], previousLuma(b.run)[FullPel], padded,
                  what + " prevLuma");
  std::vector<uint8_t> v(previousLuma(a.run)[HalfVertical],
                         previousLuma(a.run)[HalfVertical] + padded),
      h(previousLuma(a.run)[HalfHorizontal], previousLuma(a.run)[HalfHorizontal] + padded),
      d(previousLuma(a.run)[HalfDiagonal], previousLuma(a.run)[HalfDiagonal] + padded);
  if (b.run.referenceReady) {
    const int32_t pw = a.run.paddedWidth, ph = a.run.paddedHeight;
    v.assign(previousLuma(a.run)[FullPel], previousLuma(a.run)[FullPel] + padded);
    h = v;
    halfPelVertical8(v.data(), pw, ph);
    halfPelHorizontal8(h.data(), pw, ph);
    d = v;
    halfPelHorizontal8(d.data(), pw, ph);
  }
  expectSamePlane(v.data(), previousLuma(b.run)[HalfVertical], padded, what + " prevLumaV");
  expectSamePlane(h.data(), previousLuma(b.run)[HalfHorizontal], padded, what + " prevLumaH");
  expectSamePlane(d.data(), previousLuma(b.run)[HalfDiagonal], padded, what + " prevLumaD");
  expectSamePlane(a.run.compLuma, b.run.compLuma, pixels, what + " compLuma");
  // The vector levels build no U, V or RGB half-pel planes, and after a frame
  // their current planes are the previous frame's buffers.
  const int16_t* const chromaA[] = {a.run.prevU, a.run.compU, a.run.prevV, a.run.compV};
  const int16_t* const chromaB[] = {b.run.prevU, b.run.compU, b.run.prevV, b.run.compV};
  for (size_t i = 0; i < 4; ++i)
    expectSamePlane(chromaA[i], chromaB[i], pixels, what + " chroma plane " + std::to_string(i));
  const Pixel32* const rgbA[] = {a.run.compRgb, a.run.prevRgb};
  const Pixel32* const rgbB[] = {b.run.compRgb, b.run.prevRgb};
  for (size_t i = 0; i < 2; ++i)
    expectSamePlane(rgbA[i], rgbB[i], pixels, what + " rgb plane " + std::to_string(i));
  EXPECT_EQ(a.run.frameCount, b.run.frameCount) << what;
}

// Every block's vector, and its quarters' where it is split.
std::string vectorText(const MotionFilterData& m) {
  std::string text;
  auto add = [&](const BlockVector& v) {
    text += std::to_string(v.dx) + "," + std::to_string(v.dy) + "," + std::to_string(v.kind) + "," +
            std::to_string(v.error) + (v.split ? "s " : " ");
  };
  for (int32_t b = 0; b < m.run.blockRows * m.run.blockCols; ++b) {
    add(m.run.vectors[b]);
    if (m.run.vectors[b].split)
      for (const BlockVector* q : m.run.vectors[b].sub) add(*q);
  }
  return text;
}

std::vector<Pixel32> randomPixels(int32_t w, int32_t h, std::mt19937& rng) {
  std::vector<Pixel32> p(size_t(w) * h);
  for (auto& v : p) v = rng();  // bits 24-31 too
  return p;
}

// A frame built from the previous one by a small shift and some noise, so
// that the vectors, splits and compensation are not trivial.
std::vector<Pixel32> movedPixels(const std::vector<Pixel32>& prev, int32_t w, int32_t h,
                                 std::mt19937& rng) {
  std::vector<Pixel32> p(prev.size());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = (x + 2) % w, sy = (y + h - 1) % h;
      p[size_t(y) * w + x] = rng() % 8 == 0 ? Pixel32(rng()) : prev[size_t(sy) * w + sx];
    }
  return p;
}

struct Mode {
  Picture picture;
  bool rgb, vectors, drawNothing;
};

TEST(StageKernels, WholeRunsMatchThePlainStages) {
  using P = Picture;
  const Mode modes[] = {
      {P::ResidualAfter, false, false, false}, {P::ResidualBefore, false, true, false},
      {P::Compensated, false, false, false},   {P::ResidualAfter, true, true, false},
      {P::ResidualBefore, true, false, false}, {P::Compensated, true, false, false},
      {P::Source, false, true, false},         {P::ResidualAfter, false, false, true},
  };
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 2}, {3, 5}, {17, 9}, {33, 20}, {70, 45}};
  WorkerPool pool(3);
  for (int threaded = 0; threaded < 2; ++threaded) {
    for (CpuLevel level : stageLevels()) {
      std::mt19937 rng(11);
      for (const Size& s : sizes) {
        for (const Mode& mode : modes) {
          FilterSettings settings;
          settings.picture = mode.picture;
          settings.rgbArithmetic = mode.rgb;
          settings.showVectors = mode.vectors;
          settings.drawNothing = mode.drawNothing;
          // analysing: a host that reads the vectors alone, never the picture.
          PlainInstance plain(PlainInstance::Search::Product);
          FilterHost banded, analysing;
          plain.applySettings(settings);
          banded.applySettings(settings);
          analysing.applySettings(settings);
          analysing.setPictureWanted(false);
          FrameStatistics observed{};
          analysing.addFrameObserver([&](const FrameResult& r) { observed = r.statistics; });
          if (threaded) {
            banded.setRowRunner(pool.rowRunner());
            analysing.setRowRunner(pool.rowRunner());
          }
          useLevel(banded, level);
          useLevel(analysing, level);
          ASSERT_TRUE(plain.start(s.w, s.h));
          ASSERT_TRUE(banded.start(s.w, s.h));
          ASSERT_TRUE(analysing.start(s.w, s.h));
          std::vector<Pixel32> src = randomPixels(s.w, s.h, rng);
          for (int frame = 0; frame < 3; ++frame) {
            std::vector<Pixel32> outPlain(src.size(), 0x12345678u),
                outBanded(src.size(), 0x12345678u);
            std::vector<Pixel32> outAnalysing(src.size(), 0x12345678u);
            plain.run(src.data(), outPlain.data(), frame);
            banded.run(src.data(), outBanded.data(), frame);
            analysing.run(src.data(), outAnalysing.data(), frame);
            const std::string what =
                std::string(cpuLevelName(level)) + (threaded ? " threads " : " ") +
                std::to_string(s.w) + "x" + std::to_string(s.h) + " mode " +
                std::to_string(&mode - modes) + " frame " + std::to_string(frame);
            ASSERT_EQ(outPlain, outBanded) << what;
            expectSameState(plain.record(), banded.record(), what);
            MotionFilterData& a = analysing.record();
            ASSERT_EQ(vectorText(plain.record()), vectorText(a)) << what << " analysing";
            expectSamePlane(previousLuma(plain.record().run)[FullPel], previousLuma(a.run)[FullPel],
                            size_t(a.run.paddedSize), what + " analysing");
            EXPECT_EQ(a.run.frameCount, frame + 1) << what;
            // Measured in the job on several threads, or after it: the same bits.
            const FrameStatistics expected =
                measureFrame(plain.record().run.vectors,
                             plain.record().run.blockRows * plain.record().run.blockCols);
            EXPECT_EQ(0, std::memcmp(&expected, &observed, sizeof(expected)))
                << what << " statistics";
            ASSERT_EQ(outAnalysing, std::vector<Pixel32>(src.size(), 0x12345678u))
                << what << ": the analysing run wrote its output";
            src = movedPixels(src, s.w, s.h, rng);
          }
        }
      }
    }
  }
}

TEST(StageKernels, DemoClipFramesMatchThePlainStages) {
  for (CpuLevel level : stageLevels()) {
    PlainInstance plain(PlainInstance::Search::Product);
    FilterHost banded;
    ASSERT_TRUE(plain.start(DemoClipSource::kWidth, DemoClipSource::kHeight));
    useLevel(banded, level);
    ASSERT_TRUE(banded.start(DemoClipSource::kWidth, DemoClipSource::kHeight));
    for (int64_t n = 0; n < 3; ++n) {
      const Frame f = demoFrame(n * 5);
      std::vector<Pixel32> a(f.pixels.size()), b(f.pixels.size());
      plain.run(f.pixels.data(), a.data(), int32_t(n));
      banded.run(f.pixels.data(), b.data(), int32_t(n));
      ASSERT_EQ(a, b) << cpuLevelName(level) << " demo frame " << n * 5;
      expectSameState(plain.record(), banded.record(), "demo");
    }
  }
}

// The 8-bit half-pel kernel alone, in bands, against the in-place builders.
TEST(StageKernels, HalfPelKernelMatchesTheBuilders) {
  std::mt19937 rng(12);
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2}, {3, 3}, {4, 7}, {37, 19}, {300, 6}};
  for (CpuLevel level : stageLevels()) {
    const StageKernels k = kernelsForLevel(level).stages;
    if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.halfPel8; })) continue;
    for (const Size& s : sizes) {
      const size_t n = size_t(s.w) * s.h;
      for (int vertical = 0; vertical < 2; ++vertical) {
        for (int fill = 0; fill < 3; ++fill) {
          std::vector<uint8_t> s8(n);
          for (size_t i = 0; i < n; ++i)
            s8[i] = uint8_t(fill == 0 ? uint32_t(rng()) : (fill == 1 ? 0xFFu : (i & 1) * 0xFFu));
          auto w8 = s8;
          (vertical ? halfPelVertical8 : halfPelHorizontal8)(w8.data(), s.w, s.h);
          std::vector<uint8_t> g8(n, 0xAA);
          for (int32_t y0 = 0; y0 < s.h; y0 += 2)
            k.halfPel8(s8.data(), g8.data(), s.w, s.h, y0, y0 + 2 < s.h ? y0 + 2 : s.h, vertical);
          EXPECT_EQ(g8, w8) << cpuLevelName(level) << " " << s.w << "x" << s.h
                            << (vertical ? " vertical" : " horizontal") << " fill " << fill;
        }
      }
    }
  }
}

// A host may hand over one buffer as both source and output: the renderer then
// overwrites the source, and the previous frame's pixels are what it wrote.
TEST(StageKernels, InPlaceRunsMatchThePlainStages) {
  using P = Picture;
  for (CpuLevel level : stageLevels()) {
    for (bool rgbMode : {false, true}) {
      FilterSettings settings;
      settings.picture = rgbMode ? P::ResidualAfter : P::Compensated;
      settings.rgbArithmetic = rgbMode;
      PlainInstance plain(PlainInstance::Search::Product);
      FilterHost banded;
      plain.applySettings(settings);
      banded.applySettings(settings);
      ASSERT_TRUE(plain.start(45, 38));
      useLevel(banded, level);
      ASSERT_TRUE(banded.start(45, 38));
      std::mt19937 rng(14);
      std::vector<Pixel32> src = randomPixels(45, 38, rng);
      for (int frame = 0; frame < 3; ++frame) {
        std::vector<Pixel32> a = src, b = src;
        plain.run(a.data(), a.data(), frame);
        banded.run(b.data(), b.data(), frame);
        const std::string what = std::string(cpuLevelName(level)) + (rgbMode ? " rgb" : " yuv") +
                                 " frame " + std::to_string(frame);
        ASSERT_EQ(a, b) << what;
        expectSameState(plain.record(), banded.record(), what);
        src = movedPixels(src, 45, 38, rng);
      }
    }
  }
}

// The box sums that the half-pel bands compute for the search, band by band
// on several threads, against the whole-frame preparation on the same planes.
// (With more threads than a small frame has bands, the sums tasks of a band
// often find its planes' rows not yet built, or being built by another thread.)
TEST(StageKernels, BandedBoxSumsMatchTheWholeFramePreparation) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {17, 9}, {70, 45}, {130, 97}};
  for (int threads : {4, 9})
    for (CpuLevel level : stageLevels()) {
      WorkerPool pool(threads);
      std::mt19937 rng(15);
      for (const Size& s : sizes) {
        FilterHost host;
        host.setRowRunner(pool.rowRunner());
        useLevel(host, level);
        ASSERT_TRUE(host.start(s.w, s.h));
        MotionFilterData& m = host.record();
        SearchWorkspace& banded = *m.run.searchWorkspace;
        const size_t plane = size_t(banded.stride) * size_t(banded.rows);
        SearchWorkspace* whole = createSearchWorkspace(s.w, s.h);
        ASSERT_NE(whole, nullptr);
        // Rows and columns too near the edge for a whole box are left as they
        // are: the same in both (and in the sums built ahead for the next frame).
        std::memset(banded.sum8[0], 0x5A, 4 * plane * sizeof(uint16_t));
        std::memset(whole->sum8[0], 0x5A, 4 * plane * sizeof(uint16_t));
        ASSERT_NE(m.run.nextSums, nullptr);
        std::memset(m.run.nextSums->sum8[0], 0x5A, 4 * plane * sizeof(uint16_t));
        std::vector<Pixel32> src = randomPixels(s.w, s.h, rng), out(src.size());
        for (int frame = 0; frame < 3; ++frame) {
          host.run(src.data(), out.data(), frame);
          // The sums were built ahead for the next frame, from this frame's
          // planes, which the buffer trade has made the previous ones.
          ASSERT_EQ(m.run.referenceReady, 1);
          const SearchPlanes planes{
              m.run.curLuma,
              {previousLuma(m.run)[FullPel], previousLuma(m.run)[HalfVertical],
               previousLuma(m.run)[HalfHorizontal], previousLuma(m.run)[HalfDiagonal]},
              m.run.width,
              m.run.height,
              m.run.paddedWidth};
          prepareSearchWorkspace(*whole, planes, kernelTable(level), RowRunner{});
          const std::string what = std::string(cpuLevelName(level)) + " " + std::to_string(s.w) +
                                   "x" + std::to_string(s.h) + " frame " + std::to_string(frame) +
                                   ", " + std::to_string(threads) + " threads";
          ASSERT_EQ(0, std::memcmp(banded.sum8[0], whole->sum8[0], 4 * plane * sizeof(uint16_t)))
              << what;
          src = movedPixels(src, s.w, s.h, rng);
        }
        releaseSearchWorkspace(whole);
      }
    }
}

}  // namespace

// The vector compensation computes the U, V and RGB half-pel samples itself;
// against the plain compensation on the twelve built planes, with random
// vectors of every kind and offset (splits too), on sample values of the whole
// 16-bit and 32-bit range, on sizes where every run meets an edge and on
// larger ones where most take the vector path.
TEST(StageKernels, CompensationMatchesTheBuiltPlanes) {
  struct Size {
    int32_t w, h;
  };
  const Size sizes[] = {{1, 1}, {2, 3}, {3, 2}, {9, 17}, {24, 5}, {40, 40}, {97, 66}, {200, 35}};
  std::mt19937 rng(13);
  for (CpuLevel level : stageLevels()) {
    const StageKernels k = kernelsForLevel(level).stages;
    if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.compensateRows; })) continue;
    for (const Size& s : sizes) {
      for (int fill = 0; fill < 3; ++fill) {
        Harness t(s.w, s.h);
        MotionFilterData& m = t.m();
        const size_t n = size_t(s.w) * s.h;
        for (int32_t i = 0; i < m.run.paddedSize; ++i)
          previousLuma(m.run)[FullPel][i] = uint8_t(rng());
        for (size_t i = 0; i < n; ++i) {
          const uint32_t r = uint32_t(rng());
          // fill 0: chroma as colour conversion gives it; 1: any 16-bit value; 2: extremes
          m.run.prevU[i] = int16_t(fill == 0 ? int(r % 223) - 111
                                             : (fill == 1 ? int16_t(r) : (r & 1 ? 32767 : -32768)));
          m.run.prevV[i] =
              int16_t(fill == 0 ? int(r >> 8) % 315 - 157
                                : (fill == 1 ? int16_t(r >> 16) : (r & 2 ? 32767 : -32768)));
          m.run.prevRgb[i] = fill == 2 ? (r & 4 ? 0xFFFFFFFFu : 0u) : Pixel32(rng());
        }
        PlainReferencePlanes planes;
        buildReferencePlanes(&m, planes);
        for (int32_t b = 0; b < m.run.blockRows * m.run.blockCols; ++b) {
          BlockVector& v = m.run.vectors[b];
          bool fresh[4];
          ASSERT_TRUE(ensureSubRecords(v, fresh));
          for (BlockVector* r : {&v, v.sub[0], v.sub[1], v.sub[2], v.sub[3]}) {
            r->dx = int32_t(rng() % 64) - 32;
            r->dy = int32_t(rng() % 64) - 32;
            if (rng() % 3 == 0) r->dx = r->dy = 0;
            r->kind = int32_t(rng() % 4);
          }
          v.split = rng() % 2 == 0;
        }
        buildCompensatedFrame(&m, planes);
        const std::vector<uint8_t> luma(m.run.compLuma, m.run.compLuma + n);
        const std::vector<int16_t> u(m.run.compU, m.run.compU + n), v(m.run.compV, m.run.compV + n);
        const std::vector<Pixel32> rgb(m.run.compRgb, m.run.compRgb + n);
        std::memset(m.run.compLuma, 0xAA, n);
        std::memset(m.run.compU, 0xAA, n * sizeof(int16_t));
        std::memset(m.run.compV, 0xAA, n * sizeof(int16_t));
        std::memset(m.run.compRgb, 0xAA, n * sizeof(Pixel32));
        for (int32_t y0 = 0; y0 < s.h; y0 += 16)
          k.compensateRows(&m.run, y0, y0 + 16 < s.h ? y0 + 16 : s.h);
        const std::string what = std::string(cpuLevelName(level)) + " " + std::to_string(s.w) +
                                 "x" + std::to_string(s.h) + " fill " + std::to_string(fill);
        EXPECT_EQ(luma, std::vector<uint8_t>(m.run.compLuma, m.run.compLuma + n)) << what;
        EXPECT_EQ(u, std::vector<int16_t>(m.run.compU, m.run.compU + n)) << what;
        EXPECT_EQ(v, std::vector<int16_t>(m.run.compV, m.run.compV + n)) << what;
        EXPECT_EQ(rgb, std::vector<Pixel32>(m.run.compRgb, m.run.compRgb + n)) << what;
      }
    }
  }
}

// Colour conversion and the YUV pictures on every 24-bit colour: 64 frames of
// 4096 x 64 pixels hold each colour once. The renderer then sets each frame's
// planes against those of a frame far away in the colour cube, and against
// a compensated prediction taken from a third one.
TEST(StageKernels, ConversionAndPicturesMatchOnEveryColour) {
  constexpr int32_t w = 4096, h = 64, frames = 64;
  Harness t(w, h);
  MotionFilterData& m = t.m();
  const size_t n = size_t(w) * h;
  auto chunk = [&](int32_t f) {
    std::vector<Pixel32> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = Pixel32(size_t(f) * n + i) | 0x5A000000u;
    return p;
  };
  struct Planes {
    std::vector<uint8_t> luma;
    std::vector<int16_t> u, v;
  };
  std::vector<Pixel32> out(n), want(n);
  auto activation = [&](std::vector<Pixel32>& src, std::vector<Pixel32>& dst) {
    FilterActivation fa{};
    fa.filter_data = &m;
    fa.src = VFBitmap{src.data(), w, h, ptrdiff_t(w) * 4};
    fa.dst = VFBitmap{dst.data(), w, h, ptrdiff_t(w) * 4};
    return fa;
  };
  auto convertPlain = [&](int32_t f) {
    std::vector<Pixel32> src = chunk(f);
    const FilterActivation fa = activation(src, want);
    convertSourceFrame(&fa, &m);
    return Planes{std::vector<uint8_t>(m.run.curLuma, m.run.curLuma + m.run.paddedSize),
                  std::vector<int16_t>(m.run.curU, m.run.curU + n),
                  std::vector<int16_t>(m.run.curV, m.run.curV + n)};
  };
  for (CpuLevel level : stageLevels()) {
    const StageKernels k = kernelsForLevel(level).stages;
    if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.convertRows; }) &&
        !hasOwnForm(level, [](const KernelTable& t) { return t.stages.convertLumaRows; }) &&
        !hasOwnForm(level, [](const KernelTable& t) { return t.stages.renderRows; }))
      continue;
    for (int32_t f = 0; f < frames; ++f) {
      const std::string what = std::string(cpuLevelName(level)) + " frame " + std::to_string(f);
      // Conversion (the side borders too; the plain stage leaves the top and
      // bottom borders to replicateBorderRows).
      const Planes cur = convertPlain(f);
      std::vector<Pixel32> src = chunk(f);
      FilterActivation fa = activation(src, out);
      std::memset(m.run.curLuma, 0x33, size_t(m.run.paddedSize));
      std::memcpy(m.run.curLuma, cur.luma.data(), size_t(kBorder) * m.run.paddedWidth);
      std::memcpy(m.run.curLuma + size_t(kBorder + h) * m.run.paddedWidth,
                  cur.luma.data() + size_t(kBorder + h) * m.run.paddedWidth,
                  size_t(kBorder) * m.run.paddedWidth);
      k.convertRows(frameViewsOf(&fa, m.run), &m.run, 0, h, 1);
      ASSERT_EQ(cur.luma, std::vector<uint8_t>(m.run.curLuma, m.run.curLuma + m.run.paddedSize))
          << what;
      ASSERT_EQ(cur.u, std::vector<int16_t>(m.run.curU, m.run.curU + n)) << what;
      ASSERT_EQ(cur.v, std::vector<int16_t>(m.run.curV, m.run.curV + n)) << what;
      ASSERT_EQ(src, out) << what;
      ASSERT_EQ(0, std::memcmp(m.run.nextRgb, src.data(), n * sizeof(Pixel32))) << what;
      // The luma alone: the same luma rows, and nothing else written.
      std::memset(m.run.curLuma + size_t(kBorder) * m.run.paddedWidth, 0x33,
                  size_t(h) * m.run.paddedWidth);
      std::memset(m.run.curU, 0x44, n * sizeof(int16_t));
      std::memset(m.run.curV, 0x55, n * sizeof(int16_t));
      std::memset(m.run.nextRgb, 0x66, n * sizeof(Pixel32));
      std::fill(out.begin(), out.end(), 0x77777777u);
      k.convertLumaRows(frameViewsOf(&fa, m.run), &m.run, 0, h);
      ASSERT_EQ(cur.luma, std::vector<uint8_t>(m.run.curLuma, m.run.curLuma + m.run.paddedSize))
          << what << " luma alone";
      ASSERT_EQ(std::vector<int16_t>(n, 0x4444), std::vector<int16_t>(m.run.curU, m.run.curU + n))
          << what;
      ASSERT_EQ(std::vector<int16_t>(n, 0x5555), std::vector<int16_t>(m.run.curV, m.run.curV + n))
          << what;
      ASSERT_EQ(std::vector<Pixel32>(n, 0x66666666u),
                std::vector<Pixel32>(m.run.nextRgb, m.run.nextRgb + n))
          << what;
      ASSERT_EQ(std::vector<Pixel32>(n, 0x77777777u), out) << what;

      // The pictures: previous planes from frame f + 32, the prediction from f + 17.
      const Planes prev = convertPlain((f + 32) % frames), comp = convertPlain((f + 17) % frames);
      std::memcpy(m.run.curLuma, cur.luma.data(), cur.luma.size());
      std::memcpy(m.run.curU, cur.u.data(), n * sizeof(int16_t));
      std::memcpy(m.run.curV, cur.v.data(), n * sizeof(int16_t));
      std::memcpy(previousLuma(m.run)[FullPel], prev.luma.data(), prev.luma.size());
      std::memcpy(m.run.prevU, prev.u.data(), n * sizeof(int16_t));
      std::memcpy(m.run.prevV, prev.v.data(), n * sizeof(int16_t));
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(m.run.compLuma + size_t(y) * w,
                    comp.luma.data() + size_t(y + kBorder) * m.run.paddedWidth + kBorder,
                    size_t(w));
      std::memcpy(m.run.compU, comp.u.data(), n * sizeof(int16_t));
      std::memcpy(m.run.compV, comp.v.data(), n * sizeof(int16_t));
      for (Picture picture :
           {Picture::ResidualBefore, Picture::ResidualAfter, Picture::Compensated}) {
        m.showResidualAfter = picture == Picture::ResidualAfter;
        m.showResidualBefore = picture == Picture::ResidualBefore;
        m.showCompensated = picture == Picture::Compensated;
        const FilterActivation plain = activation(src, want);
        renderOutput(&plain);
        applyRecordSettings(&m);
        k.renderRows(frameViewsOf(&fa, m.run), &m.run, picture, 0, h);
        ASSERT_EQ(want, out) << what << " picture " << int(picture);
      }
    }
  }
}

// ---- The sums of a prediction's quality ----

namespace {

std::string levelName(CpuLevel l) { return cpuLevelName(l); }

// The squared differences of a and of b against c, as plain 64-bit sums.
template <typename T>
void plainSquareSums(const T* c, const T* a, const T* b, int32_t n, uint64_t* sums) {
  for (int32_t i = 0; i < n; ++i) {
    sums[0] += uint64_t(int64_t(a[i] - c[i]) * int64_t(a[i] - c[i]));
    sums[1] += uint64_t(int64_t(b[i] - c[i]) * int64_t(b[i] - c[i]));
  }
}

}  // namespace

// Lengths around every vector width and the 4096-sample chunks, at every
// alignment; random samples and the extremes (8-bit 0 against 255, chroma
// -156 against 157 at every sample, the largest sums a chunk holds).
TEST(StageKernels, QualitySquareSumsMatchPlainSums) {
  std::mt19937 rng(23);
  const int32_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1920, 4095, 4096, 4097, 9001};
  for (CpuLevel level : stageLevels()) {
    const StageKernels k = kernelsForLevel(level).stages;
    for (const int extremes : {0, 1}) {
      std::vector<uint8_t> c8(9100), a8(9100), b8(9100);
      std::vector<int16_t> c16(9100), a16(9100), b16(9100);
      for (size_t i = 0; i < c8.size(); ++i) {
        c8[i] = extremes ? 0 : uint8_t(rng());
        a8[i] = extremes ? 255 : uint8_t(rng());
        b8[i] = extremes ? uint8_t(i & 1 ? 255 : 0) : uint8_t(rng());
        c16[i] = extremes ? -156 : int16_t(int(rng() % 314) - 156);
        a16[i] = extremes ? 157 : int16_t(int(rng() % 314) - 156);
        b16[i] = extremes ? int16_t(i & 1 ? 157 : -156) : int16_t(int(rng() % 314) - 156);
      }
      for (const int32_t n : lengths)
        for (int offset = 0; offset < 4; ++offset) {
          SCOPED_TRACE(levelName(level) + " n " + std::to_string(n) + " offset " +
                       std::to_string(offset) + (extremes ? " extremes" : ""));
          uint64_t got[2] = {5, 7}, want[2] = {5, 7};  // the sums are added to
          k.squareSums8(c8.data() + offset, a8.data() + offset, b8.data() + offset, n, got);
          plainSquareSums(c8.data() + offset, a8.data() + offset, b8.data() + offset, n, want);
          EXPECT_EQ(got[0], want[0]);
          EXPECT_EQ(got[1], want[1]);
          uint64_t got16[2] = {0, 0}, want16[2] = {0, 0};
          k.squareSums16(c16.data() + offset, a16.data() + offset, b16.data() + offset, n, got16);
          plainSquareSums(c16.data() + offset, a16.data() + offset, b16.data() + offset, n, want16);
          EXPECT_EQ(got16[0], want16[0]);
          EXPECT_EQ(got16[1], want16[1]);
        }
    }
  }
}

// Cell counts around every vector width, rows at every alignment and stride,
// random and all-255 samples.
TEST(StageKernels, QualityCellSumsMatchPlainSums) {
  std::mt19937 rng(29);
  for (CpuLevel level : stageLevels()) {
    const StageKernels k = kernelsForLevel(level).stages;
    for (const int32_t cells : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 480}) {
      for (const int extremes : {0, 1}) {
        const int32_t stride = cells * 4 + 3;
        std::vector<uint8_t> pa(size_t(stride) * 4 + 8), pb(pa.size());
        for (size_t i = 0; i < pa.size(); ++i) {
          pa[i] = extremes ? 255 : uint8_t(rng());
          pb[i] = extremes ? 255 : uint8_t(rng());
        }
        const int offset = int(rng() % 4);
        const uint8_t* a[4];
        const uint8_t* b[4];
        for (int r = 0; r < 4; ++r) {
          a[r] = pa.data() + offset + r * stride;
          b[r] = pb.data() + offset + r * stride;
        }
        std::vector<uint32_t> s1(size_t(cells) + 1, 77), s2(s1), ss(s1), s12(s1);
        k.cellSums(a, b, cells, s1.data(), s2.data(), ss.data(), s12.data());
        SCOPED_TRACE(levelName(level) + " cells " + std::to_string(cells));
        for (int32_t cx = 0; cx < cells; ++cx) {
          uint32_t w1 = 0, w2 = 0, wq = 0, wp = 0;
          for (int r = 0; r < 4; ++r)
            for (int x = 4 * cx; x < 4 * cx + 4; ++x) {
              w1 += a[r][x];
              w2 += b[r][x];
              wq += uint32_t(a[r][x] * a[r][x] + b[r][x] * b[r][x]);
              wp += uint32_t(a[r][x] * b[r][x]);
            }
          ASSERT_EQ(s1[size_t(cx)], w1) << cx;
          ASSERT_EQ(s2[size_t(cx)], w2) << cx;
          ASSERT_EQ(ss[size_t(cx)], wq) << cx;
          ASSERT_EQ(s12[size_t(cx)], wp) << cx;
        }
        EXPECT_EQ(s1[size_t(cells)], 77u) << "nothing written past the cells";
      }
    }
  }
}
