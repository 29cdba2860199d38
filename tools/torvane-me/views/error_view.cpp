/*
 * Colours blocks by their mean absolute error per pixel and draws the scale that explains those
 * colours. A block's summed error is divided by its pixel count, so whole blocks and quarters
 * compare directly, then scaled to 0..1 and looked up in the viridis stops. The scale bar goes
 * through the same lookup, so the two agree.
 */
#include "tool_views.h"

namespace {

// Nine evenly spaced stops of viridis, interpolated linearly between.
constexpr int kStops = 9;
constexpr uint8_t kViridis[kStops][3] = {
    {0x44, 0x01, 0x54}, {0x47, 0x2c, 0x7a}, {0x3b, 0x51, 0x8b},
    {0x2c, 0x71, 0x8e}, {0x21, 0x90, 0x8d}, {0x27, 0xad, 0x81},
    {0x5c, 0xc8, 0x63}, {0xaa, 0xdc, 0x32}, {0xfd, 0xe7, 0x25}};

Pixel32 blockErrorColour(const BlockVector& b, int pixels) {
  return errorColour(double(b.error) / pixels);
}

}  // namespace

Pixel32 viridisColour(double t) {
  t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  const double at = t * (kStops - 1);
  int k = int(at);
  // At t = 1 the position is 8, the last stop, and k + 1 would read past the table; stepping back
  // to k = 7 makes f = 1 and gives the same colour.
  if (k >= kStops - 1) k = kStops - 2;
  const double f = at - k;
  Pixel32 p = 0;
  for (int c = 0; c < 3; ++c) {
    const double value = (1.0 - f) * kViridis[k][c] + f * kViridis[k + 1][c];
    // Adding 0.5 rounds to nearest: 10 per pixel lands at 2.5, where red is (59 + 44) / 2 = 51.5
    // and becomes 52.
    p = (p << 8) | uint32_t(value + 0.5);
  }
  return p;
}

Pixel32 errorColour(double sadPerPixel) { return viridisColour(sadPerPixel / kErrorScaleTop); }

void drawErrorView(const PixelView& out, const FrameResult& r) {
  fillBlocks(out, r, blockErrorColour);
}

void drawErrorScale(const PixelView& out) {
  const int scale = out.width >= 480 ? 2 : 1;
  const int32_t margin = 4, pad = 3 * scale, barWidth = 128 * scale, barHeight = 6 * scale;
  const int32_t glyph = 5 * scale;
  const char* caption = "SAD/PX";
  // The extra half label leaves room for "32+", which runs past the bar's right end.
  const int32_t boxWidth = barWidth + 2 * pad + tinyTextWidth("32+", scale) / 2;
  const int32_t boxHeight = pad + glyph + pad + barHeight + pad + glyph + pad;
  if (out.width < boxWidth + 2 * margin || out.height < boxHeight + 2 * margin) return;
  const int32_t left = margin, top = out.height - margin - boxHeight;
  for (int32_t y = top; y < top + boxHeight; ++y) {
    Pixel32* row = pixelRow(out, y);
    for (int32_t x = left; x < left + boxWidth; ++x) row[x] = kLegendBackground;
  }
  constexpr Pixel32 kText = 0xFFFFFF;
  drawTinyText(out, left + pad, top + pad, caption, scale, kText);
  const int32_t barTop = top + pad + glyph + pad, barLeft = left + pad;
  for (int32_t y = barTop; y < barTop + barHeight; ++y) {
    Pixel32* row = pixelRow(out, y);
    for (int32_t x = 0; x < barWidth; ++x)
      row[barLeft + x] = viridisColour(double(x) / (barWidth - 1));
  }
  // Ticks every 8 per pixel, the top one naming everything above it too.
  const char* labels[5] = {"0", "8", "16", "24", "32+"};
  for (int k = 0; k <= 4; ++k) {
    const int32_t x = barLeft + (barWidth - 1) * k / 4;
    for (int32_t y = barTop + barHeight; y < barTop + barHeight + scale; ++y)
      pixelRow(out, y)[x] = kText;
    const int32_t w = tinyTextWidth(labels[k], scale);
    // The first label starts at its tick and the middle ones are centred; the last centres only
    // its "32", leaving the plus sign to hang out to the right.
    const int32_t tx = k == 0 ? x : k == 4 ? x - tinyTextWidth("32", scale) / 2 : x - w / 2;
    drawTinyText(out, tx, barTop + barHeight + pad, labels[k], scale, kText);
  }
}
