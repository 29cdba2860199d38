// The bodies of the row-range stages, written as plain loops that the compiler
// turns into vector code. Included once per CPU level (stage_kernels_*.cpp),
// each copy with internal linkage; with TORVANE_STAGES_SCALAR defined (the C
// level) no vector form is compiled, whatever the target's baseline. Double
// arithmetic keeps the scalar formulas' order of operations; with contraction
// off the vector lanes round exactly as the scalar code does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_view.h"
#include "base/plane_geometry.h"
#include "base/sample_formulas.h"
#include "pipeline/run_state.h"
#include "pipeline/stage_kernels.h"

#if defined(TORVANE_STAGES_SCALAR)
// The scalar loops alone.
#elif defined(__AVX2__)
#include <immintrin.h>
#define TORVANE_BYTE_VECTORS 32
#elif defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TORVANE_BYTE_VECTORS 16
#endif

namespace {

// ---- The four-tap filter on rows of bytes ----

#if TORVANE_BYTE_VECTORS == 32
using ByteVector = __m256i;
inline ByteVector loadBytes(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void storeBytes(uint8_t* p, ByteVector v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline ByteVector zeroBytes() { return _mm256_setzero_si256(); }
inline ByteVector words32(int32_t v) { return _mm256_set1_epi32(v); }
inline ByteVector lowWords(ByteVector v) { return _mm256_unpacklo_epi8(v, zeroBytes()); }
inline ByteVector highWords(ByteVector v) { return _mm256_unpackhi_epi8(v, zeroBytes()); }
inline ByteVector tapWords(ByteVector p, ByteVector a, ByteVector b, ByteVector n) {
  const ByteVector s = _mm256_add_epi16(a, b);
  const ByteVector five = _mm256_add_epi16(_mm256_slli_epi16(s, 2), s);
  return _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(five, p), n), 3);
}
inline ByteVector packClamped(ByteVector lo, ByteVector hi) { return _mm256_packus_epi16(lo, hi); }
inline ByteVector andBytes(ByteVector a, ByteVector b) { return _mm256_and_si256(a, b); }
inline ByteVector add16(ByteVector a, ByteVector b) { return _mm256_add_epi16(a, b); }
inline ByteVector sub16(ByteVector a, ByteVector b) { return _mm256_sub_epi16(a, b); }
inline ByteVector add32(ByteVector a, ByteVector b) { return _mm256_add_epi32(a, b); }
inline ByteVector madd(ByteVector a, ByteVector b) { return _mm256_madd_epi16(a, b); }
inline ByteVector words16(int16_t v) { return _mm256_set1_epi16(v); }
// Lanes 0 + 1 and 2 + 3 of lo, then of hi, in each 128-bit half.
inline ByteVector pairSums32(ByteVector lo, ByteVector hi) {
  const __m256 l = _mm256_castsi256_ps(lo), h = _mm256_castsi256_ps(hi);
  return add32(_mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
               _mm256_castps_si256(_mm256_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}
#elif TORVANE_BYTE_VECTORS == 16
using ByteVector = __m128i;
inline ByteVector loadBytes(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void storeBytes(uint8_t* p, ByteVector v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline ByteVector zeroBytes() { return _mm_setzero_si128(); }
inline ByteVector words32(int32_t v) { return _mm_set1_epi32(v); }
inline ByteVector lowWords(ByteVector v) { return _mm_unpacklo_epi8(v, zeroBytes()); }
inline ByteVector highWords(ByteVector v) { return _mm_unpackhi_epi8(v, zeroBytes()); }
inline ByteVector tapWords(ByteVector p, ByteVector a, ByteVector b, ByteVector n) {
  const ByteVector s = _mm_add_epi16(a, b);
  const ByteVector five = _mm_add_epi16(_mm_slli_epi16(s, 2), s);
  return _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(five, p), n), 3);
}
inline ByteVector packClamped(ByteVector lo, ByteVector hi) { return _mm_packus_epi16(lo, hi); }
inline ByteVector andBytes(ByteVector a, ByteVector b) { return _mm_and_si128(a, b); }
inline ByteVector add16(ByteVector a, ByteVector b) { return _mm_add_epi16(a, b); }
inline ByteVector sub16(ByteVector a, ByteVector b) { return _mm_sub_epi16(a, b); }
inline ByteVector add32(ByteVector a, ByteVector b) { return _mm_add_epi32(a, b); }
inline ByteVector madd(ByteVector a, ByteVector b) { return _mm_madd_epi16(a, b); }
inline ByteVector words16(int16_t v) { return _mm_set1_epi16(v); }
// Lanes 0 + 1 and 2 + 3 of lo, then of hi.
inline ByteVector pairSums32(ByteVector lo, ByteVector hi) {
  const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
  return add32(_mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0))),
               _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1))));
}
#endif

