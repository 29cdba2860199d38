#include <string>

#include "tool_views.h"

namespace {

// The quadrant (0 top left, 1 top right, 2 bottom left, 3 bottom right) of a
// mosaic of twice the frame's size, as a picture of the frame's size.
PixelView quadrant(const PixelView& mosaic, int32_t w, int32_t h, int q) {
  return PixelView{pixelRow(mosaic, (q >> 1) * h) + (q & 1) * w, mosaic.pitch, w, h};
}

// The frame as it came: the filter's source picture.
void drawSource(const PixelView& out, const FrameResult& r) {
  for (int32_t y = 0; y < r.height; ++y) {
    const Pixel32* src = r.current.rgb + ptrdiff_t(y) * r.width;
    Pixel32* dst = pixelRow(out, y);
    for (int32_t x = 0; x < r.width; ++x) dst[x] = src[x];
  }
}

int labelScale(int32_t width) { return width >= 480 ? 2 : 1; }

}  // namespace

std::string mosaicLabel(int q, int gain) {
  static const char* const kNames[4] = {"SOURCE", "RESIDUAL BEFORE", "RESIDUAL AFTER", "FLOW"};
  std::string label = kNames[q];
  if ((q == 1 || q == 2) && gain != kDefaultGain) label += " X" + std::to_string(gain);
  return label;
}

LabelBox mosaicLabelBox(int32_t width, int32_t height, const std::string& label) {
  const int scale = labelScale(width);
  const int32_t pad = 2 * scale;
  LabelBox box{0, 0, tinyTextWidth(label.c_str(), scale) + 2 * pad, 5 * scale + 2 * pad};
  if (box.width > width) box.width = width;
  if (box.height > height) box.height = height;
  return box;
}

void drawMosaic(const PixelView& out, const FrameResult& r, const ViewSettings& s) {
  const int32_t w = r.width, h = r.height;
  for (int q = 0; q < 4; ++q) {
    const PixelView part = quadrant(out, w, h, q);
    switch (q) {
      case 0: drawSource(part, r); break;
      case 1: drawResidualView(part, r, Picture::ResidualBefore, s.rgbArithmetic, s.gain); break;
      case 2: drawResidualView(part, r, Picture::ResidualAfter, s.rgbArithmetic, s.gain); break;
      default: drawFlowView(part, r); break;
    }
    drawViewOverlays(part, r, s, q == 3 ? ToolView::Flow : ToolView::Filter);
    // The name on a dark box in the top left corner, readable on any picture.
    const std::string label = mosaicLabel(q, s.gain);
    const LabelBox box = mosaicLabelBox(w, h, label);
    for (int32_t y = box.y; y < box.y + box.height; ++y) {
      Pixel32* row = pixelRow(part, y);
      for (int32_t x = box.x; x < box.x + box.width; ++x) row[x] = kLegendBackground;
    }
    const int scale = labelScale(w);
    drawTinyText(PixelView{part.pixels, part.pitch, box.width, box.height}, box.x + 2 * scale,
                 box.y + 2 * scale, label.c_str(), scale, 0xFFFFFF);
  }
}
