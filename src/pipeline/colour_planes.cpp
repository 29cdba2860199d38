#include "pipeline/colour_planes.h"

#include <cstring>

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