// d[i] = clamp((5 (a[i] + b[i]) - p[i] - n[i]) >> 3) for i < count. In 16-bit
// lanes the sum lies in -510..2550 and the shifted result in -64..318, and the
// unsigned saturating pack is the clamp. With rgb set the rows are pixels from
// a pixel boundary on, and every fourth byte (bits 24-31) is written as 0.
inline void tapBytes(const uint8_t* p, const uint8_t* a, const uint8_t* b, const uint8_t* n,
                     uint8_t* d, ptrdiff_t count, bool rgb) {
  ptrdiff_t i = 0;
#if defined(TORVANE_BYTE_VECTORS)
  const ByteVector keep = words32(rgb ? 0x00FFFFFF : -1);
  for (; i + TORVANE_BYTE_VECTORS <= count; i += TORVANE_BYTE_VECTORS) {
    const ByteVector vp = loadBytes(p + i), va = loadBytes(a + i), vb = loadBytes(b + i),
                     vn = loadBytes(n + i);
    const ByteVector lo = tapWords(lowWords(vp), lowWords(va), lowWords(vb), lowWords(vn));
    const ByteVector hi = tapWords(highWords(vp), highWords(va), highWords(vb), highWords(vn));
    storeBytes(d + i, andBytes(packClamped(lo, hi), keep));
  }
#endif
  for (; i < count; ++i)
    d[i] = (rgb && (i & 3) == 3) ? uint8_t(0) : Luma8::tap(p[i], a[i], b[i], n[i]);
}

// ---- Four lanes of double ----
//
// The conversion and the YUV pictures compute four pixels at a time: one AVX2
// register of doubles, or two SSE2 ones. Each operation is a separate rounding
// step, as in the scalar code (no contraction).

