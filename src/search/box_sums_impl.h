// The running-sum form of the box sums, included by each kernel file so that
// every CPU level compiles its own copy (internal linkage, no shared symbol).
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

// Columns per pass; keeps the column sums in a small stack buffer.
constexpr int32_t kBoxChunk = 1024;

inline void boxSumsRunning(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0,
                           int32_t y1, uint16_t* sum4, uint16_t* sum8) {
  uint16_t col4[kBoxChunk + 8];  // sums of 4 rows, per column
  uint16_t col8[kBoxChunk + 8];  // sums of 8 rows, per column
  const int32_t n4 = rowLength - 3;  // positions with a whole 4-wide box
  const int32_t n8 = rowLength - 7;
  if (n4 <= 0) return;
  for (int32_t y = y0; y < y1; ++y) {
    if (y > rows - 4) break;
    const bool eight = y <= rows - 8 && n8 > 0;
    const uint8_t* p = plane + ptrdiff_t(y) * rowLength;
    uint16_t* out4 = sum4 + ptrdiff_t(y) * rowLength;
    uint16_t* out8 = sum8 + ptrdiff_t(y) * rowLength;
    for (int32_t x0 = 0; x0 < n4; x0 += kBoxChunk) {
      const int32_t count = n4 - x0 < kBoxChunk ? n4 - x0 : kBoxChunk;
      const int32_t left = rowLength - x0;
      const int32_t cols = count + 7 < left ? count + 7 : left;
      const uint8_t* q = p + x0;
      for (int32_t c = 0; c < cols; ++c)
        col4[c] = uint16_t(q[c] + q[c + rowLength] + q[c + 2 * rowLength] + q[c + 3 * rowLength]);
      for (int32_t c = 0; c < count; ++c)
        out4[x0 + c] = uint16_t(col4[c] + col4[c + 1] + col4[c + 2] + col4[c + 3]);
      if (!eight) continue;
      const int32_t count8 = n8 - x0 < count ? n8 - x0 : count;
      if (count8 <= 0) continue;
      const uint8_t* r = q + 4 * ptrdiff_t(rowLength);
      for (int32_t c = 0; c < cols; ++c)
        col8[c] = uint16_t(col4[c] + r[c] + r[c + rowLength] + r[c + 2 * rowLength] +
                           r[c + 3 * rowLength]);
      for (int32_t c = 0; c < count8; ++c)
        out8[x0 + c] = uint16_t(col8[c] + col8[c + 1] + col8[c + 2] + col8[c + 3] + col8[c + 4] +
                                col8[c + 5] + col8[c + 6] + col8[c + 7]);
    }
  }
}

}  // namespace
