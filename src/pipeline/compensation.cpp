/*
 * Builds the predicted frame pixel by pixel: each pixel finds its block's vector, which picks one
 * of four reference planes and a displaced, clamped position to copy from.
 */
#include "pipeline/compensation.h"

#include <cstddef>

void buildCompensatedFrame(MotionFilterData* mfd) {
  const int32_t w = mfd->width;
  const int32_t h = mfd->height;
  const ptrdiff_t pw = mfd->paddedWidth;
  const uint8_t* lumaPlanes[4] = {mfd->prevLuma, mfd->prevLumaV, mfd->prevLumaH, mfd->prevLumaD};
  const int16_t* uPlanes[4] = {mfd->prevU, mfd->prevUV, mfd->prevUH, mfd->prevUD};
  const int16_t* vPlanes[4] = {mfd->prevV, mfd->prevVV, mfd->prevVH, mfd->prevVD};
  const Pixel32* rgbPlanes[4] = {mfd->prevRgb, mfd->prevRgbV, mfd->prevRgbH, mfd->prevRgbD};
  for (int32_t k = 0; k < h; ++k) {
    const BlockVector* blockRow = mfd->vectors + ptrdiff_t(k >> 4) * mfd->blockCols;
    const int q0 = (k & 15) >= 8 ? 2 : 0;
    for (int32_t l = 0; l < w; ++l) {
      const BlockVector* r = &blockRow[l >> 4];
      // A split block keeps one vector per 8x8 quarter, in row order: pixel k = 27, l = 12 lies in
      // block row 1, with k & 15 = 11 giving q0 = 2 and the column adding 1, so sub[3].
      if (r->split) r = r->sub[q0 + ((l & 15) >= 8 ? 1 : 0)];
      const int kind = r->kind & 3;
      int32_t ky = k + r->dy;
      if (ky < 0) ky = 0;
      if (ky > h - 1) ky = h - 1;
      int32_t lx = l + r->dx;
      if (lx < 0) lx = 0;
      if (lx > w - 1) lx = w - 1;
      const ptrdiff_t out = ptrdiff_t(k) * w + l;
      const ptrdiff_t in = ptrdiff_t(ky) * w + lx;
      // Only the luma planes have a border to skip.
      mfd->compLuma[out] = lumaPlanes[kind][(kBorder + ky) * pw + kBorder + lx];
      mfd->compU[out] = uPlanes[kind][in];
      mfd->compV[out] = vPlanes[kind][in];
      mfd->compRgb[out] = rgbPlanes[kind][in];
    }
  }
}