#if defined(TORVANE_BYTE_VECTORS)
#define TORVANE_FOUR_LANES 1
#if TORVANE_BYTE_VECTORS == 32
struct Four {
  __m256d v;
};
inline Four fourOf(__m128i i) { return {_mm256_cvtepi32_pd(i)}; }
inline Four fourOf(double d) { return {_mm256_set1_pd(d)}; }
inline Four operator+(Four a, Four b) { return {_mm256_add_pd(a.v, b.v)}; }
inline Four operator-(Four a, Four b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Four operator*(Four a, Four b) { return {_mm256_mul_pd(a.v, b.v)}; }
// max and min keep the clamp's results (a -0.0 becomes 0.0, which truncates to the same 0).
inline Four clampChannel(Four a) {
  return {_mm256_min_pd(_mm256_max_pd(a.v, _mm256_setzero_pd()), _mm256_set1_pd(255.0))};
}
inline __m128i truncated(Four a) { return _mm256_cvttpd_epi32(a.v); }
inline __m128i bytesFour(const uint8_t* p) {
  int32_t b;
  __builtin_memcpy(&b, p, 4);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(b));
}
inline __m128i wordsFour(const int16_t* p) {
  return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
#else
struct Four {
  __m128d lo, hi;
};
inline Four fourOf(__m128i i) {
  return {_mm_cvtepi32_pd(i), _mm_cvtepi32_pd(_mm_shuffle_epi32(i, _MM_SHUFFLE(1, 0, 3, 2)))};
}
inline Four fourOf(double d) { return {_mm_set1_pd(d), _mm_set1_pd(d)}; }
inline Four operator+(Four a, Four b) { return {_mm_add_pd(a.lo, b.lo), _mm_add_pd(a.hi, b.hi)}; }
inline Four operator-(Four a, Four b) { return {_mm_sub_pd(a.lo, b.lo), _mm_sub_pd(a.hi, b.hi)}; }
inline Four operator*(Four a, Four b) { return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)}; }
inline Four clampChannel(Four a) {
  const __m128d zero = _mm_setzero_pd(), top = _mm_set1_pd(255.0);
  return {_mm_min_pd(_mm_max_pd(a.lo, zero), top), _mm_min_pd(_mm_max_pd(a.hi, zero), top)};
}
inline __m128i truncated(Four a) {
  return _mm_unpacklo_epi64(_mm_cvttpd_epi32(a.lo), _mm_cvttpd_epi32(a.hi));
}
inline __m128i bytesFour(const uint8_t* p) {
  int32_t b;
  __builtin_memcpy(&b, p, 4);
  const __m128i zero = _mm_setzero_si128();
  return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero), zero);
}
inline __m128i wordsFour(const int16_t* p) {
  const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
}
#endif
// The constants of the formulas in sample_formulas.h, in every lane.
inline Four liftFour(double c) { return fourOf(c); }
#endif

// ---- Colour conversion ----

#if defined(TORVANE_FOUR_LANES)
// Four pixels of the conversion below (without kColour the luma alone); every
// result lies well inside the packs' ranges.
template <bool kColour>
inline void convertFour(const Pixel32* src, uint8_t* luma, int16_t* u, int16_t* v) {
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i byte = _mm_set1_epi32(0xFF);
  const Four r = fourOf(_mm_and_si128(_mm_srli_epi32(p, 16), byte));
  const Four g = fourOf(_mm_and_si128(_mm_srli_epi32(p, 8), byte));
  const Four b = fourOf(_mm_and_si128(p, byte));
  auto weigh = [&](const ColourWeights& w) {
    return truncated(weighChannels(r, g, b, w, liftFour));
  };
  const __m128i y4 = weigh(kLumaWeights);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(y4, y4), y4));
  __builtin_memcpy(luma, &bytes, 4);
  if constexpr (kColour) {
    const __m128i u4 = weigh(kUWeights);
    const __m128i v4 = weigh(kVWeights);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), _mm_packs_epi32(u4, u4));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_packs_epi32(v4, v4));
  }
}
#endif

