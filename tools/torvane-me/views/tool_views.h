// The pictures the tool draws itself from each frame's result, over or in
// place of the filter's: the flow and error views, the residuals at another
// gain, with their legends and the vectors drawn over them as the filter draws
// them.
#pragma once

#include <cstdint>

#include "base/pixel_view.h"
#include "options.h"
#include "pipeline/frame_result.h"

struct ViewSettings {
  ToolView view = ToolView::Filter;
  Picture picture = Picture::ResidualAfter;  // the residual of a gain other than the filter's
  bool rgbArithmetic = false;
  int gain = kDefaultGain;
  bool legend = true;
  bool vectors = false;
};

ViewSettings viewSettings(const CliOptions& o);

// Whether the tool draws the output picture (the filter then renders only
// what the tool needs: its source copy, or the residual's planes, no vectors).
bool toolDraws(const ViewSettings& s);

// The tool's picture of the frame into out (the frame's size).
void drawToolView(const PixelView& out, const FrameResult& r, const ViewSettings& s);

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

// tiny_font.cpp: text of digits, '+', '/', '.', space and the capitals of
// "SADPX" in 3x5 glyphs scaled `scale` times, its top left at (x, y), clipped.
void drawTinyText(const PixelView& out, int32_t x, int32_t y, const char* text, int scale,
                  Pixel32 colour);
int32_t tinyTextWidth(const char* text, int scale);
