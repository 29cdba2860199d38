// The running-sum form of the box sums, included by each kernel file so that
// every CPU level compiles its own copy (internal linkage, no shared symbol).
#pragma once

#include <cstddef>
#include <cstdint>

namespace {

// Columns per pass; keeps the column sums and the 4x4 rows in small stack buffers.
constexpr int32_t kBoxChunk = 1024;

// The 8x8 sums alone: per pass of up to kBoxChunk columns, row after row, the
// 8-row column sums run down the plane, a 4-wide sum is four neighbouring
// column sums, and an 8x8 sum two 4-wide sums 4 apart.
inline void boxSums8Running(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0,
                            int32_t y1, uint16_t* sum8) {
  uint16_t col8[kBoxChunk + 8];  // sums of 8 rows, per column
  uint16_t wide4[kBoxChunk + 8];
  const int32_t n8 = rowLength - 7;  // positions with a whole 8-wide box
  const int32_t last8 = y1 - 1 < rows - 8 ? y1 - 1 : rows - 8;
  if (n8 <= 0 || y0 > last8) return;
  for (int32_t x0 = 0; x0 < n8; x0 += kBoxChunk) {
    const int32_t count = n8 - x0 < kBoxChunk ? n8 - x0 : kBoxChunk;
    const int32_t cols = count + 7;
    const uint8_t* p = plane + x0;
    for (int32_t c = 0; c < cols; ++c) {
      const uint8_t* q = p + ptrdiff_t(y0) * rowLength + c;
      uint16_t s = 0;
      for (int r = 0; r < 8; ++r) s = uint16_t(s + q[r * ptrdiff_t(rowLength)]);
      col8[c] = s;
    }
    for (int32_t y = y0; y <= last8; ++y) {
      if (y > y0) {
        const uint8_t* leaving = p + ptrdiff_t(y - 1) * rowLength;
        const uint8_t* entering = p + ptrdiff_t(y + 7) * rowLength;
        for (int32_t c = 0; c < cols; ++c) col8[c] = uint16_t(col8[c] + entering[c] - leaving[c]);
      }
      for (int32_t c = 0; c < count + 4; ++c)
        wide4[c] = uint16_t(col8[c] + col8[c + 1] + col8[c + 2] + col8[c + 3]);
      uint16_t* out8 = sum8 + ptrdiff_t(y) * rowLength + x0;
      for (int32_t c = 0; c < count; ++c) out8[c] = uint16_t(wide4[c] + wide4[c + 4]);
    }
  }
}

// Per pass of up to kBoxChunk columns, row after row: the 4-row column sums
// run down the plane (add the row entering, take away the one leaving), a 4x4
// sum is four neighbouring column sums, and an 8x8 sum is the four 4x4 sums at
// (x, y), (x + 4, y), (x, y + 4) and (x + 4, y + 4). The 4x4 rows are kept in
// a ring of five, so an 8x8 row follows four rows after its 4x4 row; the ring
// also holds the four 4x4 rows below the band that its last 8x8 rows need
// (the next band's, which another task may be writing: they are not stored).
// Without sum4 only the 8x8 sums are computed, the 8-row way above.
inline void boxSumsRunning(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0,
                           int32_t y1, uint16_t* sum4, uint16_t* sum8) {
  if (sum4 == nullptr) return boxSums8Running(plane, rowLength, rows, y0, y1, sum8);
  constexpr int32_t kRing = 5;
  uint16_t col4[kBoxChunk + 8];         // sums of 4 rows, per column
  uint16_t ring[kRing][kBoxChunk + 8];  // 4x4 sums of the last rows, by row % kRing
  const uint16_t* rowAt[kRing];         // where each of them is: the ring or the plane
  const int32_t n4 = rowLength - 3;     // positions with a whole 4-wide box
  const int32_t n8 = rowLength - 7;
  if (n4 <= 0 || y0 >= y1 || y0 > rows - 4) return;
  const int32_t last4 = y1 - 1 < rows - 4 ? y1 - 1 : rows - 4;  // the band's last 4x4 row
  const int32_t last8 = y1 - 1 < rows - 8 ? y1 - 1 : rows - 8;  // and its last 8x8 row
  // The 4x4 rows computed: the band's, and the ones below it its 8x8 rows read.
  const int32_t end4 = last8 >= y0 && last8 + 4 > last4 ? last8 + 4 : last4;
  for (int32_t x0 = 0; x0 < n4; x0 += kBoxChunk) {
    const int32_t count = n4 - x0 < kBoxChunk ? n4 - x0 : kBoxChunk;  // 4x4 sums stored
    const int32_t count8 = n8 - x0 < count ? n8 - x0 : count;         // 8x8 sums stored
    // 4x4 sums computed: 4 more than stored for the 8x8 sums' right halves.
    const int32_t wide = count8 > 0 && count8 + 4 > count ? count8 + 4 : count;
    const int32_t cols = wide + 3;  // column sums read
    const uint8_t* p = plane + x0;
    for (int32_t c = 0; c < cols; ++c) {
      const uint8_t* q = p + ptrdiff_t(y0) * rowLength + c;
      col4[c] = uint16_t(q[0] + q[rowLength] + q[2 * rowLength] + q[3 * rowLength]);
    }
    for (int32_t y = y0; y <= end4; ++y) {
      if (y > y0) {
        const uint8_t* leaving = p + ptrdiff_t(y - 1) * rowLength;
        const uint8_t* entering = p + ptrdiff_t(y + 3) * rowLength;
        for (int32_t c = 0; c < cols; ++c) col4[c] = uint16_t(col4[c] + entering[c] - leaving[c]);
      }
      // A band's row goes straight to the plane when the plane holds every
      // sum computed (not in the last pass, whose 4 extra are past its end).
      uint16_t* row4 =
          y <= last4 && wide == count ? sum4 + ptrdiff_t(y) * rowLength + x0 : ring[y % kRing];
      rowAt[y % kRing] = row4;
      for (int32_t c = 0; c < wide; ++c)
        row4[c] = uint16_t(col4[c] + col4[c + 1] + col4[c + 2] + col4[c + 3]);
      if (y <= last4 && row4 != sum4 + ptrdiff_t(y) * rowLength + x0) {
        uint16_t* out4 = sum4 + ptrdiff_t(y) * rowLength + x0;
        for (int32_t c = 0; c < count; ++c) out4[c] = row4[c];
      }
      const int32_t y8 = y - 4;  // the 8x8 row whose lower 4x4 row this is
      if (y8 < y0 || y8 > last8 || count8 <= 0) continue;
      const uint16_t* top = rowAt[y8 % kRing];
      uint16_t* out8 = sum8 + ptrdiff_t(y8) * rowLength + x0;
      for (int32_t c = 0; c < count8; ++c)
        out8[c] = uint16_t(top[c] + top[c + 4] + row4[c] + row4[c + 4]);
    }
  }
}

}  // namespace
