/*
 * Computes the difference picture between the current frame and either the previous frame or the
 * motion-compensated one, pixel by pixel, in RGB or in YUV.
 */
#include "base/sample_formulas.h"
#include "tool_views.h"

void drawResidualView(const PixelView& out, const FrameResult& r, Picture picture, bool rgb,
                      int gain) {
  const FramePlanes& ref = picture == Picture::ResidualAfter ? r.compensated : r.previous;
  const FramePlanes& cur = r.current;
  const int32_t w = r.width;
  for (int32_t y = 0; y < r.height; ++y) {
    Pixel32* dst = pixelRow(out, y);
    // The rgb, u and v planes are packed at the frame's width and share this offset; luma has a
    // stride of its own for each picture.
    const ptrdiff_t row = ptrdiff_t(y) * w;
    if (rgb) {
      for (int32_t x = 0; x < w; ++x)
        dst[x] = rgbResidualPixelAt(gain, cur.rgb[row + x], ref.rgb[row + x]);
      continue;
    }
    const uint8_t* curY = cur.luma + ptrdiff_t(y) * cur.lumaStride;
    const uint8_t* refY = ref.luma + ptrdiff_t(y) * ref.lumaStride;
    for (int32_t x = 0; x < w; ++x)
      dst[x] = yuvResidualPixelAt(gain, curY[x], cur.u[row + x], cur.v[row + x], refY[x],
                                  ref.u[row + x], ref.v[row + x]);
  }
}
