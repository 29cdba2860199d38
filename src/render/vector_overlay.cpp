/*
 * Draws block motion vectors into the output picture in place. The frame walk turns block records
 * into line segments from block or quarter centres, and the line routine steps along the longer
 * axis. Pixels pass a bounds check before being written, so vectors may point outside the picture.
 */
#include "render/vector_overlay.h"

#include "base/sample_formulas.h"

namespace {

// The pitch counts bytes, so the row step is taken on a byte pointer before x advances in whole
// pixels.
inline Pixel32* pixelAt(Pixel32* pixels, ptrdiff_t pitch, int32_t x, int32_t y) {
  return reinterpret_cast<Pixel32*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch) + x;
}

inline void plot(Pixel32* pixels, int32_t width, int32_t height, ptrdiff_t pitch, int32_t x,
                 int32_t y, bool start) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  Pixel32* p = pixelAt(pixels, pitch, x, y);
  // Contrast is judged on the pixel as it stands now, including what earlier lines left there.
  if (start) *p = kStartColour;
  else *p = pixelBrightness(*p) >= 128 ? kDarkLine : kLightLine;
}

}  // namespace

// The luma of the colour conversion (the products' operands swapped give the
// same doubles).
int pixelBrightness(Pixel32 pixel) { return convertChannel(pixel, kLumaWeights); }

void drawVectorLine(Pixel32* pixels, int32_t width, int32_t height, ptrdiff_t pitch, int32_t x0,
                    int32_t y0, int32_t x1, int32_t y1) {
  const int32_t ddx = x1 - x0, ddy = y1 - y0;
  const int32_t adx = ddx < 0 ? -ddx : ddx, ady = ddy < 0 ? -ddy : ddy;
  // Handled first because the column walk below would divide by a ddx of 0.
  if (ddx == 0 && ddy == 0) {
    if (x0 >= 0 && y0 >= 0 && x0 < width && y0 < height)
      *pixelAt(pixels, pitch, x0, y0) = kZeroColour;
    return;
  }
  if (adx < ady) {  // vertical or steep: walk the rows
    const int32_t lo = y0 < y1 ? y0 : y1, hi = y0 < y1 ? y1 : y0;
    for (int32_t y = lo; y <= hi; ++y) {
      // Division truncates toward x0: from (0,0) to (2,5), row 3 gives 3 * 2 / 5 = 1.
      const int32_t x = x0 + ((y - y0) * ddx) / ddy;
      plot(pixels, width, height, pitch, x, y, x == x0 && y == y0);
    }
  } else {  // walk the columns; a 45-degree line falls here
    const int32_t lo = x0 < x1 ? x0 : x1, hi = x0 < x1 ? x1 : x0;
    for (int32_t x = lo; x <= hi; ++x) {
      const int32_t y = y0 + ((x - x0) * ddy) / ddx;
      plot(pixels, width, height, pitch, x, y, x == x0 && y == y0);
    }
  }
}

void drawMotionVectors(const PixelView& output, const BlockVector* vectors, int32_t blockRows,
                       int32_t blockCols) {
  // Same order as the sub-records; for j = 1, cx is 24 and the right quarters start at x = 28.
  static const int kSubOffset[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
  for (int32_t i = 0; i < blockRows; ++i) {
    for (int32_t j = 0; j < blockCols; ++j) {
      const BlockVector& v = vectors[ptrdiff_t(i) * blockCols + j];
      const int32_t cx = 16 * j + 8, cy = 16 * i + 8;
      if (!v.split) {
        drawVectorLine(output.pixels, output.width, output.height, output.pitch, cx, cy, cx + v.dx,
                       cy + v.dy);
        continue;
      }
      for (int k = 0; k < 4; ++k) {
        const int32_t sx = cx + kSubOffset[k][0], sy = cy + kSubOffset[k][1];
        drawVectorLine(output.pixels, output.width, output.height, output.pitch, sx, sy,
                       sx + v.sub[k]->dx, sy + v.sub[k]->dy);
      }
    }
  }
}
