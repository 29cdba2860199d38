/*
 * Lays out the four-picture mosaic: where each quadrant lies in the big picture, what its label
 * says and how large the label's box is. A quadrant is a view into the mosaic's own pixels, so
 * code that draws a single frame-sized picture can draw into it unchanged.
 */
#include <string>

#include "tool_views.h"

namespace {

int labelScale(int32_t width) { return width >= 480 ? 2 : 1; }

}  // namespace

PixelView mosaicQuadrant(const PixelView& mosaic, const FrameResult& r, int q) {
  // The mosaic's pitch is kept, so stepping down a row skips the neighbouring quadrant, while the
  // frame's width and height keep clipping inside this one.
  return PixelView{pixelRow(mosaic, (q >> 1) * r.height) + (q & 1) * r.width, mosaic.pitch, r.width,
                   r.height};
}

void drawSourceView(const PixelView& out, const FrameResult& r) {
  for (int32_t y = 0; y < r.height; ++y) {
    const Pixel32* src = r.current.rgb + ptrdiff_t(y) * r.width;
    Pixel32* dst = pixelRow(out, y);
    for (int32_t x = 0; x < r.width; ++x) dst[x] = src[x];
  }
}

std::string mosaicLabel(int q, int gain) {
  static const char* const kNames[4] = {"SOURCE", "RESIDUAL BEFORE", "RESIDUAL AFTER", "FLOW"};
  std::string label = kNames[q];
  if ((q == 1 || q == 2) && gain != kDefaultGain) label += " X" + std::to_string(gain);
  return label;
}

LabelBox mosaicLabelBox(int32_t width, int32_t height, const std::string& label) {
  const int scale = labelScale(width);
  const int32_t pad = 2 * scale;
  // "FLOW" in a picture 320 wide has scale 1 and gives a box of 15 + 4 by 5 + 4 pixels.
  LabelBox box{0, 0, tinyTextWidth(label.c_str(), scale) + 2 * pad, 5 * scale + 2 * pad};
  if (box.width > width) box.width = width;
  if (box.height > height) box.height = height;
  return box;
}

// The name on a dark box in the top left corner, readable on any picture.
void drawMosaicLabel(const PixelView& part, int q, int gain) {
  const std::string label = mosaicLabel(q, gain);
  const LabelBox box = mosaicLabelBox(part.width, part.height, label);
  for (int32_t y = box.y; y < box.y + box.height; ++y) {
    Pixel32* row = pixelRow(part, y);
    for (int32_t x = box.x; x < box.x + box.width; ++x) row[x] = kLegendBackground;
  }
  const int scale = labelScale(part.width);
  // The text is drawn into a view of the box's size, so a label too long for the picture is cut at
  // the box edge.
  drawTinyText(PixelView{part.pixels, part.pitch, box.width, box.height}, box.x + 2 * scale,
               box.y + 2 * scale, label.c_str(), scale, 0xFFFFFF);
}
