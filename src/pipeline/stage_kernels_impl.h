// The bodies of the row-range stages, written as plain loops that the compiler
// turns into vector code. Included once per CPU level (stage_kernels_*.cpp),
// each copy with internal linkage. Double arithmetic keeps the plain stages'
// order of operations; with contraction off the vector lanes round exactly as
// the scalar code does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"
#include "pipeline/plane_layout.h"
#include "pipeline/stage_kernels.h"

namespace {

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// ---- Colour conversion ----

void convertRowsImpl(const FilterActivation* fa, MotionFilterData* m, int32_t y0, int32_t y1) {
  const int32_t w = m->width;
  const ptrdiff_t pitch = fa->src.pitch;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = y0; y < y1; ++y) {
    const auto* __restrict src = reinterpret_cast<const Pixel32*>(srcBase + y * pitch);
    auto* __restrict dst = reinterpret_cast<Pixel32*>(dstBase + y * pitch);
    uint8_t* __restrict luma = m->curLuma + ptrdiff_t(y + kBorder) * m->paddedWidth;
    int16_t* __restrict u = m->curU + ptrdiff_t(y) * w;
    int16_t* __restrict v = m->curV + ptrdiff_t(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const Pixel32 p = src[x];
      const double r = double(int((p >> 16) & 0xFF));
      const double g = double(int((p >> 8) & 0xFF));
      const double b = double(int(p & 0xFF));
      luma[x + kBorder] = uint8_t(int(((r * 0.299 + 0.5) + g * 0.587) + b * 0.114));
      u[x] = int16_t(int(((r * -0.147 + 0.5) + g * -0.289) + b * 0.436));
      v[x] = int16_t(int(((r * 0.615 + 0.5) + g * -0.515) + b * -0.1));
    }
    if (src != dst)
      for (int32_t x = 0; x < w; ++x) dst[x] = src[x];
    const uint8_t first = luma[kBorder], last = luma[w - 1 + kBorder];
    for (int32_t x = 0; x < kBorder; ++x) luma[x] = first;
    for (int32_t x = 0; x < kBorder; ++x) luma[w + kBorder + x] = last;
  }
}

// ---- Half-pel builders ----

struct Luma8 {
  using T = uint8_t;
  static T avg(int a, int b) { return T(clampByte((a + b) >> 1)); }
  static T tap(int p, int a, int b, int n) { return T(clampByte((5 * (a + b) - p - n) >> 3)); }
};

struct Chroma16 {
  using T = int16_t;
  static T avg(int a, int b) { return T((a + b) >> 1); }
  static T tap(int p, int a, int b, int n) { return T((5 * (a + b) - p - n) >> 3); }
};

struct Rgb32 {
  using T = Pixel32;
  static int ch(T v, int shift) { return int((v >> shift) & 0xFF); }
  static T avg(T a, T b) {
    return (T(clampByte((ch(a, 16) + ch(b, 16)) >> 1)) << 16) |
           (T(clampByte((ch(a, 8) + ch(b, 8)) >> 1)) << 8) | T(clampByte((ch(a, 0) + ch(b, 0)) >> 1));
  }
  static int tap1(T p, T a, T b, T n, int s) {
    return clampByte((5 * (ch(a, s) + ch(b, s)) - ch(p, s) - ch(n, s)) >> 3);
  }
  static T tap(T p, T a, T b, T n) {
    return (T(tap1(p, a, b, n, 16)) << 16) | (T(tap1(p, a, b, n, 8)) << 8) | T(tap1(p, a, b, n, 0));
  }
};

template <typename F, typename S>
inline typename F::T avgOf(S a, S b) {
  if constexpr (sizeof(typename F::T) == 4) return F::avg(a, b);
  else return F::avg(int(a), int(b));
}
template <typename F, typename S>
inline typename F::T tapOf(S p, S a, S b, S n) {
  if constexpr (sizeof(typename F::T) == 4) return F::tap(p, a, b, n);
  else return F::tap(int(p), int(a), int(b), int(n));
}

// One line along a row: r[0] and r[n-2] averages, r[1..n-3] four-tap, s[n-1] kept.
template <typename F>
void horizontalRow(const typename F::T* __restrict s, typename F::T* __restrict d, int32_t n) {
  if (n < 2) {
    if (n == 1) d[0] = s[0];
    return;
  }
  d[0] = avgOf<F>(s[0], s[1]);
  for (int32_t k = 1; k <= n - 3; ++k) d[k] = tapOf<F>(s[k - 1], s[k], s[k + 1], s[k + 2]);
  if (n >= 3) d[n - 2] = avgOf<F>(s[n - 2], s[n - 1]);
  d[n - 1] = s[n - 1];
}

