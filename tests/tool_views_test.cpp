/*
 * Checks the tool's pictures, namely flow, error, residual, arrowed vectors and the mosaic,
 * against fixed colours or against the same picture drawn another way. The simpler tests build a
 * FrameResult by hand from flat luma and known vectors, draw into a pixel buffer and inspect it.
 * The two that need real search results run a FilterHost and draw inside a frame observer, which
 * has to be called during host.run for the buffers to match that frame. Expected fills come from
 * the colour functions themselves, while a few literal hex colours pin those functions down.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "demo_clip.h"
#include "filter_host.h"
#include "render/vector_overlay.h"
#include "test_support.h"
#include "views/tool_views.h"

namespace {

// The mask drops the top byte, so the strings compare colour alone; leading zeros are kept, so
// 0x03D1FF gives "03d1ff".
std::string hex(Pixel32 p) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%06x", unsigned(p & 0xFFFFFF));
  return buf;
}

// The error is set to 0 because a default BlockVector carries the value that written() takes to
// mean no search wrote it; the error view tests also count on errorColour(0) as their fill.
BlockVector vectorOf(int32_t dx, int32_t dy, int32_t kind) {
  BlockVector b;
  b.dx = dx;
  b.dy = dy;
  b.kind = kind;
  b.error = 0;
  return b;
}

// A frame of flat luma `y` whose blocks all hold `b`.
struct FlatFrame {
  int32_t w, h;
  std::vector<uint8_t> luma;
  std::vector<BlockVector> blocks;
  // Holds bare pointers into luma and blocks, so it is good only while this object lives and
  // neither vector reallocates. Changing a block in place, as OneVector does, is fine.
  FrameResult result{};
  FlatFrame(int32_t width, int32_t height, uint8_t y, BlockVector b)
      : w(width), h(height), luma(size_t(width) * height, y) {
    result.width = w;
    result.height = h;
    // Rounds up so that a partly covered block still counts: 320 by 240 gives 15 rows of 20
    // blocks, 80 by 80 gives 5 by 5.
    result.blockRows = (h + 15) / 16;
    result.blockCols = (w + 15) / 16;
    blocks.assign(size_t(result.blockRows) * result.blockCols, b);
    result.vectors = blocks.data();
    result.current.luma = luma.data();
    result.current.lumaStride = w;
  }
};

std::vector<Pixel32> drawn(FlatFrame& f, const ViewSettings& s) {
  // The buffer starts at a colour that no test expects, so a pixel the view fails to write shows
  // up as a mismatch. The stride handed to PixelView is in bytes, four to a pixel.
  std::vector<Pixel32> out(size_t(f.w) * f.h, 0xABCDEF);
  drawToolView(PixelView{out.data(), ptrdiff_t(f.w) * 4, f.w, f.h}, f.result, s);
  return out;
}

}  // namespace

// The vector is where the match lies; the colour is of the content's motion,
// the other way: a match 32 pixels left is content moving right, red.
TEST(ToolViews, FlowColoursOfKnownVectors) {
  // The half-pel kinds add half a pixel to the stored whole number, so 31 with HalfHorizontal is
  // 31.5. Length sets the strength of the colour: at half of 32 pixels each channel of ff002b goes
  // halfway to white, 00 to 7f and 2b to 95. The last vector is about 45 pixels long and still
  // expects a full-strength colour, with one channel at 00.
  struct Case {
    const char* what;
    BlockVector b;
    const char* colour;
  } cases[] = {
      {"moving right", vectorOf(-32, 0, FullPel), "ff002b"},
      {"moving down", vectorOf(0, -32, FullPel), "ffe500"},
      {"moving left (31.5 pixels)", vectorOf(31, 0, HalfHorizontal), "03d1ff"},
      {"moving up (31.5 pixels)", vectorOf(0, 31, HalfVertical), "5a03ff"},
      {"at rest", vectorOf(0, 0, FullPel), "ffffff"},
      {"right, half length", vectorOf(-16, 0, FullPel), "ff7f95"},
      {"down right, beyond full length", vectorOf(-32, -32, FullPel), "ff7200"},
  };
  for (const Case& c : cases) {
    double u, v;
    blockMotion(c.b, u, v);
    EXPECT_EQ(hex(flowColour(u, v)), c.colour) << c.what;
  }
}

TEST(ToolViews, ViewsShadeTheBlocksByTheDimmedSource) {
  // Luma 255 leaves a colour as it is and luma 0 halves it, 255 becoming 127 (7F), so block
  // colours stay readable over black content.
  EXPECT_EQ(shadeByLuma(0xFFFFFF, 255), 0xFFFFFFu);
  EXPECT_EQ(shadeByLuma(0xFFFFFF, 0), 0x7F7F7Fu);
  EXPECT_EQ(shadeByLuma(0xFF0000, 255), 0xFF0000u);
}

// On a flat frame at rest every pixel is the shaded white but for the corner
// legend, which --no-legend leaves out; a frame too small for it gets none.
TEST(ToolViews, LegendAndScaleBarPresentUnlessLeftOut) {
  for (ToolView view : {ToolView::Flow, ToolView::Error}) {
    for (bool legend : {true, false}) {
      FlatFrame f(320, 240, 200, vectorOf(0, 0, FullPel));
      ViewSettings s;
      s.view = view;
      s.legend = legend;
      const std::vector<Pixel32> out = drawn(f, s);
      // The one colour all blocks should have: white for zero motion or the map's colour for zero
      // error, shaded by the frame's luma of 200.
      const Pixel32 fill = shadeByLuma(view == ToolView::Flow ? 0xFFFFFF : errorColour(0), 200);
      int others = 0, background = 0;
      for (Pixel32 p : out) {
        others += p != fill;
        background += p == kLegendBackground;
      }
      const std::string what =
          std::string(view == ToolView::Flow ? "flow" : "error") + (legend ? "" : ", --no-legend");
      if (!legend) {
        EXPECT_EQ(others, 0) << what;
        continue;
      }
      // Asks for a real panel of background, not a few stray pixels that happen to match.
      EXPECT_GT(background, 100) << what;
      // Samples four pixels in from two corners, (315, 4) and (4, 235) on this frame. The flow
      // legend must cover the first and not the second, and the error scale the other way round,
      // so each check proves presence in one view and absence in the other.
      const Pixel32 topRight = out[size_t(4) * f.w + f.w - 5];
      const Pixel32 bottomLeft = out[size_t(f.h - 5) * f.w + 4];
      EXPECT_EQ(topRight == kLegendBackground, view == ToolView::Flow) << what;
      EXPECT_EQ(bottomLeft == kLegendBackground, view == ToolView::Error) << what;
    }
  }
  // The legend setting is left at its default here, so it is the frame's size that has to keep the
  // legend out.
  FlatFrame tiny(32, 32, 200, vectorOf(0, 0, FullPel));
  ViewSettings s;
  s.view = ToolView::Flow;
  for (Pixel32 p : drawn(tiny, s)) ASSERT_EQ(p, shadeByLuma(0xFFFFFF, 200));
}

// The scale bar runs the map from 0 to its top, with white tick labels.
TEST(ToolViews, ErrorScaleBarRunsTheMap) {
  // With luma 0 the blocks are drawn at half strength, so the map's full-strength end colours and
  // pure white searched for below come from the scale bar and not from the blocks.
  FlatFrame f(320, 240, 0, vectorOf(0, 0, FullPel));
  ViewSettings s;
  s.view = ToolView::Error;
  const std::vector<Pixel32> out = drawn(f, s);
  bool low = false, high = false;
  int text = 0;
  // Looks only at the bottom left 160 by 40 pixels, the corner where the error view puts its
  // legend.
  for (int32_t y = f.h - 40; y < f.h; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      const Pixel32 p = out[size_t(y) * f.w + x];
      low |= p == viridisColour(0.0);
      high |= p == viridisColour(1.0);
      text += p == 0xFFFFFF;
    }
  EXPECT_TRUE(low && high);
  EXPECT_GT(text, 30);
  EXPECT_EQ(hex(viridisColour(0.0)), "440154");
  EXPECT_EQ(hex(viridisColour(1.0)), "fde725");
  EXPECT_EQ(errorColour(64.0), errorColour(kErrorScaleTop));
}

// The tool's residual at gain 3 with its own vector overlay is the filter's
// picture byte for byte, in both arithmetics, before and after compensation;
// another gain changes it.
TEST(ToolViews, ResidualAtTheFiltersGainIsTheFiltersPicture) {
  const int32_t w = DemoClipSource::kWidth, h = DemoClipSource::kHeight;
  for (Picture picture : {Picture::ResidualAfter, Picture::ResidualBefore})
    for (bool rgb : {false, true}) {
      FilterSettings fs;
      fs.picture = picture;
      fs.rgbArithmetic = rgb;
      fs.showVectors = true;
      FilterHost host;
      host.applySettings(fs);
      ViewSettings vs;
      vs.picture = picture;
      vs.rgbArithmetic = rgb;
      vs.vectors = true;
      std::vector<Pixel32> tool3(size_t(w) * h), tool5(size_t(w) * h);
      // The observer draws from the result of the frame being run, so once host.run returns, tool3
      // and tool5 show the same frame as out.
      host.addFrameObserver([&](const FrameResult& r) {
        const PixelView at3{tool3.data(), ptrdiff_t(w) * 4, w, h};
        // The picture goes first and the overlays on top, since the residual fill writes every
        // pixel and would wipe out the vectors.
        drawResidualView(at3, r, picture, rgb, kDefaultGain);
        drawViewOverlays(at3, r, vs, ToolView::Filter);
        ViewSettings five = vs;
        five.gain = 5;
        drawToolView(PixelView{tool5.data(), ptrdiff_t(w) * 4, w, h}, r, five);
      });
      ASSERT_TRUE(host.start(w, h));
      DemoClipSource clip;
      Frame in;
      std::vector<Pixel32> out(size_t(w) * h);
      for (int k = 0; k < 4 && clip.read(in); ++k) {
        host.run(in.data(), out.data(), k);
        for (size_t i = 0; i < out.size(); ++i) {
          // Only the three colour bytes are compared; the top byte may differ between the two
          // drawings.
          ASSERT_EQ(tool3[i] & 0xFFFFFF, out[i] & 0xFFFFFF)
              << (rgb ? "rgb" : "yuv") << " frame " << k << " pixel " << i;
        }
        // Frame 0 has no frame before it to differ from, so the gain is required to show only from
        // frame 1 on.
        if (k > 0) {
          EXPECT_NE(tool5, tool3);
        }
      }
      host.end();
    }
}

namespace {

// A frame of flat grey `y` at rest but for the block at (row 2, column 2),
// which holds `b` (split into four quarters holding `quarter` when given).
struct OneVector {
  FlatFrame frame;
  std::vector<BlockVector> quarters;
  OneVector(uint8_t y, BlockVector b, const BlockVector* quarter = nullptr)
      : frame(80, 80, y, vectorOf(0, 0, FullPel)) {
    // Index 12 of the 5 by 5 blocks, which covers pixels 32 to 47 both ways and so has its centre
    // at (40, 40), the start the arrow test uses.
    BlockVector& centre = frame.blocks[2 * 5 + 2];
    centre = b;
    if (quarter != nullptr) {
      // The quarters are all in place before their addresses are taken; growing the vector
      // afterwards would leave sub pointing at freed storage.
      quarters.assign(4, *quarter);
      centre.split = true;
      for (int k = 0; k < 4; ++k) centre.sub[k] = &quarters[size_t(k)];
    }
  }
};

}  // namespace

// Every pixel --arrows adds to the filter's overlay lies within the head's
// size of the tip the vector points to, behind it (towards the start), in the
// line's colour for the picture (dark over bright, light over dark); every
// head has barbs on both sides of its line; a zero vector keeps its dot alone.
TEST(ToolViews, ArrowheadsSitAtTheMatchEndAndPointToIt) {
  const struct {
    int32_t dx, dy;
    bool quarters;
  } cases[] = {{12, 0, false}, {-9, 0, false},   {0, 14, false}, {0, -6, false},
               {7, 7, false},  {-20, 11, false}, {2, -1, false}, {1, 0, false},
               {0, 0, false},  {5, -3, true},    {-2, 0, true},  {0, 0, true}};
  // The two greys lie on either side of 128, where the line colour switches from light to dark, so
  // every vector is tried with both.
  for (const auto& c : cases)
    for (const uint8_t grey : {uint8_t(200), uint8_t(40)}) {
      const BlockVector v = vectorOf(c.dx, c.dy, FullPel);
      // In the quarter cases the block's own vector is zero and only its sub-records hold v, so
      // heads at the quarters' tips can come only from the sub-records.
      OneVector one(grey, c.quarters ? vectorOf(0, 0, FullPel) : v, c.quarters ? &v : nullptr);
      FlatFrame& f = one.frame;
      const Pixel32 picture = grey * 0x010101u;
      // Both drawings start from the same picture, so a pixel that differs between them is one the
      // arrowheads added. A head pixel that falls on the line in the same colour is not counted.
      std::vector<Pixel32> lines(size_t(f.w) * f.h, picture), arrows = lines;
      drawMotionVectors(PixelView{lines.data(), ptrdiff_t(f.w) * 4, f.w, f.h}, f.blocks.data(),
                        f.result.blockRows, f.result.blockCols);
      drawArrowedVectors(PixelView{arrows.data(), ptrdiff_t(f.w) * 4, f.w, f.h}, f.result);
      // The starts: the block's centre, or its quarters' centres.
      std::vector<std::pair<int32_t, int32_t>> starts = {{40, 40}};
      // The block splits into quarters of 8 by 8 pixels starting at 32 and 40, with centres at 36
      // and 44.
      if (c.quarters) starts = {{36, 36}, {44, 36}, {36, 44}, {44, 44}};
      const int size = c.quarters ? kQuarterArrowHead : kBlockArrowHead;
      const std::string what = std::to_string(c.dx) + "," + std::to_string(c.dy) +
                               (c.quarters ? " quarters" : "") + " on " + std::to_string(grey);
      int changed = 0;
      std::vector<int> left(starts.size()), right(starts.size());
      for (int32_t y = 0; y < f.h; ++y)
        for (int32_t x = 0; x < f.w; ++x) {
          const size_t i = size_t(y) * f.w + x;
          if (arrows[i] == lines[i]) continue;
          ++changed;
          EXPECT_EQ(arrows[i], grey >= 128 ? kDarkLine : kLightLine) << what;
          bool near = false;
          for (size_t k = 0; k < starts.size(); ++k) {
            // The pixel's offset from the tip. For the vector (12, 0) the tip is (52, 40), so
            // pixel (50, 39) has the offset (-2, -1).
            const int32_t ex = x - (starts[k].first + c.dx), ey = y - (starts[k].second + c.dy);
            if (std::abs(ex) > size || std::abs(ey) > size) continue;
            near = true;
            // The dot product with the vector is negative behind the tip: the offset (-2, -1) with
            // (12, 0) gives -24. Zero fails too, so a pixel level with the tip is not allowed.
            EXPECT_LT(ex * c.dx + ey * c.dy, 0) << what << ": in front of the tip";
            // The cross product's sign tells the side of the line: (-2, -1) gives 12 and counts as
            // right, its mirror (-2, 1) gives -12 and counts as left. Pixels on the line give 0
            // and count for neither.
            const int32_t side = ex * c.dy - ey * c.dx;
            left[k] += side < 0;
            right[k] += side > 0;
          }
          EXPECT_TRUE(near) << what << ": pixel " << x << "," << y << " far from every tip";
        }
      // A zero vector has no direction and so no barbs to look for; the drawing must equal the
      // plain one exactly.
      if (c.dx == 0 && c.dy == 0) {
        EXPECT_EQ(changed, 0) << what;
        continue;
      }
      for (size_t k = 0; k < starts.size(); ++k)
        EXPECT_TRUE(left[k] > 0 && right[k] > 0) << what << ": head " << k;
    }
}

// The tool's pictures are filled a block row at a time on a pool's threads:
// each equals the same picture drawn whole on one thread (the mosaic's
// quadrants but for their labels), on a frame whose last block row is cut.
TEST(ToolViews, BandedPicturesOnAPoolEqualThePicturesDrawnWhole) {
  // Neither side is a multiple of 16: there are 3 rows of 5 blocks, and the last row and last
  // column are 13 pixels wide, which exercises the short last band.
  const int32_t w = 77, h = 45;
  const std::vector<Pixel32> texture = randomFrame(w + 16, h + 16, 7);
  WorkerPool pool(4);
  for (bool rgb : {false, true}) {
    FilterSettings fs;
    // The host's own output is not examined here; the run serves to give the observer real vectors
    // and residual data.
    fs.picture = Picture::Source;
    fs.rgbArithmetic = rgb;
    FilterHost host;
    host.applySettings(fs);
    struct Case {
      ToolView view;
      Picture picture;
      int gain;
      bool arrows;
    } cases[] = {{ToolView::Flow, Picture::ResidualAfter, kDefaultGain, false},
                 {ToolView::Error, Picture::ResidualAfter, kDefaultGain, true},
                 {ToolView::Filter, Picture::ResidualBefore, 5, false},
                 {ToolView::Filter, Picture::ResidualAfter, 2, true},
                 {ToolView::Mosaic, Picture::ResidualAfter, 7, true}};
    int checked = 0;
    host.addFrameObserver([&](const FrameResult& r) {
      for (const Case& c : cases) {
        ViewSettings s;
        s.view = c.view;
        s.picture = c.picture;
        s.rgbArithmetic = rgb;
        s.gain = c.gain;
        s.vectors = true;
        s.arrows = c.arrows;
        const ViewSize size = toolViewSize(s, w, h);
        // Both buffers start with the same value, so a pixel written by only one of the two
        // drawings shows up unless it is given that very value.
        std::vector<Pixel32> banded(size_t(size.width) * size.height, 1), whole = banded;
        const PixelView out{banded.data(), ptrdiff_t(size.width) * 4, size.width, size.height};
        drawToolView(out, r, s, pool.rowRunner());
        const PixelView ref{whole.data(), ptrdiff_t(size.width) * 4, size.width, size.height};
        // The fill number doubles as the mosaic's quadrant: 0 source, 1 residual before, 2
        // residual after, 3 flow. Number 4, the error view, is used only for a picture of its own.
        auto drawWhole = [&](const PixelView& part, int fill) {
          switch (fill) {
            case 0: drawSourceView(part, r); break;
            case 1: drawResidualView(part, r, Picture::ResidualBefore, rgb, c.gain); break;
            case 2: drawResidualView(part, r, Picture::ResidualAfter, rgb, c.gain); break;
            case 3: drawFlowView(part, r); break;
            default: drawErrorView(part, r); break;
          }
          // Flow and error name their own view so that the overlays match the legend drawToolView
          // adds; source and residual fills share the filter's.
          drawViewOverlays(part, r, s,
                           fill == 3   ? ToolView::Flow
                           : fill == 4 ? ToolView::Error
                                       : ToolView::Filter);
        };
        if (c.view == ToolView::Mosaic) {
          for (int q = 0; q < 4; ++q) drawWhole(mosaicQuadrant(ref, r, q), q);
        } else {
          drawWhole(ref, c.view == ToolView::Flow               ? 3
                         : c.view == ToolView::Error            ? 4
                         : c.picture == Picture::ResidualBefore ? 1
                                                                : 2);
        }
        for (int32_t y = 0; y < size.height; ++y)
          for (int32_t x = 0; x < size.width; ++x) {
            // Quadrants are numbered row by row: in a mosaic of 77 by 45 quadrants, pixel (100,
            // 50) is in quadrant 3, at (23, 5) within it.
            const int q = (y >= h) * 2 + (x >= w);
            const LabelBox box = mosaicLabelBox(w, h, mosaicLabel(q, c.gain));
            // drawWhole adds no labels, so the box at each quadrant's top left corner is passed
            // over; the other views are compared in full.
            if (c.view == ToolView::Mosaic && x % w < box.width && y % h < box.height) continue;
            const size_t i = size_t(y) * size.width + x;
            ASSERT_EQ(banded[i], whole[i])
                << int(c.view) << (rgb ? " rgb" : " yuv") << " pixel " << x << "," << y;
          }
        // Reached only when the whole picture matched, because a failed ASSERT_EQ leaves the
        // observer at once.
        ++checked;
      }
    });
    ASSERT_TRUE(host.start(w, h));
    std::vector<Pixel32> frame(size_t(w) * h), out(size_t(w) * h);
    for (int k = 0; k < 3; ++k) {
      // Slides the window 3 pixels right and 2 down over the texture for each frame, giving the
      // search true motion to find. The largest shift, 6 and 4 at k = 2, stays inside the 16 pixel
      // margin.
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          frame[size_t(y) * w + x] = texture[size_t(y + 2 * k) * (w + 16) + x + 3 * k] & 0xFFFFFF;
      host.run(frame.data(), out.data(), k);
    }
    host.end();
    // Three frames of five cases. Without this count the test would pass even if the observer were
    // never called.
    EXPECT_EQ(checked, 3 * 5);
  }
}