// Without kColour: the luma plane alone; U, V, nextRgb and the output are not
// written.
template <bool kColour>
void convertRowsOf(const FrameViews& frame, RunState* m, int32_t y0, int32_t y1, int copyToOutput) {
  const int32_t w = m->width;
  for (int32_t y = y0; y < y1; ++y) {
    const Pixel32* __restrict src = pixelRow(frame.source, y);
    uint8_t* __restrict luma = m->curLuma + ptrdiff_t(y + kBorder) * m->paddedWidth;
    int16_t* __restrict u = kColour ? m->curU + ptrdiff_t(y) * w : nullptr;
    int16_t* __restrict v = kColour ? m->curV + ptrdiff_t(y) * w : nullptr;
    int32_t x = 0;
#if defined(TORVANE_FOUR_LANES)
    for (; x + 4 <= w; x += 4)
      convertFour<kColour>(src + x, luma + kBorder + x, kColour ? u + x : nullptr,
                           kColour ? v + x : nullptr);
#endif
    for (; x < w; ++x) {
      const Pixel32 p = src[x];
      luma[x + kBorder] = uint8_t(convertChannel(p, kLumaWeights));
      if constexpr (kColour) {
        u[x] = int16_t(convertChannel(p, kUWeights));
        v[x] = int16_t(convertChannel(p, kVWeights));
      }
    }
    if constexpr (kColour) {
      Pixel32* __restrict dst = pixelRow(frame.output, y);
      Pixel32* __restrict keep = m->nextRgb + ptrdiff_t(y) * w;
      for (int32_t x = 0; x < w; ++x) keep[x] = src[x];
      if (copyToOutput && src != dst)
        for (int32_t x = 0; x < w; ++x) dst[x] = src[x];
    }
    const uint8_t first = luma[kBorder], last = luma[w - 1 + kBorder];
    for (int32_t x = 0; x < kBorder; ++x) luma[x] = first;
    for (int32_t x = 0; x < kBorder; ++x) luma[w + kBorder + x] = last;
  }
}

void convertRowsImpl(const FrameViews& frame, RunState* m, int32_t y0, int32_t y1,
                     int copyToOutput) {
  convertRowsOf<true>(frame, m, y0, y1, copyToOutput);
}

void convertLumaRowsImpl(const FrameViews& frame, RunState* m, int32_t y0, int32_t y1) {
  convertRowsOf<false>(frame, m, y0, y1, 0);
}

// ---- Half-pel builders ----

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

// 8-bit and RGB planes: the four-tap parts through tapBytes, the rest as above.
template <typename F>
void halfPelBytesImpl(const typename F::T* src, typename F::T* dst, int32_t rowLength, int32_t rows,
                      int32_t y0, int32_t y1, int vertical) {
  using T = typename F::T;
  constexpr ptrdiff_t bytes = sizeof(T);
  constexpr bool rgb = sizeof(T) == 4;
  const ptrdiff_t L = rowLength;
  for (int32_t k = y0; k < y1; ++k) {
    T* d = dst + k * L;
    const T* s = src + k * L;
    if (vertical && k >= 1 && k <= rows - 3) {
      const auto* sb = reinterpret_cast<const uint8_t*>(s);
      tapBytes(sb - L * bytes, sb, sb + L * bytes, sb + 2 * L * bytes,
               reinterpret_cast<uint8_t*>(d), L * bytes, rgb);
    } else if (!vertical && rowLength >= 4) {
      const auto* sb = reinterpret_cast<const uint8_t*>(s);
      d[0] = avgOf<F>(s[0], s[1]);
      tapBytes(sb, sb + bytes, sb + 2 * bytes, sb + 3 * bytes, reinterpret_cast<uint8_t*>(d + 1),
               (L - 3) * bytes, rgb);
      d[L - 2] = avgOf<F>(s[L - 2], s[L - 1]);
      d[L - 1] = s[L - 1];
    } else {
      halfPelRowsImpl<F>(src, dst, rowLength, rows, k, k + 1, vertical);
    }
  }
}

void halfPel8Impl(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows, int32_t y0,
                  int32_t y1, int vertical) {
  halfPelBytesImpl<Luma8>(src, dst, rowLength, rows, y0, y1, vertical);
}
// ---- Motion-compensated prediction ----
//
// Only the luma half-pel planes are built (the search needs them all); a U, V
// or RGB sample of a half-pel plane is computed where a vector points, from the
// full-pel plane, exactly as the builders would have stored it.

// Result k of the half-pel filter on a line of n samples s(0) ... s(n-1).
template <typename F, typename Line>
inline typename F::T halfPelSample(const Line& s, int32_t n, int32_t k) {
  if (k == n - 1) return s(k);  // the kept last sample (also a line of one)
  if (k == 0 || k == n - 2) return avgOf<F>(s(k), s(k + 1));
  return tapOf<F>(s(k - 1), s(k), s(k + 1), s(k + 2));
}

