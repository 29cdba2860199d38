#include <gtest/gtest.h>

#include <random>

#include "demo_clip.h"
#include "test_support.h"

namespace {

// A grey picture whose rows carry random texture and whose columns rise by 2
// a pixel: the half-pel filter reproduces a half-pixel shift of it exactly.
std::vector<Pixel32> rampTexture(int w, int h, int shiftHalves, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> rowTexture(static_cast<size_t>(h));
  for (auto& t : rowTexture) t = int(rng() % 100);
  std::vector<Pixel32> f(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      f[size_t(y * w + x)] = grey(2 * x - shiftHalves + rowTexture[size_t(y)]);
  return f;
}

// Random grey texture, moved right by dx and down by dy.
std::vector<Pixel32> movedTexture(int w, int h, int dx, int dy) {
  std::vector<Pixel32> f(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t u = uint32_t(x - dx + 1000), v = uint32_t(y - dy + 1000);
      uint32_t hsh = u * 0x9E3779B1u ^ v * 0x85EBCA77u;
      hsh ^= hsh >> 15;
      hsh *= 0x2C1B3C6Du;
      hsh ^= hsh >> 12;
      f[size_t(y * w + x)] = grey(int(hsh % 200) + 20);
    }
  return f;
}

}  // namespace

TEST(Pipeline, WholePixelMotionIsFoundAndFullyCompensated) {
  const int w = 64, h = 48;
  for (bool rgbMode : {false, true}) {
    FilterSettings s;
    s.rgbArithmetic = rgbMode;
    Harness t(w, h, s);
    t.run(movedTexture(w, h, 0, 0));
    const auto& out = t.run(movedTexture(w, h, 2, 1));
    const MotionFilterData& m = t.m();
    for (int i = 0; i < m.run.blockRows; ++i)
      for (int j = 0; j < m.run.blockCols; ++j) {
        const BlockVector& v = m.run.vectors[i * m.run.blockCols + j];
        if (i == 0 || j == 0) continue;  // content entering from the edge
        EXPECT_EQ(v.dx, -2) << i << "," << j;
        EXPECT_EQ(v.dy, -1) << i << "," << j;
        EXPECT_EQ(v.kind, FullPel);
        EXPECT_EQ(v.error, 0);
        for (int y = 16 * i; y < 16 * i + 16 && y < h; ++y)
          for (int x = 16 * j; x < 16 * j + 16; ++x) ASSERT_EQ(out[size_t(y * w + x)], 0x808080u);
      }
  }
}

TEST(Pipeline, HalfPixelMotionIsFoundAndFullyCompensated) {
  const int w = 64, h = 48;
  for (bool rgbMode : {false, true}) {
    FilterSettings s;
    s.rgbArithmetic = rgbMode;
    Harness t(w, h, s);
    t.run(rampTexture(w, h, 0, 5));
    const auto& out = t.run(rampTexture(w, h, 1, 5));  // half a pixel to the right
    const MotionFilterData& m = t.m();
    for (int i = 0; i < m.run.blockRows; ++i)
      for (int j = 1; j + 1 < m.run.blockCols; ++j) {  // away from the side borders
        const BlockVector& v = m.run.vectors[i * m.run.blockCols + j];
        EXPECT_EQ(v.kind, HalfHorizontal) << i << "," << j;
        EXPECT_EQ(v.dx, -1);
        EXPECT_EQ(v.dy, 0);
        EXPECT_EQ(v.error, 0);
        for (int y = 16 * i; y < 16 * i + 16; ++y)
          for (int x = 16 * j; x < 16 * j + 16; ++x) ASSERT_EQ(out[size_t(y * w + x)], 0x808080u);
      }
  }
}

TEST(Pipeline, DemoClipMovesAsDescribed) {
  // The demo's background pans right by one pixel a frame.
  Harness t(DemoClipSource::kWidth, DemoClipSource::kHeight);
  t.run(demoFrame(0).pixels);
  t.run(demoFrame(1).pixels);
  const MotionFilterData& m = t.m();
  int panning = 0;
  for (int b = 0; b < m.run.blockRows * m.run.blockCols; ++b)
    panning +=
        m.run.vectors[b].dx == -1 && m.run.vectors[b].dy == 0 && m.run.vectors[b].kind == FullPel;
  EXPECT_GT(panning, m.run.blockRows * m.run.blockCols / 2);
}
