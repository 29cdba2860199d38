// The pictures the tool draws itself from each frame's result, over or in
// place of the filter's: the flow and error views, the residuals at another
// gain, the mosaic of four pictures, with their legends and the vectors drawn
// over them as the filter draws them (or with arrowheads).
#pragma once

#include <cstdint>
#include <string>

#include "base/pixel_view.h"
#include "base/row_runner.h"
#include "options.h"
#include "pipeline/frame_result.h"

struct ViewSettings {
  ToolView view = ToolView::Filter;
  Picture picture = Picture::ResidualAfter;  // the residual of a gain other than the filter's
  bool rgbArithmetic = false;
  int gain = kDefaultGain;
  bool legend = true;
  bool vectors = false;
  bool arrows = false;  // the vectors with arrowheads (vectors is then set too)
};

ViewSettings viewSettings(const CliOptions& o);

// Whether the tool draws the output picture, or over it (the filter then
// renders no vectors, and for a view of the tool's only its cheapest picture,
// the source, which nobody reads).
bool toolDraws(const ViewSettings& s);

// The size of the tool's picture of a frame of width x height: twice both for the mosaic.
struct ViewSize {
  int32_t width, height;
};
ViewSize toolViewSize(const ViewSettings& s, int32_t width, int32_t height);

// The tool's picture of the frame into out, of toolViewSize: for the filter's
// picture at its own gain out holds that picture already (rendered without
// vectors), and the tool draws only the vectors over it. The pictures are
// filled a block row at a time on the runner's threads (the same bytes on
// any), the overlays and labels then drawn over them.
void drawToolView(const PixelView& out, const FrameResult& r, const ViewSettings& s,
                  const RowRunner& runner = RowRunner{});

// What goes over a picture of the frame's size that shows `view`: the vectors
// (with arrowheads for s.arrows), then the view's legend.
void drawViewOverlays(const PixelView& out, const FrameResult& r, const ViewSettings& s,
                      ToolView view);

// ---- The parts, each in a file of its own ----

// flow_view.cpp: the colour of a motion of (u, v) pixels (right, down) on the
// 55-colour flow wheel, saturated fully at 32 pixels and beyond; white at rest.
Pixel32 flowColour(double u, double v);
// The motion of a block's content in pixels: from its match in the previous
// frame to the block, the opposite of the vector's offset.
void blockMotion(const BlockVector& b, double& u, double& v);
void drawFlowView(const PixelView& out, const FrameResult& r);
// The wheel as a legend in the top right corner (left out of a frame too small for it).
void drawFlowLegend(const PixelView& out);
constexpr Pixel32 kLegendBackground = 0x202020;

// error_view.cpp: SAD per pixel 0..kErrorScaleTop on the viridis map.
constexpr int kErrorScaleTop = 32;
Pixel32 viridisColour(double t);  // t in 0..1, clamped
Pixel32 errorColour(double sadPerPixel);
void drawErrorView(const PixelView& out, const FrameResult& r);
// The map as a bar in the bottom left corner with its values named (left out
// of a frame too small for it).
void drawErrorScale(const PixelView& out);

// vector_arrows.cpp: the filter's vector overlay, each non-zero vector with
// an arrowhead at the end it points to (its match): two barbs of up to
// kBlockArrowHead pixels (kQuarterArrowHead for a quarter's, never longer than
// the vector), dark over bright pictures and light over dark as its line is.
constexpr int kBlockArrowHead = 4, kQuarterArrowHead = 3;
void drawArrowedVectors(const PixelView& out, const FrameResult& r);

// mosaic_view.cpp: the mosaic's parts, source (quadrant 0, top left),
// residual-before (1, top right), residual-after (2, bottom left) at the
// gain and flow (3, bottom right), each a picture of the frame's size drawn
// as the single view of its name, overlays included, and a label in a dark
// box in its top left corner.
PixelView mosaicQuadrant(const PixelView& mosaic, const FrameResult& r, int quadrant);
// The frame as it came, as the filter's source picture shows it.
void drawSourceView(const PixelView& out, const FrameResult& r);
void drawMosaicLabel(const PixelView& part, int quadrant, int gain);
std::string mosaicLabel(int quadrant, int gain);
// The label's box in a picture of width x height (clipped to it).
struct LabelBox {
  int32_t x, y, width, height;
};
LabelBox mosaicLabelBox(int32_t width, int32_t height, const std::string& label);

// residual_view.cpp: the residual picture at gain N from the frame's planes,
// by the filter's formulas with its gain replaced (N = 3 gives its bytes).
void drawResidualView(const PixelView& out, const FrameResult& r, Picture picture, bool rgb,
                      int gain);

// block_fill.cpp: every block, or quarter of a split block, filled with
// colourOf(record, pixels in it) shaded by a dimmed grey of the frame's luma.
using BlockColourFn = Pixel32 (*)(const BlockVector& b, int pixels);
void fillBlocks(const PixelView& out, const FrameResult& r, BlockColourFn colourOf);
// A colour shaded by luma y: from half its brightness (black) to all of it (white).
Pixel32 shadeByLuma(Pixel32 colour, int y);

// tiny_font.cpp: text of digits, capitals, '+', '-', '/', '.', ':' and space
// in 3x5 glyphs scaled `scale` times, its top left at (x, y), clipped.
void drawTinyText(const PixelView& out, int32_t x, int32_t y, const char* text, int scale,
                  Pixel32 colour);
int32_t tinyTextWidth(const char* text, int scale);