// Sample (y, x) of the kind's half-pel plane of the w x h full-pel plane p.
template <typename F>
inline typename F::T kindSample(const typename F::T* p, int32_t w, int32_t h, int kind, int32_t y,
                                int32_t x) {
  const ptrdiff_t W = w;
  auto column = [&](int32_t c) { return [=](int32_t r) { return p[r * W + c]; }; };
  switch (kind) {
    case 1: return halfPelSample<F>(column(x), h, y);
    case 2: return halfPelSample<F>([=](int32_t c) { return p[y * W + c]; }, w, x);
    case 3:
      return halfPelSample<F>([&](int32_t c) { return halfPelSample<F>(column(c), h, y); }, w, x);
    default: return p[y * W + x];
  }
}

// Eight chroma results of the four-tap filter; the sums in 32 bits, each result
// stored as a 16-bit value, as the builders store it.
inline void tapWords8(const int16_t* p, const int16_t* a, const int16_t* b, const int16_t* n,
                      int16_t* __restrict d, ptrdiff_t step) {
  for (int i = 0; i < 8; ++i)
    d[i] = Chroma16::tap(p[i * step], a[i * step], b[i * step], n[i * step]);
}

// Eight samples (row y, columns c ... c+7) of a U or V half-pel plane, inside
// the picture: 1 <= y <= h-3 for a vertical pass, 1 <= c and c+14 <= w-1 for a
// horizontal one (the diagonal pass reads vertical results up to column c+14).
inline void chromaRun(const int16_t* p, ptrdiff_t w, int kind, int32_t y, int32_t c, int16_t* d) {
  const int16_t* s = p + y * w + c;
  if (kind == 1) {
    tapWords8(s - w, s, s + w, s + 2 * w, d, 1);
  } else if (kind == 2) {
    tapWords8(s - 1, s, s + 1, s + 2, d, 1);
  } else {
    int16_t v[16];  // vertical results of columns c-1 ... c+10
    tapWords8(s - w - 1, s - 1, s + w - 1, s + 2 * w - 1, v, 1);
    tapWords8(s - w + 7, s + 7, s + w + 7, s + 2 * w + 7, v + 8, 1);
    tapWords8(v, v + 1, v + 2, v + 3, d, 1);
  }
}

// The same for RGB pixels, per channel in bytes.
inline void rgbRun(const Pixel32* p, ptrdiff_t w, int kind, int32_t y, int32_t c, Pixel32* d) {
  const auto* s = reinterpret_cast<const uint8_t*>(p + y * w + c);
  const ptrdiff_t row = w * 4;
  auto* out = reinterpret_cast<uint8_t*>(d);
  if (kind == 1) {
    tapBytes(s - row, s, s + row, s + 2 * row, out, 32, true);
  } else if (kind == 2) {
    tapBytes(s - 4, s, s + 4, s + 8, out, 32, true);
  } else {
    alignas(32) uint8_t v[64];
    tapBytes(s - row - 4, s - 4, s + row - 4, s + 2 * row - 4, v, 64, true);
    tapBytes(v, v + 4, v + 8, v + 12, out, 32, true);
  }
}

