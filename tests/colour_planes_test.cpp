/*
 * Checks how packed 32-bit pixels become luma and two signed chroma values, and how a frame is
 * kept for use as the next one's reference. The conversion is called directly. The store is tested
 * by running small frames through the filter and reading back the planes it left as "previous",
 * where luma has a border of 48 on each side while chroma and pixels have none. The last test
 * fills in the filter's record by hand, so that it can set the bitmap pitch and try each level's
 * row kernel.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/sample_formulas.h"
#include "host/frame_callback.h"
#include "pipeline/stage_kernels.h"
#include "test_support.h"

TEST(ColourConversion, KnownPixels) {
  struct Case {
    int r, g, b, luma, u, v;
  } cases[] = {
      {0, 0, 0, 0, 0, 0},          {255, 255, 255, 255, 0, 0}, {255, 0, 0, 76, -36, 157},
      {0, 255, 0, 150, -73, -130}, {0, 0, 255, 29, 111, -25},  {10, 20, 30, 18, 6, -6},
      {200, 50, 10, 90, -38, 96},
  };
  for (const auto& c : cases) {
    // A nonzero top byte is added because it must not influence the result.
    const YuvSample s = convertPixel(rgb(c.r, c.g, c.b) | 0xAB000000u);
    EXPECT_EQ(s.luma, c.luma) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(s.u, c.u) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(s.v, c.v) << c.r << "," << c.g << "," << c.b;
  }
  // A grey keeps its value as luma and has zero chroma, with no offset of 128. Later tests rely on
  // this when they expect a grey's number in the luma plane.
  for (int v = 0; v < 256; ++v) {
    const YuvSample s = convertPixel(grey(v));
    EXPECT_EQ(s.luma, v);
    EXPECT_EQ(s.u, 0);
    EXPECT_EQ(s.v, 0);
  }
}

TEST(ColourConversion, ChromaRangesOverAllColours) {
  int minU = 0, maxU = 0, minV = 0, maxV = 0;
  // Steps of 5 still reach 255, as 51 * 5, so the corners of the colour cube, where the extremes
  // lie, are covered.
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 5) {
        const YuvSample s = convertPixel(rgb(r, g, b));
        minU = std::min(minU, s.u), maxU = std::max(maxU, s.u);
        minV = std::min(minV, s.v), maxV = std::max(maxV, s.v);
        ASSERT_GE(s.luma, 0);
        ASSERT_LE(s.luma, 255);
      }
  // These ranges do not fit a signed byte, so the chroma planes need their 16-bit samples.
  EXPECT_GE(minU, -110);
  EXPECT_LE(maxU, 111);
  EXPECT_GE(minV, -156);
  EXPECT_LE(maxV, 157);
}

TEST(FrameStore, BordersOfANarrowFrame) {
  // 3 x 2 frame: the side borders take columns 0 and 2, top and bottom rows 0 and 1.
  Harness t(3, 2, [] {
    FilterSettings s;
    s.picture = Picture::Source;
    return s;
  }());
  const std::vector<Pixel32> in = {grey(10), grey(20), grey(30), grey(40), grey(50), grey(60)};
  const auto& out = t.run(in);
  EXPECT_EQ(out, in);
  const MotionFilterData& m = t.m();
  // 3 + 2 * 48 = 99 and 2 + 2 * 48 = 98.
  ASSERT_EQ(m.run.paddedWidth, 99);
  ASSERT_EQ(m.run.paddedHeight, 98);
  auto at = [&](int row, int col) {
    return int(previousLuma(m.run)[FullPel][row * m.run.paddedWidth + col]);
  };
  for (int row = 0; row < m.run.paddedHeight; ++row) {
    // Picture row 0 lies at padded row 48, so rows 49 to 97 copy picture row 1, which starts with
    // 40. Columns work alike: 0 to 48 take the first pixel, 49 the middle one, 50 to 98 the last.
    const int base = row <= 48 ? 10 : 40;  // rows 0..48 copy picture row 0
    for (int col = 0; col <= 48; ++col) ASSERT_EQ(at(row, col), base) << row << "," << col;
    ASSERT_EQ(at(row, 49), base + 10);
    for (int col = 50; col < 99; ++col) ASSERT_EQ(at(row, col), base + 20) << row << "," << col;
  }
}

// The plane is 97 x 97, and its single picture pixel has to spread over the sides and the corners.
TEST(FrameStore, OnePixelFrameFillsTheWholePaddedPlane) {
  Harness t(1, 1);
  t.run({rgb(90, 90, 90)});
  const MotionFilterData& m = t.m();
  for (int i = 0; i < m.run.paddedSize; ++i) ASSERT_EQ(previousLuma(m.run)[FullPel][i], 90) << i;
}

TEST(FrameStore, FirstFrameIsItsOwnPreviousAndTopBitsPassThrough) {
  const int w = 19, h = 5;
  FilterSettings s;
  s.picture = Picture::Source;
  Harness t(w, h, s);
  const auto in = randomFrame(w, h, 7);
  const auto& out = t.run(in);
  EXPECT_EQ(out, in);  // all 32 bits of every pixel
  const MotionFilterData& m = t.m();
  EXPECT_EQ(0, std::memcmp(m.run.prevRgb, in.data(), in.size() * 4));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const YuvSample c = convertPixel(in[size_t(y * w + x)]);
      // Luma is addressed with the border and the padded width; chroma below uses the bare picture
      // width.
      ASSERT_EQ(previousLuma(m.run)[FullPel][(y + 48) * m.run.paddedWidth + x + 48], c.luma);
      ASSERT_EQ(m.run.prevU[y * w + x], c.u);
      ASSERT_EQ(m.run.prevV[y * w + x], c.v);
    }
}

TEST(FrameStore, SourcePitchAddressesBothBitmaps) {
  // Rows 7 pixels wide in bitmaps whose rows are 9 pixels apart, converted at
  // every level.
  for (CpuLevel level : runnableCpuLevels()) {
    const KernelTable k = kernelsForLevel(level);
    // Skips a level without a conversion of its own.
    if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.convertRows; })) continue;
    MotionFilterData m{};
    FilterActivation fa{};
    fa.filter_data = &m;
    // The two columns beyond the picture get marker values, so a row read or written with the
    // wrong pitch shows up.
    std::vector<Pixel32> src(9 * 4, 0x11111111u), dst(9 * 4, 0xEEEEEEEEu);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 7; ++x) src[size_t(y * 9 + x)] = grey(y * 7 + x);
    // The pitch is in bytes: 9 pixels of 4 bytes, 36, for rows of 28 bytes.
    fa.src = VFBitmap{src.data(), 7, 4, 9 * 4};
    fa.dst = VFBitmap{dst.data(), 7, 4, 5 /* never read */};
    // The padded size, (7 + 96) x (4 + 96), without which the kernel's writes at an offset of 48
    // would miss the buffer.
    std::vector<uint8_t> luma(size_t(103 * 100));
    std::vector<int16_t> u(28), v(28);
    std::vector<Pixel32> kept(28);
    m.run.width = 7, m.run.height = 4, m.run.paddedWidth = 103, m.run.paddedHeight = 100;
    m.run.curLuma = luma.data(), m.run.curU = u.data(), m.run.curV = v.data(),
    m.run.nextRgb = kept.data();
    k.stages.convertRows(frameViewsOf(&fa, m.run), &m.run, 0, 4, 1);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(dst[size_t(y * 9 + x)], grey(y * 7 + x)) << cpuLevelName(level);
        EXPECT_EQ(kept[size_t(y * 7 + x)], grey(y * 7 + x)) << cpuLevelName(level);
        EXPECT_EQ(luma[size_t((y + 48) * 103 + x + 48)], y * 7 + x) << cpuLevelName(level);
      }
      EXPECT_EQ(dst[size_t(y * 9 + 7)], 0xEEEEEEEEu)
          << cpuLevelName(level);  // outside the picture: untouched
    }
  }
}
