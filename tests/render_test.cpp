/*
 * Checks the last stage of the filter, from computed planes to output pixels and the vector lines
 * drawn over them. The formula tests and the line tests call the functions directly with
 * hand-worked values. The whole-frame tests push random frames through a Harness and rebuild the
 * wanted picture from the compensated planes in its record, so they judge the rendering and not
 * the quality of the motion search. The record must be read after the run whose output is being
 * compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "base/sample_formulas.h"
#include "host/frame_callback.h"
#include "render/output_renderer.h"
#include "render/vector_overlay.h"
#include "test_support.h"

// The fraction is dropped, not rounded: 2.7 gives 2 and 128.5 gives 128. The 1e300 cases do not
// fit an int, where a bare cast would be undefined, yet they must still land on the nearer end of
// 0 to 255.
TEST(Render, ChannelConversionTruncatesThenClamps) {
  const struct {
    double in;
    int out;
  } cases[] = {{0.99, 0},    {2.7, 2},     {-0.5, 0},   {-1.5, 0},   {255.99, 255},
               {257.5, 255}, {1e300, 255}, {-1e300, 0}, {128.5, 128}};
  for (const auto& c : cases) EXPECT_EQ(toChannel(c.in), c.out) << c.in;
}

TEST(Render, YuvResidualPixels) {
  EXPECT_EQ(yuvResidualPixel(50, 3, -4, 50, 3, -4), 0x808080u);
  const struct {
    int d, channel;
  } luma[] = {{1, 131}, {-1, 125}, {42, 254}, {43, 255}, {-42, 2}, {-43, 0}};
  // A luma difference d becomes the grey 128 + 3d, clamped. 42 gives 128 + 126 = 254 and still
  // fits, while 43 gives 257 and is cut to 255; on the other side -42 gives 2, and -43 gives -1,
  // cut to 0.
  for (const auto& c : luma)
    EXPECT_EQ(yuvResidualPixel(100 + c.d, 0, 0, 100, 0, 0), grey(c.channel)) << c.d;
  EXPECT_EQ(yuvResidualPixel(0, 1, 0, 0, 0, 0), rgb(128, 127, 134));
  EXPECT_EQ(yuvResidualPixel(0, 0, 1, 0, 0, 0), rgb(131, 126, 128));
}

TEST(Render, YuvCompensatedAndRgbPixels) {
  for (int y : {0, 1, 100, 255}) EXPECT_EQ(yuvCompensatedPixel(y, 0, 0), grey(y));
  EXPECT_EQ(yuvCompensatedPixel(100, 10, -10), rgb(89, 102, 120));
  EXPECT_EQ(yuvCompensatedPixel(0, -20, 0), rgb(0, 8, 0));
  // Only the top byte differs here, and the result is still neutral grey, so that byte takes no
  // part in the residual.
  EXPECT_EQ(rgbResidualPixel(0xFF123456u, 0x00123456u), 0x808080u);
  // Each channel follows the same 128 + 3d rule on its own. Red is 142 - 100 = 42, giving 254;
  // green is -43, clamped to 0; blue is -42, giving 2. The next line moves each difference to the
  // other side of its limit.
  EXPECT_EQ(rgbResidualPixel(rgb(142, 0, 50), rgb(100, 43, 92)), rgb(254, 0, 2));
  EXPECT_EQ(rgbResidualPixel(rgb(143, 0, 50), rgb(100, 42, 93)), rgb(255, 2, 0));
}

// The filter and the dialog read the same flags in two orders: every
// combination of the three flags that name a picture (Source's own flag is
// never looked at), in both.
TEST(Render, PictureChoiceFollowsFlagPrecedence) {
  using P = Picture;
  // Rendering looks at before, then after, then compensated; the dialog looks at after, then
  // compensated, then before. The two therefore disagree only in rows where before is set together
  // with another flag.
  struct Case {
    bool before, after, compensated;
    Picture rendered, dialog;
  } cases[] = {
      {false, false, false, P::Source, P::Source},
      {false, false, true, P::Compensated, P::Compensated},
      {false, true, false, P::ResidualAfter, P::ResidualAfter},
      {false, true, true, P::ResidualAfter, P::ResidualAfter},
      {true, false, false, P::ResidualBefore, P::ResidualBefore},
      {true, false, true, P::ResidualBefore, P::Compensated},
      {true, true, false, P::ResidualBefore, P::ResidualAfter},
      {true, true, true, P::ResidualBefore, P::ResidualAfter},
  };
  for (const Case& c : cases) {
    for (uint8_t source : {0, 1}) {
      MotionFilterData m{};
      m.showResidualBefore = c.before;
      m.showResidualAfter = c.after;
      m.showCompensated = c.compensated;
      m.showSource = source;
      const std::string what = std::to_string(c.before) + std::to_string(c.after) +
                               std::to_string(c.compensated) + std::to_string(source);
      EXPECT_EQ(flaggedPicture(pictureFlags(m), kRenderPrecedence), c.rendered) << what;
      EXPECT_EQ(flaggedPicture(pictureFlags(m), kDialogPrecedence), c.dialog) << what;
    }
  }
}

// Neither side is a multiple of 16, so the blocks at the right and bottom edges are partial and
// their pixels are compared too.
TEST(Render, WholePicturesOfAnOddSizedFrame) {
  // 21 x 13 random frames: every picture kind in both arithmetics, pixel by pixel.
  const int w = 21, h = 13;
  const auto a = randomFrame(w, h, 1), b = randomFrame(w, h, 2);
  using P = Picture;
  for (P picture : {P::ResidualAfter, P::ResidualBefore, P::Compensated, P::Source}) {
    for (bool rgbMode : {false, true}) {
      FilterSettings s;
      s.picture = picture;
      s.rgbArithmetic = rgbMode;
      // A new instance for each combination makes a its first frame and b its second, so no state
      // carries over from the previous picture kind.
      Harness t(w, h, s);
      t.run(a);
      const auto out = t.run(b);
      const MotionFilterData& m = t.m();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The planes in the record are packed without row padding, so one index serves them and
          // both frames.
          const int i = y * w + x;
          const auto cur = convertPixel(b[size_t(i)]);
          // This stays the expected value for Source in both arithmetics, with all 32 bits of the
          // input kept. The other kinds replace it.
          Pixel32 want = b[size_t(i)];
          if (picture == P::Compensated)
            want = rgbMode ? m.run.compRgb[i] & 0xFFFFFFu
                           : yuvCompensatedPixel(m.run.compLuma[i], m.run.compU[i], m.run.compV[i]);
          if (picture == P::ResidualAfter)
            want = rgbMode ? rgbResidualPixel(b[size_t(i)], m.run.compRgb[i])
                           : yuvResidualPixel(cur.luma, cur.u, cur.v, m.run.compLuma[i],
                                              m.run.compU[i], m.run.compV[i]);
          if (picture == P::ResidualBefore)  // the previous planes now hold b itself
            want = rgbMode ? rgbResidualPixel(b[size_t(i)], a[size_t(i)])
                           : yuvResidualPixel(
                                 cur.luma, cur.u, cur.v, convertPixel(a[size_t(i)]).luma,
                                 convertPixel(a[size_t(i)]).u, convertPixel(a[size_t(i)]).v);
          ASSERT_EQ(out[size_t(i)], want) << int(picture) << rgbMode << " at " << x << "," << y;
        }
    }
  }
}

// The first frame has no predecessor to differ from, so the residual must be zero everywhere,
// which shows as 0x808080.
TEST(Render, FirstFrameResidualBeforeIsFlatGreyAndDrawNothingKeepsTheSource) {
  const auto a = randomFrame(30, 17, 3);
  FilterSettings s;
  s.picture = Picture::ResidualBefore;
  for (bool rgbMode : {false, true}) {
    s.rgbArithmetic = rgbMode;
    Harness t(30, 17, s);
    for (Pixel32 p : t.run(a)) ASSERT_EQ(p, 0x808080u);
  }
  // The residual picture is still selected and vectors are switched on as well, so this shows that
  // drawNothing overrides both. The frame count must still advance.
  s.drawNothing = true;
  s.showVectors = true;
  Harness t(30, 17, s);
  EXPECT_EQ(t.run(a), a);
  EXPECT_EQ(t.run(randomFrame(30, 17, 4)), randomFrame(30, 17, 4));
  EXPECT_EQ(t.m().run.frameCount, 2);
}

namespace {

// A canvas of one colour for drawing single lines.
struct Canvas {
  int w, h;
  std::vector<Pixel32> px;
  // The size of px is computed from the members w and h, which works because they are declared
  // before it and so are initialised first.
  Canvas(int width, int height, Pixel32 fill) : w(width), h(height), px(size_t(w * h), fill) {}
  void line(int x0, int y0, int x1, int y1) {
    drawVectorLine(px.data(), w, h, ptrdiff_t(w) * 4, x0, y0, x1, y1);
  }
  // Lists pixels row by row, left to right. A pixel painted in the fill colour itself would go
  // unnoticed, so the fill must differ from the line colours.
  std::vector<std::pair<int, int>> changed(Pixel32 fill) const {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (px[size_t(y * w + x)] != fill) out.emplace_back(x, y);
    return out;
  }
  Pixel32 at(int x, int y) const { return px[size_t(y * w + x)]; }
};

using Points = std::vector<std::pair<int, int>>;

// Orders by row and then column, the order in which Canvas::changed scans, so the cases can list
// their pixels from start to end.
Points sorted(Points p) {
  std::sort(p.begin(), p.end(), [](auto a, auto b) {
    return std::tie(a.second, a.first) < std::tie(b.second, b.first);
  });
  return p;
}

}  // namespace

// The longer axis moves one pixel a step and the other offset is truncated towards the start. From
// (8,8) to (10,13) x gains 2/5 a step: 0.4 and 0.8 stay at column 8, 1.2 and 1.6 give 9, and 2
// gives 10. The line to (8,-24) keeps only rows 0 to 8.
TEST(Overlay, LinePixels) {
  const struct {
    int x0, y0, x1, y1;
    Points pixels;
  } cases[] = {
      {8, 8, 10, 13, {{8, 8}, {8, 9}, {8, 10}, {9, 11}, {9, 12}, {10, 13}}},
      {8, 8, 6, 3, {{6, 3}, {7, 4}, {7, 5}, {8, 6}, {8, 7}, {8, 8}}},
      {24, 8, 30, 5, {{24, 8}, {25, 8}, {26, 7}, {27, 7}, {28, 6}, {29, 6}, {30, 5}}},
      {8, 8, 11, 8, {{8, 8}, {9, 8}, {10, 8}, {11, 8}}},
      {8, 8, 8, 5, {{8, 5}, {8, 6}, {8, 7}, {8, 8}}},
      {8, 8, 11, 11, {{8, 8}, {9, 9}, {10, 10}, {11, 11}}},
      {8, 8, 8, -24, {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 6}, {8, 7}, {8, 8}}},
      {3, 40, 3, 60, {}},  // wholly below the picture
  };
  for (const auto& c : cases) {
    Canvas k(40, 20, 0x808080u);
    k.line(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(k.changed(0x808080u), sorted(c.pixels))
        << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
    for (auto [x, y] : c.pixels)
      EXPECT_EQ(k.at(x, y), x == c.x0 && y == c.y0 ? kStartColour : kDarkLine);
  }
}

// For greys the switch lies between 0x7F and 0x80: darker pixels get the light line, the rest the
// dark one. The start pixel is exempt and keeps its own colour.
TEST(Overlay, ColoursFollowTheBrightnessUnderneath) {
  const struct {
    Pixel32 under, line;
  } cases[] = {{0x808080u, kDarkLine}, {0x7F7F7Fu, kLightLine},    {0x000000u, kLightLine},
               {0xFFFFFFu, kDarkLine}, {kStartColour, kLightLine}, {kZeroColour, kDarkLine}};
  for (const auto& c : cases) {
    Canvas k(10, 3, c.under);
    k.line(0, 1, 3, 1);
    EXPECT_EQ(k.at(0, 1), kStartColour);
    EXPECT_EQ(k.at(2, 1), c.line) << std::hex << c.under;
  }
  Canvas k(10, 3, 0x123456u);
  // A line of zero length marks its single pixel with kZeroColour instead of the start colour.
  k.line(4, 1, 4, 1);
  EXPECT_EQ(k.at(4, 1), kZeroColour);
  EXPECT_EQ(k.changed(0x123456u).size(), 1u);
  k.line(4, 1, 6, 1);  // a later start is red whatever lies under it
  EXPECT_EQ(k.at(4, 1), kStartColour);
}

TEST(Overlay, BlockAndSubBlockLinesClipToThePicture) {
  // Block (0, 1) split, block (0, 0) with (0, -32); a picture 40 x 12 so the
  // centres of block row 0 sit at row 8 and the quarters' lower centres at 12.
  MotionFilterData m{};
  m.run.width = 40, m.run.height = 12, m.run.blockRows = 1, m.run.blockCols = 3;
  // The third block's centre is at column 2 * 16 + 8 = 40, one past the last column, so even its
  // zero-vector dot must be dropped.
  BlockVector v[3], subs[4] = {{1, 0}, {0, 0}, {0, -2}, {2, 2}};
  v[0].dx = 0, v[0].dy = -32;
  v[1].split = true;
  for (int k = 0; k < 4; ++k) v[1].sub[k] = &subs[k];
  v[2].dx = 0, v[2].dy = 0;
  m.run.vectors = v;
  std::vector<Pixel32> px(size_t(40 * 12), 0x808080u);
  FilterActivation fa{};
  fa.filter_data = &m;
  fa.dst = VFBitmap{px.data(), 40, 12, 160};
  fa.src = fa.dst;
  drawMotionVectors(frameViewsOf(&fa, m.run).output, m.run.vectors, m.run.blockRows,
                    m.run.blockCols);
  auto at = [&](int x, int y) { return px[size_t(y * 40 + x)]; };
  EXPECT_EQ(at(8, 8), kStartColour);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(at(8, y), kDarkLine);
  EXPECT_EQ(at(20, 4), kStartColour);  // sub[0] from (16j + 4, 4)
  EXPECT_EQ(at(21, 4), kDarkLine);
  EXPECT_EQ(at(28, 4), kZeroColour);  // sub[1]
  // The start (20, 12) is one row below the picture, so its start colour is lost, but rows 11 and
  // 10 on the way up are still drawn.
  EXPECT_EQ(at(20, 11), kDarkLine);   // sub[2] from (20, 12): only its upper pixels
  EXPECT_EQ(at(20, 10), kDarkLine);
  EXPECT_EQ(at(39, 8), 0x808080u);  // block 2's centre (40, 8) lies outside
  EXPECT_EQ(at(24, 8), 0x808080u);  // the split block's own vector is not drawn
  // The total catches stray pixels that the single checks above would miss. Block 0 gives 9
  // because its line covers rows 0 to 8.
  unsigned changed = 0;
  for (Pixel32 p : px) changed += p != 0x808080u;
  EXPECT_EQ(changed,
            9u + 2u + 1u + 2u);  // block 0, sub 0, sub 1, sub 2; sub 3 and block 2 fall outside
}