void compensateRowsImpl(RunState* m, int32_t y0, int32_t y1) {
  const int32_t w = m->width, h = m->height;
  const ptrdiff_t pw = m->paddedWidth;
  uint8_t* const* const ref = previousLuma(*m);  // indexed by HalfPelKind
  const uint8_t* lumaPlanes[4] = {ref[0], ref[1], ref[2], ref[3]};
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
      const int32_t dx = r->dx;
      const int32_t c = l0 + dx;  // the run's first column in the reference
      const bool whole = l1 - l0 == 8 && c >= 0 && c + 7 <= w - 1;
      if (whole) {
        __builtin_memcpy(outLuma + l0, inLuma + c, 8);
      } else {
        for (int32_t l = l0; l < l1; ++l) {
          int32_t lx = l + dx;
          lx = lx < 0 ? 0 : (lx > w - 1 ? w - 1 : lx);
          outLuma[l] = inLuma[lx];
        }
      }
      const bool rowsInside = kind == 2 || (ky >= 1 && ky <= h - 3);
      const bool colsInside = kind == 1 || (c >= 1 && c + 14 <= w - 1);
      if (whole && kind == 0) {
        const ptrdiff_t in = ptrdiff_t(ky) * w + c;
        __builtin_memcpy(outU + l0, m->prevU + in, 8 * sizeof(int16_t));
        __builtin_memcpy(outV + l0, m->prevV + in, 8 * sizeof(int16_t));
        __builtin_memcpy(outRgb + l0, m->prevRgb + in, 8 * sizeof(Pixel32));
      } else if (whole && rowsInside && colsInside) {
        chromaRun(m->prevU, w, kind, ky, c, outU + l0);
        chromaRun(m->prevV, w, kind, ky, c, outV + l0);
        rgbRun(m->prevRgb, w, kind, ky, c, outRgb + l0);
      } else {  // near an edge: one sample at a time, every rule of the builders
        for (int32_t l = l0; l < l1; ++l) {
          int32_t lx = l + dx;
          lx = lx < 0 ? 0 : (lx > w - 1 ? w - 1 : lx);
          outU[l] = kindSample<Chroma16>(m->prevU, w, h, kind, ky, lx);
          outV[l] = kindSample<Chroma16>(m->prevV, w, h, kind, ky, lx);
          outRgb[l] = kindSample<Rgb32>(m->prevRgb, w, h, kind, ky, lx);
        }
      }
    }
  }
}

// ---- Output picture ----

