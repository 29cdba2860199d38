#include "oracle/plain_half_pel.h"

#include <cstddef>

#include "base/sample_formulas.h"

// The builders work in place: a horizontal pass keeps the one original sample
// that its left neighbour's result overwrote; a vertical pass walks strips of
// columns down the plane, keeping the original samples of the row above in a
// small buffer. Results are the same as filtering into a scratch plane and
// copying back, without needing one. The filter of one sample is the
// product's (sample_formulas.h); how the planes are walked is this file's own.

namespace {

template <typename F>
void horizontal(typename F::T* plane, int32_t rowLength, int32_t rows) {
  using T = typename F::T;
  const int32_t n = rowLength;
  if (n < 2) return;
  for (int32_t y = 0; y < rows; ++y) {
    T* s = plane + ptrdiff_t(y) * rowLength;
    if (n == 2) {
      s[0] = F::avg(s[0], s[1]);
      continue;
    }
    T before = s[0];  // original s[k-1]
    s[0] = F::avg(s[0], s[1]);
    for (int32_t k = 1; k <= n - 3; ++k) {
      const T original = s[k];
      s[k] = F::tap(before, original, s[k + 1], s[k + 2]);
      before = original;
    }
    s[n - 2] = F::avg(s[n - 2], s[n - 1]);
  }
}

template <typename F>
void vertical(typename F::T* plane, int32_t rowLength, int32_t rows) {
  using T = typename F::T;
  const int32_t n = rows;
  if (n < 2) return;
  constexpr int32_t kStrip = 256;
  T above[kStrip];  // original samples of the row above the one being filtered
  for (int32_t x0 = 0; x0 < rowLength; x0 += kStrip) {
    const int32_t width = rowLength - x0 < kStrip ? rowLength - x0 : kStrip;
    auto row = [&](int32_t y) { return plane + ptrdiff_t(y) * rowLength + x0; };
    if (n == 2) {
      for (int32_t x = 0; x < width; ++x) row(0)[x] = F::avg(row(0)[x], row(1)[x]);
      continue;
    }
    {
      T* s0 = row(0);
      const T* s1 = row(1);
      for (int32_t x = 0; x < width; ++x) {
        above[x] = s0[x];
        s0[x] = F::avg(s0[x], s1[x]);
      }
    }
    for (int32_t k = 1; k <= n - 3; ++k) {
      T* s = row(k);
      const T* s1 = row(k + 1);
      const T* s2 = row(k + 2);
      for (int32_t x = 0; x < width; ++x) {
        const T original = s[x];
        s[x] = F::tap(above[x], original, s1[x], s2[x]);
        above[x] = original;
      }
    }
    T* s = row(n - 2);
    const T* s1 = row(n - 1);
    for (int32_t x = 0; x < width; ++x) s[x] = F::avg(s[x], s1[x]);
  }
}

}  // namespace

void halfPelVertical8(uint8_t* plane, int32_t rowLength, int32_t rows) {
  vertical<Luma8>(plane, rowLength, rows);
}
void halfPelHorizontal8(uint8_t* plane, int32_t rowLength, int32_t rows) {
  horizontal<Luma8>(plane, rowLength, rows);
}
void halfPelVertical16(int16_t* plane, int32_t rowLength, int32_t rows) {
  vertical<Chroma16>(plane, rowLength, rows);
}
void halfPelHorizontal16(int16_t* plane, int32_t rowLength, int32_t rows) {
  horizontal<Chroma16>(plane, rowLength, rows);
}
void halfPelVerticalRgb(Pixel32* plane, int32_t rowLength, int32_t rows) {
  vertical<Rgb32>(plane, rowLength, rows);
}
void halfPelHorizontalRgb(Pixel32* plane, int32_t rowLength, int32_t rows) {
  horizontal<Rgb32>(plane, rowLength, rows);
}
