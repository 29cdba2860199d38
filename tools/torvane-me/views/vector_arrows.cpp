#include <cmath>
#include <vector>

#include "render/vector_overlay.h"
#include "tool_views.h"

namespace {

// The barbs leave the tip 30 degrees either side of the line, back towards its start.
constexpr double kBarbCos = 0.86602540378443865, kBarbSin = 0.5;

struct HeadPixel {
  Pixel32* at;
  Pixel32 colour;
};

// The pixels of the head of the vector from (x0, y0) by (dx, dy), each with
// the colour the overlay gives a line over the picture there (dark over
// bright, light over dark), read before any vector is drawn.
void addHead(const PixelView& out, int32_t x0, int32_t y0, int32_t dx, int32_t dy, int size,
             std::vector<HeadPixel>& head) {
  if (dx == 0 && dy == 0) return;  // a zero vector keeps its dot
  const double length = std::sqrt(double(dx) * dx + double(dy) * dy);
  const double reach = length < size ? length : double(size);
  const double bx = -dx / length, by = -dy / length;  // from the tip back to the start
  const int32_t tx = x0 + dx, ty = y0 + dy;
  for (const double side : {-1.0, 1.0}) {
    const double ex = (bx * kBarbCos - side * by * kBarbSin) * reach;
    const double ey = (side * bx * kBarbSin + by * kBarbCos) * reach;
    const int32_t ix = int32_t(std::lround(ex)), iy = int32_t(std::lround(ey));
    const int32_t steps = std::abs(ix) > std::abs(iy) ? std::abs(ix) : std::abs(iy);
    for (int32_t k = 1; k <= steps; ++k) {
      const int32_t x = tx + int32_t(std::lround(double(ix) * k / steps));
      const int32_t y = ty + int32_t(std::lround(double(iy) * k / steps));
      if (x < 0 || y < 0 || x >= out.width || y >= out.height) continue;
      Pixel32* p = pixelRow(out, y) + x;
      head.push_back({p, pixelBrightness(*p) >= 128 ? kDarkLine : kLightLine});
    }
  }
}

}  // namespace

void drawArrowedVectors(const PixelView& out, const FrameResult& r) {
  static const int kSubOffset[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
  std::vector<HeadPixel> head;
  for (int32_t i = 0; i < r.blockRows; ++i)
    for (int32_t j = 0; j < r.blockCols; ++j) {
      const BlockVector& b = r.vectors[ptrdiff_t(i) * r.blockCols + j];
      const int32_t cx = kBlockSize * j + kBlockSize / 2, cy = kBlockSize * i + kBlockSize / 2;
      if (!b.split) {
        addHead(out, cx, cy, b.dx, b.dy, kBlockArrowHead, head);
        continue;
      }
      for (int k = 0; k < 4; ++k)
        addHead(out, cx + kSubOffset[k][0], cy + kSubOffset[k][1], b.sub[k]->dx, b.sub[k]->dy,
                kQuarterArrowHead, head);
    }
  drawMotionVectors(out, r.vectors, r.blockRows, r.blockCols);
  // The heads go over every line, but never over a block's start pixel or zero dot.
  for (const HeadPixel& h : head)
    if (*h.at != kStartColour && *h.at != kZeroColour) *h.at = h.colour;
}