#if defined(TORVANE_FOUR_LANES)
// yuvToPixel on four pixels.
inline __m128i packYuvFour(Four y, Four u, Four v) {
  Four r, g, b;
  yuvToChannels(y, u, v, liftFour, r, g, b);
  return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(truncated(clampChannel(r)), 16),
                                   _mm_slli_epi32(truncated(clampChannel(g)), 8)),
                      truncated(clampChannel(b)));
}
// 3 * (a - b) in doubles.
inline Four tripledDifference(__m128i a, __m128i b) {
  const __m128i d = _mm_sub_epi32(a, b);
  return fourOf(_mm_add_epi32(_mm_add_epi32(d, d), d));
}
inline void storeFour(Pixel32* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

void renderRowsImpl(const FrameViews& frame, const RunState* m, Picture picture, int32_t y0,
                    int32_t y1) {
  const int32_t w = m->width;
  for (int32_t y = y0; y < y1; ++y) {
    Pixel32* __restrict dst = pixelRow(frame.output, y);
    const ptrdiff_t row = ptrdiff_t(y) * w;
    if (m->config.rgbArithmetic) {
      const Pixel32* src = pixelRow(frame.source, y);
      const Pixel32* comp = m->compRgb + row;
      const Pixel32* prev = m->prevRgb + row;
      if (picture == Picture::Compensated) {
        for (int32_t x = 0; x < w; ++x) dst[x] = comp[x] & 0x00FFFFFFu;
      } else {
        const Pixel32* ref = picture == Picture::ResidualAfter ? comp : prev;
        for (int32_t x = 0; x < w; ++x) dst[x] = rgbResidualPixel(src[x], ref[x]);
      }
      continue;
    }
    const uint8_t* curY = m->curLuma + ptrdiff_t(y + kBorder) * m->paddedWidth + kBorder;
    const int16_t* curU = m->curU + row;
    const int16_t* curV = m->curV + row;
    if (picture == Picture::Compensated) {
      const uint8_t* cy = m->compLuma + row;
      const int16_t* cu = m->compU + row;
      const int16_t* cv = m->compV + row;
      int32_t x = 0;
#if defined(TORVANE_FOUR_LANES)
      for (; x + 4 <= w; x += 4)
        storeFour(dst + x, packYuvFour(fourOf(bytesFour(cy + x)) + fourOf(0.5),
                                       fourOf(wordsFour(cu + x)), fourOf(wordsFour(cv + x))));
#endif
      for (; x < w; ++x) dst[x] = yuvCompensatedPixel(cy[x], cu[x], cv[x]);
      continue;
    }
    const uint8_t* refY =
        picture == Picture::ResidualAfter
            ? m->compLuma + row
            : previousLuma(*m)[FullPel] + ptrdiff_t(y + kBorder) * m->paddedWidth + kBorder;
    const int16_t* refU = (picture == Picture::ResidualAfter ? m->compU : m->prevU) + row;
    const int16_t* refV = (picture == Picture::ResidualAfter ? m->compV : m->prevV) + row;
    int32_t x = 0;
#if defined(TORVANE_FOUR_LANES)
    for (; x + 4 <= w; x += 4) {
      const Four dY = tripledDifference(bytesFour(curY + x), bytesFour(refY + x));
      storeFour(dst + x, packYuvFour(dY + fourOf(kResidualOffset + 0.5),
                                     tripledDifference(wordsFour(curU + x), wordsFour(refU + x)),
                                     tripledDifference(wordsFour(curV + x), wordsFour(refV + x))));
    }
#endif
    for (; x < w; ++x)
      dst[x] = yuvResidualPixel(curY[x], curU[x], curV[x], refY[x], refU[x], refV[x]);
  }
}

// ---- The sums of a prediction's quality ----

// Samples summed in 32 bits at a time: a squared difference of 8-bit samples
// is at most 255^2, one of the chroma planes' at most 313^2, so 4096 of them
// stay below 2^29.
constexpr int32_t kSquareChunk = 4096;

#if defined(TORVANE_BYTE_VECTORS)
// The sum of a vector's 32-bit lanes (each non-negative, their sum below 2^31).
inline int32_t laneSum32(ByteVector v) {
  int32_t lanes[TORVANE_BYTE_VECTORS / 4];
  storeBytes(reinterpret_cast<uint8_t*>(lanes), v);
  int32_t sum = 0;
  for (const int32_t l : lanes) sum += l;
  return sum;
}
#endif

template <typename T>
void squareSumsOf(const T* c, const T* a, const T* b, int32_t n, uint64_t* sums) {
  for (int32_t x0 = 0; x0 < n; x0 += kSquareChunk) {
    const int32_t x1 = n - x0 < kSquareChunk ? n : x0 + kSquareChunk;
    int32_t ra = 0, rb = 0;
    int32_t x = x0;
#if defined(TORVANE_BYTE_VECTORS)
    // Differences in 16-bit lanes, their squares summed in pairs (pmaddwd).
    ByteVector sa = zeroBytes(), sb = zeroBytes();
    auto add = [&](ByteVector vc, ByteVector va, ByteVector vb) {
      const ByteVector da = sub16(va, vc), db = sub16(vb, vc);
      sa = add32(sa, madd(da, da));
      sb = add32(sb, madd(db, db));
    };
    constexpr int32_t kLanes = TORVANE_BYTE_VECTORS / int32_t(sizeof(T));
    for (; x + kLanes <= x1; x += kLanes) {
      const ByteVector vc = loadBytes(reinterpret_cast<const uint8_t*>(c + x));
      const ByteVector va = loadBytes(reinterpret_cast<const uint8_t*>(a + x));
      const ByteVector vb = loadBytes(reinterpret_cast<const uint8_t*>(b + x));
      if constexpr (sizeof(T) == 1) {
        add(lowWords(vc), lowWords(va), lowWords(vb));
        add(highWords(vc), highWords(va), highWords(vb));
      } else {
        add(vc, va, vb);
      }
    }
    ra = laneSum32(sa);
    rb = laneSum32(sb);
#endif
    for (; x < x1; ++x) {
      const int16_t da = int16_t(a[x] - c[x]), db = int16_t(b[x] - c[x]);
      ra += int32_t(da) * int32_t(da);
      rb += int32_t(db) * int32_t(db);
    }
    sums[0] += uint64_t(ra);
    sums[1] += uint64_t(rb);
  }
}

void squareSums8Impl(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t n,
                     uint64_t* sums) {
  squareSumsOf(c, a, b, n, sums);
}

void squareSums16Impl(const int16_t* c, const int16_t* a, const int16_t* b, int32_t n,
                      uint64_t* sums) {
  squareSumsOf(c, a, b, n, sums);
}

void cellSumsImpl(const uint8_t* const* a, const uint8_t* const* b, int32_t cells, uint32_t* s1,
                  uint32_t* s2, uint32_t* ss, uint32_t* s12) {
  int32_t cx = 0;
#if defined(TORVANE_BYTE_VECTORS)
  // A vector of bytes holds a row of TORVANE_BYTE_VECTORS / 4 cells: their
  // samples summed down the four rows in 16-bit lanes (at most 1020), their
  // squares and products in pairs in 32-bit lanes, then each cell's pairs.
  constexpr int32_t kCells = TORVANE_BYTE_VECTORS / 4;
  const ByteVector ones = words16(1);
  for (; cx + kCells <= cells; cx += kCells) {
    ByteVector al = zeroBytes(), ah = zeroBytes(), bl = zeroBytes(), bh = zeroBytes();
    ByteVector ql = zeroBytes(), qh = zeroBytes(), pl = zeroBytes(), ph = zeroBytes();
    for (int k = 0; k < 4; ++k) {
      const ByteVector va = loadBytes(a[k] + 4 * cx), vb = loadBytes(b[k] + 4 * cx);
      const ByteVector wal = lowWords(va), wah = highWords(va);
      const ByteVector wbl = lowWords(vb), wbh = highWords(vb);
      al = add16(al, wal);
      ah = add16(ah, wah);
      bl = add16(bl, wbl);
      bh = add16(bh, wbh);
      ql = add32(ql, add32(madd(wal, wal), madd(wbl, wbl)));
      qh = add32(qh, add32(madd(wah, wah), madd(wbh, wbh)));
      pl = add32(pl, madd(wal, wbl));
      ph = add32(ph, madd(wah, wbh));
    }
    storeBytes(reinterpret_cast<uint8_t*>(s1 + cx), pairSums32(madd(al, ones), madd(ah, ones)));
    storeBytes(reinterpret_cast<uint8_t*>(s2 + cx), pairSums32(madd(bl, ones), madd(bh, ones)));
    storeBytes(reinterpret_cast<uint8_t*>(ss + cx), pairSums32(ql, qh));
    storeBytes(reinterpret_cast<uint8_t*>(s12 + cx), pairSums32(pl, ph));
  }
#endif
  for (; cx < cells; ++cx) {
    uint32_t t1 = 0, t2 = 0, tq = 0, tp = 0;
    for (int k = 0; k < 4; ++k)
      for (int32_t x = 4 * cx; x < 4 * cx + 4; ++x) {
        const uint32_t u = a[k][x], v = b[k][x];
        t1 += u;
        t2 += v;
        tq += u * u + v * v;
        tp += u * v;
      }
    s1[cx] = t1;
    s2[cx] = t2;
    ss[cx] = tq;
    s12[cx] = tp;
  }
}

const StageKernels kStageKernels = {convertRowsImpl,  halfPel8Impl,        compensateRowsImpl,
                                    renderRowsImpl,   convertLumaRowsImpl, squareSums8Impl,
                                    squareSums16Impl, cellSumsImpl};

}  // namespace
