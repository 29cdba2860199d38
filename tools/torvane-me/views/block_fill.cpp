/*
 * Paints a picture with one flat colour per block, or per quarter of a split block, dimmed by the
 * luma beneath so the frame stays recognisable. The caller's function picks the colour from the
 * block record and its pixel count; only the right and bottom edges are clipped.
 */
#include "tool_views.h"

namespace {

// Rectangle [x0, x0 + size) x [y0, y0 + size) clipped to the frame.
void fillSquare(const PixelView& out, const FrameResult& r, int32_t x0, int32_t y0, int32_t size,
                Pixel32 colour) {
  for (int32_t y = y0; y < y0 + size && y < out.height; ++y) {
    Pixel32* row = pixelRow(out, y);
    const uint8_t* luma = r.current.luma + ptrdiff_t(y) * r.current.lumaStride;
    for (int32_t x = x0; x < x0 + size && x < out.width; ++x) row[x] = shadeByLuma(colour, luma[x]);
  }
}

}  // namespace

Pixel32 shadeByLuma(Pixel32 colour, int y) {
  auto channel = [&](int shift) {
    // Multiplying before the division keeps precision: a channel of 200 at luma 100 gives 200 *
    // 355 / 510 = 139.
    return uint32_t(((colour >> shift) & 0xFF) * uint32_t(255 + y) / 510) << shift;
  };
  return channel(16) | channel(8) | channel(0);
}

void fillBlocks(const PixelView& out, const FrameResult& r, BlockColourFn colourOf) {
  for (int32_t i = 0; i < r.blockRows; ++i)
    for (int32_t j = 0; j < r.blockCols; ++j) {
      const BlockVector& b = r.vectors[ptrdiff_t(i) * r.blockCols + j];
      const int32_t x0 = kBlockSize * j, y0 = kBlockSize * i;
      if (!b.split) {
        fillSquare(out, r, x0, y0, kBlockSize, colourOf(b, kBlockSize * kBlockSize));
        continue;
      }
      // Bit 0 of k picks the right column and bit 1 the lower row, so sub runs top left, top
      // right, bottom left, bottom right.
      for (int k = 0; k < 4; ++k)
        fillSquare(out, r, x0 + kSubBlockSize * (k & 1), y0 + kSubBlockSize * (k >> 1),
                   kSubBlockSize, colourOf(*b.sub[k], kSubBlockSize * kSubBlockSize));
    }
}
