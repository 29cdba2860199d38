#include <gtest/gtest.h>

#include <vector>

#include "oracle/plain_half_pel.h"
#include "oracle/plain_stages.h"
#include "pipeline/stage_kernels.h"
#include "test_support.h"

namespace {

// Runs a builder on one line, laid out as a row (horizontal) or a column (vertical).
template <typename T, typename Fn>
std::vector<T> filterLine(Fn builder, bool vertical, std::vector<T> line) {
  const int32_t n = int32_t(line.size());
  builder(line.data(), vertical ? 1 : n, vertical ? n : 1);
  return line;
}

// The banded 8-bit kernel of a level on one line, out of place.
std::vector<uint8_t> kernelLine(const StageKernels& k, bool vertical,
                                const std::vector<uint8_t>& line) {
  const int32_t n = int32_t(line.size());
  std::vector<uint8_t> out(line.size(), 0xAA);
  k.halfPel8(line.data(), out.data(), vertical ? 1 : n, vertical ? n : 1, 0, vertical ? n : 1,
             vertical);
  return out;
}

}  // namespace

TEST(HalfPel, EightBitLines) {
  struct Case {
    std::vector<uint8_t> in, out;
  } cases[] = {
      {{0, 0, 0, 255, 255, 255}, {0, 0, 127, 255, 255, 255}},  // -32 and 286 clamp
      {{200, 40, 40, 200, 40}, {120, 0, 140, 120, 40}},
      {{100, 0, 50}, {50, 25, 50}},  // three samples: two averages
      {{77, 77, 77, 77, 77, 77, 77}, {77, 77, 77, 77, 77, 77, 77}},
      {{9, 200}, {104, 200}},  // two samples: the average, last kept
      {{42}, {42}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterLine(halfPelHorizontal8, false, c.in), c.out);
    EXPECT_EQ(filterLine(halfPelVertical8, true, c.in), c.out);
    for (CpuLevel level : runnableCpuLevels()) {
      const KernelTable k = kernelsForLevel(level);
      if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.halfPel8; })) continue;
      EXPECT_EQ(kernelLine(k.stages, false, c.in), c.out) << cpuLevelName(level);
      EXPECT_EQ(kernelLine(k.stages, true, c.in), c.out) << cpuLevelName(level);
    }
  }
}

TEST(HalfPel, SixteenBitLines) {
  struct Case {
    std::vector<int16_t> in, out;
  } cases[] = {
      {{0, -1, 0, 0}, {-1, -1, 0, 0}},  // shifts round towards minus infinity
      {{0, 0, 100, 100}, {0, 50, 100, 100}},
      {{0, 0, 250, 250, 0, 0}, {0, 125, 312, 125, 0, 0}},  // no clamp to 0..255
      {{-150, -150, 150, 150, -150}, {-150, 0, 225, 0, -150}},
      {{-3, -3, -3}, {-3, -3, -3}},
      {{-5, 4}, {-1, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filterLine(halfPelHorizontal16, false, c.in), c.out);
    EXPECT_EQ(filterLine(halfPelVertical16, true, c.in), c.out);
  }
}

TEST(HalfPel, RgbChannelsFilterSeparatelyAndLoseTheTopByte) {
  const Pixel32 a = 0xFF000000u | rgb(0, 200, 100), b = 0xFF000000u | rgb(255, 40, 0);
  const std::vector<Pixel32> in = {a, a, a, b, b, b};
  // Per channel: red 0,0,0,255,255,255 -> 0,0,127,255,255; green 200..40 -> 200,200,120,40,40.
  const std::vector<Pixel32> expected = {rgb(0, 200, 100), rgb(0, 220, 112), rgb(127, 120, 50),
                                         rgb(255, 20, 0),  rgb(255, 40, 0),  b};
  EXPECT_EQ(filterLine(halfPelHorizontalRgb, false, in), expected);
  EXPECT_EQ(filterLine(halfPelVerticalRgb, true, in), expected);

  const std::vector<Pixel32> flat(5, 0xFF000000u | rgb(1, 2, 3));
  std::vector<Pixel32> want(5, rgb(1, 2, 3));
  want.back() = flat.back();  // the untouched last pixel keeps all 32 bits
  EXPECT_EQ(filterLine(halfPelHorizontalRgb, false, flat), want);
  EXPECT_EQ(filterLine(halfPelVerticalRgb, true, flat), want);
}

TEST(HalfPel, PlanesFilterEachLineOnItsOwn) {
  // A 300 x 7 plane (wider than one strip of the vertical pass): every column
  // and every row equals the line filtered alone.
  const int32_t w = 300, h = 7;
  std::mt19937 rng(3);
  std::vector<uint8_t> plane(size_t(w * h));
  for (auto& s : plane) s = uint8_t(rng());
  auto vertical = plane, horizontal = plane;
  halfPelVertical8(vertical.data(), w, h);
  halfPelHorizontal8(horizontal.data(), w, h);
  for (int32_t x = 0; x < w; ++x) {
    std::vector<uint8_t> column(static_cast<size_t>(h));
    for (int32_t y = 0; y < h; ++y) column[size_t(y)] = plane[size_t(y * w + x)];
    column = filterLine(halfPelHorizontal8, false, column);
    for (int32_t y = 0; y < h; ++y) ASSERT_EQ(vertical[size_t(y * w + x)], column[size_t(y)]);
  }
  for (int32_t y = 0; y < h; ++y) {
    std::vector<uint8_t> row(plane.begin() + y * w, plane.begin() + (y + 1) * w);
    row = filterLine(halfPelHorizontal8, false, row);
    for (int32_t x = 0; x < w; ++x) ASSERT_EQ(horizontal[size_t(y * w + x)], row[size_t(x)]);
  }
}

TEST(HalfPel, DiagonalPlaneIsVerticalThenHorizontal) {
  const int32_t w = 9, h = 6;
  const auto pixels = randomFrame(w, h, 11);
  auto diagonal = pixels;
  halfPelVerticalRgb(diagonal.data(), w, h);
  halfPelHorizontalRgb(diagonal.data(), w, h);
  auto reversed = pixels;
  halfPelHorizontalRgb(reversed.data(), w, h);
  halfPelVerticalRgb(reversed.data(), w, h);
  EXPECT_NE(diagonal, reversed);  // the order matters (intermediate clamping)

  // The plain reference planes build the diagonal planes vertical first.
  Harness t(w, h);
  MotionFilterData& m = t.m();
  std::copy(pixels.begin(), pixels.end(), m.run.prevRgb);
  PlainReferencePlanes planes;
  buildReferencePlanes(&m, planes);
  const std::vector<Pixel32>& built = planes.rgb[HalfDiagonal];
  EXPECT_EQ(built, diagonal);
  EXPECT_EQ(built[size_t(w * h - 1)],
            pixels[size_t(w * h - 1)]);  // bottom-right keeps the full-pel pixel
}
