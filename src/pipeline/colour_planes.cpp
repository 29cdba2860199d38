#include "pipeline/colour_planes.h"

#include <cstring>

YuvSample convertPixel(Pixel32 pixel) {
  const double r = double((pixel >> 16) & 0xFF);
  const double g = double((pixel >> 8) & 0xFF);
  const double b = double(pixel & 0xFF);
  // Each product and sum rounded to double, left to right; then truncated.
  const double y = ((r * 0.299 + 0.5) + g * 0.587) + b * 0.114;
  const double u = ((r * -0.147 + 0.5) + g * -0.289) + b * 0.436;
  const double v = ((r * 0.615 + 0.5) + g * -0.515) + b * -0.1;
  return YuvSample{int(y), int(u), int(v)};
}

void convertSourceFrame(const FilterActivation* fa, MotionFilterData* mfd) {
  const int32_t w = mfd->width;
  const int32_t h = mfd->height;
  const ptrdiff_t pitch = fa->src.pitch;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const Pixel32*>(srcBase + y * pitch);
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * pitch);
    uint8_t* luma = mfd->curLuma + ptrdiff_t(y + kBorder) * mfd->paddedWidth;
    int16_t* u = mfd->curU + ptrdiff_t(y) * w;
    int16_t* v = mfd->curV + ptrdiff_t(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const YuvSample s = convertPixel(src[x]);
      luma[x + kBorder] = uint8_t(s.luma);
      u[x] = int16_t(s.u);
      v[x] = int16_t(s.v);
      dst[x] = src[x];
    }
    // Side borders: column 0 fills padded columns 0..48, column W-1 fills W+47..W+95.
    std::memset(luma, luma[kBorder], kBorder);
    std::memset(luma + w + kBorder, luma[w - 1 + kBorder], kBorder);
  }
}

void replicateTopBorderRows(MotionFilterData* mfd) {
  const size_t rowBytes = size_t(mfd->paddedWidth);
  const uint8_t* first = mfd->curLuma + size_t(kBorder) * rowBytes;
  for (int32_t r = 0; r < kBorder; ++r)
    std::memcpy(mfd->curLuma + size_t(r) * rowBytes, first, rowBytes);
}

void replicateBottomBorderRows(MotionFilterData* mfd) {
  const size_t rowBytes = size_t(mfd->paddedWidth);
  const uint8_t* last = mfd->curLuma + size_t(mfd->height + kBorder - 1) * rowBytes;
  for (int32_t r = 0; r < kBorder; ++r)
    std::memcpy(mfd->curLuma + size_t(mfd->height + kBorder + r) * rowBytes, last, rowBytes);
}

void replicateBorderRows(MotionFilterData* mfd) {
  replicateTopBorderRows(mfd);
  replicateBottomBorderRows(mfd);
}

void keepPreviousFrame(const FilterActivation* fa, MotionFilterData* mfd) {
  std::memcpy(mfd->prevLuma, mfd->curLuma, size_t(mfd->paddedSize));
  std::memcpy(mfd->prevU, mfd->curU, size_t(mfd->pixelCount) * sizeof(int16_t));
  std::memcpy(mfd->prevV, mfd->curV, size_t(mfd->pixelCount) * sizeof(int16_t));
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  for (int32_t y = 0; y < mfd->height; ++y) {
    std::memcpy(mfd->prevRgb + ptrdiff_t(y) * mfd->width, srcBase + y * fa->src.pitch,
                size_t(mfd->width) * sizeof(Pixel32));
  }
}