template <typename F>
void halfPelRowsImpl(const typename F::T* src, typename F::T* dst, int32_t rowLength, int32_t rows,
                     int32_t y0, int32_t y1, int vertical) {
  using T = typename F::T;
  const ptrdiff_t L = rowLength;
  for (int32_t k = y0; k < y1; ++k) {
    T* __restrict d = dst + k * L;
    const T* s = src + k * L;
    if (!vertical) {
      horizontalRow<F>(s, d, rowLength);
    } else if (k == rows - 1) {
      for (int32_t x = 0; x < rowLength; ++x) d[x] = s[x];
    } else if (k == 0 || k == rows - 2) {
      const T* __restrict a = s;
      const T* __restrict b = s + L;
      for (int32_t x = 0; x < rowLength; ++x) d[x] = avgOf<F>(a[x], b[x]);
    } else {
      const T* __restrict p = s - L;
      const T* __restrict a = s;
      const T* __restrict b = s + L;
      const T* __restrict n = s + 2 * L;
      for (int32_t x = 0; x < rowLength; ++x) d[x] = tapOf<F>(p[x], a[x], b[x], n[x]);
    }
  }
}

void halfPel8Impl(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows, int32_t y0,
                  int32_t y1, int vertical) {
  halfPelRowsImpl<Luma8>(src, dst, rowLength, rows, y0, y1, vertical);
}
void halfPel16Impl(const int16_t* src, int16_t* dst, int32_t rowLength, int32_t rows, int32_t y0,
                   int32_t y1, int vertical) {
  halfPelRowsImpl<Chroma16>(src, dst, rowLength, rows, y0, y1, vertical);
}
void halfPelRgbImpl(const Pixel32* src, Pixel32* dst, int32_t rowLength, int32_t rows, int32_t y0,
                    int32_t y1, int vertical) {
  halfPelRowsImpl<Rgb32>(src, dst, rowLength, rows, y0, y1, vertical);
}

// ---- Motion-compensated prediction ----

void compensateRowsImpl(MotionFilterData* m, int32_t y0, int32_t y1) {
  const int32_t w = m->width, h = m->height;
  const ptrdiff_t pw = m->paddedWidth;
  const uint8_t* lumaPlanes[4] = {m->prevLuma, m->prevLumaV, m->prevLumaH, m->prevLumaD};
  const int16_t* uPlanes[4] = {m->prevU, m->prevUV, m->prevUH, m->prevUD};
  const int16_t* vPlanes[4] = {m->prevV, m->prevVV, m->prevVH, m->prevVD};
  const Pixel32* rgbPlanes[4] = {m->prevRgb, m->prevRgbV, m->prevRgbH, m->prevRgbD};
  for (int32_t k = y0; k < y1; ++k) {
    const BlockVector* blockRow = m->vectors + ptrdiff_t(k >> 4) * m->blockCols;
    const int q0 = (k & 15) >= 8 ? 2 : 0;
    uint8_t* __restrict outLuma = m->compLuma + ptrdiff_t(k) * w;
    int16_t* __restrict outU = m->compU + ptrdiff_t(k) * w;
    int16_t* __restrict outV = m->compV + ptrdiff_t(k) * w;
    Pixel32* __restrict outRgb = m->compRgb + ptrdiff_t(k) * w;
    // Runs of 8 columns share one record (a block's half, or a quarter of a split block).
    for (int32_t l0 = 0; l0 < w; l0 += 8) {
      const int32_t l1 = l0 + 8 < w ? l0 + 8 : w;
      const BlockVector* r = &blockRow[l0 >> 4];
      if (r->split) r = r->sub[q0 + ((l0 & 15) >= 8 ? 1 : 0)];
      const int kind = r->kind & 3;
      int32_t ky = k + r->dy;
      if (ky < 0) ky = 0;
      if (ky > h - 1) ky = h - 1;
      const uint8_t* inLuma = lumaPlanes[kind] + (kBorder + ky) * pw + kBorder;
      const int16_t* inU = uPlanes[kind] + ptrdiff_t(ky) * w;
      const int16_t* inV = vPlanes[kind] + ptrdiff_t(ky) * w;
      const Pixel32* inRgb = rgbPlanes[kind] + ptrdiff_t(ky) * w;
      const int32_t dx = r->dx;
      if (l0 + dx >= 0 && l1 - 1 + dx <= w - 1) {
        for (int32_t l = l0; l < l1; ++l) outLuma[l] = inLuma[l + dx];
        for (int32_t l = l0; l < l1; ++l) outU[l] = inU[l + dx];
        for (int32_t l = l0; l < l1; ++l) outV[l] = inV[l + dx];
        for (int32_t l = l0; l < l1; ++l) outRgb[l] = inRgb[l + dx];
      } else {
        for (int32_t l = l0; l < l1; ++l) {
          int32_t lx = l + dx;
          if (lx < 0) lx = 0;
          if (lx > w - 1) lx = w - 1;
          outLuma[l] = inLuma[lx];
          outU[l] = inU[lx];
          outV[l] = inV[lx];
          outRgb[l] = inRgb[lx];
        }
      }
    }
  }
}

