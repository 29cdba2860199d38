/*
 * Repeats the edge rows of the current luma plane into its top and bottom borders, and copies the
 * current planes into the previous frame's. Border rows are copied at the full padded width, so
 * the side borders of the first and last picture rows must be filled beforehand.
 */
#include "pipeline/colour_planes.h"

#include <cstring>

void replicateTopBorderRows(RunState* run) {
  const size_t rowBytes = size_t(run->paddedWidth);
  const uint8_t* first = run->curLuma + size_t(kBorder) * rowBytes;
  for (int32_t r = 0; r < kBorder; ++r)
    std::memcpy(run->curLuma + size_t(r) * rowBytes, first, rowBytes);
}

void replicateBottomBorderRows(RunState* run) {
  const size_t rowBytes = size_t(run->paddedWidth);
  const uint8_t* last = run->curLuma + size_t(run->height + kBorder - 1) * rowBytes;
  for (int32_t r = 0; r < kBorder; ++r)
    std::memcpy(run->curLuma + size_t(run->height + kBorder + r) * rowBytes, last, rowBytes);
}

void replicateBorderRows(RunState* run) {
  replicateTopBorderRows(run);
  replicateBottomBorderRows(run);
}

void keepPreviousFrame(const ConstPixelView& source, RunState* run) {
  std::memcpy(previousLuma(*run)[FullPel], run->curLuma, size_t(run->paddedSize));
  // U and V carry no border, hence pixelCount samples here against paddedSize bytes for luma.
  std::memcpy(run->prevU, run->curU, size_t(run->pixelCount) * sizeof(int16_t));
  std::memcpy(run->prevV, run->curV, size_t(run->pixelCount) * sizeof(int16_t));
  for (int32_t y = 0; y < run->height; ++y) {
    std::memcpy(run->prevRgb + ptrdiff_t(y) * run->width, pixelRow(source, y),
                size_t(run->width) * sizeof(Pixel32));
  }
}