// ---- Output picture ----

// toChannel for finite values: truncation toward zero, then 0..255.
inline int channelOf(double v) {
  v = v < 0.0 ? 0.0 : v;
  v = v > 255.0 ? 255.0 : v;
  return int(v);
}

inline Pixel32 packYuv(double y, double u, double v) {
  const double r = y + 1.14 * v;
  const double g = (y - 0.395 * u) - 0.581 * v;
  const double b = y + 2.032 * u;
  return (Pixel32(channelOf(r)) << 16) | (Pixel32(channelOf(g)) << 8) | Pixel32(channelOf(b));
}

inline Pixel32 rgbResidual(Pixel32 cur, Pixel32 ref) {
  Pixel32 out = 0;
  for (int s = 0; s <= 16; s += 8) {
    const int c = int((cur >> s) & 0xFF), r = int((ref >> s) & 0xFF);
    out |= Pixel32(clampByte(3 * (c - r) + 128)) << s;
  }
  return out;
}

// picture: 0 residual before, 1 residual after, 2 compensated (OutputPicture order).
void renderRowsImpl(const FilterActivation* fa, int picture, int32_t y0, int32_t y1) {
  const auto* m = static_cast<const MotionFilterData*>(fa->filter_data);
  const int32_t w = m->width;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = y0; y < y1; ++y) {
    Pixel32* __restrict dst = reinterpret_cast<Pixel32*>(dstBase + y * fa->src.pitch);
    const ptrdiff_t row = ptrdiff_t(y) * w;
    if (m->rgbArithmetic) {
      const Pixel32* src = reinterpret_cast<const Pixel32*>(srcBase + y * fa->src.pitch);
      const Pixel32* comp = m->compRgb + row;
      const Pixel32* prev = m->prevRgb + row;
      if (picture == 2) {
        for (int32_t x = 0; x < w; ++x) dst[x] = comp[x] & 0x00FFFFFFu;
      } else {
        const Pixel32* ref = picture == 1 ? comp : prev;
        for (int32_t x = 0; x < w; ++x) dst[x] = rgbResidual(src[x], ref[x]);
      }
      continue;
    }
    const uint8_t* curY = m->curLuma + ptrdiff_t(y + kBorder) * m->paddedWidth + kBorder;
    const int16_t* curU = m->curU + row;
    const int16_t* curV = m->curV + row;
    if (picture == 2) {
      const uint8_t* cy = m->compLuma + row;
      const int16_t* cu = m->compU + row;
      const int16_t* cv = m->compV + row;
      for (int32_t x = 0; x < w; ++x)
        dst[x] = packYuv(double(int(cy[x])) + 0.5, double(int(cu[x])), double(int(cv[x])));
      continue;
    }
    const uint8_t* refY = picture == 1 ? m->compLuma + row
                                       : m->prevLuma + ptrdiff_t(y + kBorder) * m->paddedWidth + kBorder;
    const int16_t* refU = (picture == 1 ? m->compU : m->prevU) + row;
    const int16_t* refV = (picture == 1 ? m->compV : m->prevV) + row;
    for (int32_t x = 0; x < w; ++x) {
      const int dY = 3 * (int(curY[x]) - int(refY[x]));
      const int dU = 3 * (int(curU[x]) - int(refU[x]));
      const int dV = 3 * (int(curV[x]) - int(refV[x]));
      dst[x] = packYuv(double(dY) + 128.5, double(dU), double(dV));
    }
  }
}

const StageKernels kStageKernels = {convertRowsImpl, halfPel8Impl,       halfPel16Impl, halfPelRgbImpl,
                                    compensateRowsImpl, renderRowsImpl};

}  // namespace
