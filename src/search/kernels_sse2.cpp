// SSE2 forms of the search kernels: the floor of every x86 build, 32-bit included.
#include "search/search_kernels.h"

#if defined(TORVANE_SSE2_KERNELS)
#include <emmintrin.h>

#include "search/bound_rows_impl.h"
#include "search/box_sums_impl.h"
#include "search/dense_scan_impl.h"

namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i loadWords(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline int32_t total(__m128i s) {
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
inline __m128i absDiff16(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
}

}  // namespace

int32_t sad16x16_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    acc = _mm_add_epi32(acc, _mm_sad_epu8(load(block), load(candidate)));
    block += stride;
    candidate += stride;
  }
  return total(acc);
}

int32_t sad8x8_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i a = _mm_unpacklo_epi64(load8(block), load8(block + stride));
    const __m128i b = _mm_unpacklo_epi64(load8(candidate), load8(candidate + stride));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(a, b));
    block += 2 * stride;
    candidate += 2 * stride;
  }
  return total(acc);
}

namespace {

// What the bounds of every row of one scan share: the targets and the limit.
struct BoundSetup {
  __m128i t0, t1, t2, t3, limit;
  BoundSetup(const uint16_t targets[4], uint32_t below) {
    t0 = _mm_set1_epi16(short(targets[0]));
    t1 = _mm_set1_epi16(short(targets[1]));
    t2 = _mm_set1_epi16(short(targets[2]));
    t3 = _mm_set1_epi16(short(targets[3]));
    const uint32_t lastInside = below > 65536u ? 65535u : below - 1;  // bound <= lastInside passes
    limit = _mm_set1_epi16(short(uint16_t(lastInside)));
  }
};

inline uint64_t boundRow(const BoundSetup& b, const uint16_t* sums, const intptr_t offsets[4],
                         uint16_t* bounds) {
  const __m128i zero = _mm_setzero_si128();
  const uint16_t* s0 = sums + offsets[0];
  const uint16_t* s1 = sums + offsets[1];
  const uint16_t* s2 = sums + offsets[2];
  const uint16_t* s3 = sums + offsets[3];
  // The first two terms alone are a bound too: most rows end here.
  __m128i part[8];
  __m128i any = zero;
  for (int h = 0; h < 8; ++h) {
    part[h] = _mm_adds_epu16(absDiff16(loadWords(s0 + 8 * h), b.t0),
                             absDiff16(loadWords(s1 + 8 * h), b.t1));
    any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_subs_epu16(part[h], b.limit), zero));
  }
  if (_mm_movemask_epi8(any) == 0) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    __m128i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 8 * h;
      const __m128i bound = _mm_adds_epu16(
          part[j / 8], _mm_adds_epu16(absDiff16(loadWords(s2 + j), b.t2),
                                      absDiff16(loadWords(s3 + j), b.t3)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bounds + j), bound);
      pass[h] = _mm_cmpeq_epi16(_mm_subs_epu16(bound, b.limit), zero);
    }
    const uint32_t bits = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(pass[0], pass[1])));
    mask |= uint64_t(bits) << i;
  }
  return mask;
}

}  // namespace

uint64_t boundMask64_sse2(const uint16_t* sums, const intptr_t offsets[4],
                          const uint16_t targets[4], uint32_t below, uint16_t* bounds) {
  if (below == 0) return 0;
  return boundRow(BoundSetup(targets, below), sums, offsets, bounds);
}

int32_t boundRows_sse2(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                       const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                       uint16_t* bounds, uint64_t* mask) {
  return boundRowsWith<BoundSetup, boundRow>(sums, rowStride, rows, offsets, targets, below,
                                             bounds, mask);
}

void boxSums_sse2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

namespace {

// Dense scan: psadbw of a block row against a reference row at x gives
// candidate x's left and right 8-sample halves of that row. A loaded reference
// row serves every block row it meets within a band of kDenseBand dy.

// Each sum stays one chain of adds in its register: regrouped into trees the
// adds would hold many psadbw results at once and spill.
inline void keepInRegister(__m128i& v) { __asm__("" : "+x"(v)); }

// The half-block sums of candidates x0..x0+3 at dy0 .. dy0+kDenseBand-1 for the
// 8 block rows in `c`, `p` pointing at the reference row dy0 + (first block
// row), column x0. Each sum is at most 16320, so the four x share a qword:
// out[d] holds, word w of qword k, the left (k = 0) and right (k = 1) sum of
// candidate x0 + w.
inline void halfBand(const __m128i c[8], const uint8_t* p, intptr_t s, __m128i out[kDenseBand]) {
  __m128i acc[kDenseBand];
  for (int d = 0; d < kDenseBand; ++d) acc[d] = _mm_setzero_si128();
#pragma GCC unroll 4
  for (int w = 3; w >= 0; --w) {
    for (int d = 0; d < kDenseBand; ++d) acc[d] = _mm_slli_epi64(acc[d], 16);
    const uint8_t* q = p + w;
#pragma GCC unroll 16
    for (int y = 0; y < kDenseBand + 7; ++y, q += s) {
      const __m128i r = load(q);
#pragma GCC unroll 8
      for (int d = 0; d < kDenseBand; ++d) {
        if (y - d < 0 || y - d > 7) continue;
        acc[d] = _mm_add_epi16(acc[d], _mm_sad_epu8(r, c[y - d]));
        keepInRegister(acc[d]);
      }
    }
  }
  for (int d = 0; d < kDenseBand; ++d) out[d] = acc[d];
}

// Keeps, per lane, the first minimum: a lane takes the new SAD and position
// only when strictly smaller, compared as signed 16-bit numbers.
inline void keepFirstMinimum(__m128i& minimum, __m128i& position, __m128i sads, __m128i here) {
  const __m128i m = _mm_min_epi16(minimum, sads);
  const __m128i kept = _mm_cmpeq_epi16(m, minimum);
  position = _mm_or_si128(_mm_and_si128(kept, position), _mm_andnot_si128(kept, here));
  minimum = m;
}

}  // namespace

void denseScan_sse2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  const intptr_t s = stride;
  // The block's SAD reaches 65280: it is kept less 32768, so that signed
  // comparisons order it. A quarter's is at most 16320.
  const __m128i bias = _mm_set1_epi16(-32768);
  __m128i minimum[5], position[5];
  for (int i = 0; i < 5; ++i) {
    minimum[i] = _mm_set1_epi16(32767);
    position[i] = _mm_setzero_si128();
  }
  for (int kind = 0; kind < 4; ++kind) {
    for (int dy0 = -32; dy0 < 32; dy0 += kDenseBand) {
      __m128i sums[2][16][kDenseBand];  // [top/bottom][column group x0 = -32 + 4g][dy - dy0]
      for (int h = 0; h < 2; ++h) {
        __m128i c[8];
        for (int r = 0; r < 8; ++r) c[r] = load(block + (8 * h + r) * s);
        const uint8_t* row = refs[kind] + (dy0 + 8 * h) * s - 32;
        for (int g = 0; g < 16; ++g) halfBand(c, row + 4 * g, s, sums[h][g]);
      }
      // Two neighbouring groups make 8 candidates x0..x0+7.
      for (int d = 0; d < kDenseBand; ++d) {
        for (int g = 0; g < 16; g += 2) {
          const __m128i q[4] = {_mm_unpacklo_epi64(sums[0][g][d], sums[0][g + 1][d]),
                                _mm_unpackhi_epi64(sums[0][g][d], sums[0][g + 1][d]),
                                _mm_unpacklo_epi64(sums[1][g][d], sums[1][g + 1][d]),
                                _mm_unpackhi_epi64(sums[1][g][d], sums[1][g + 1][d])};
          const __m128i whole =
              _mm_add_epi16(_mm_add_epi16(q[0], q[1]), _mm_add_epi16(q[2], bias));
          const __m128i here =
              _mm_set1_epi16(short(kind * 4096 + (dy0 + d + 32) * 64 + 4 * g));
          keepFirstMinimum(minimum[0], position[0], _mm_add_epi16(whole, q[3]), here);
          for (int k = 0; k < 4; ++k) keepFirstMinimum(minimum[1 + k], position[1 + k], q[k], here);
        }
      }
    }
  }
  alignas(16) uint16_t m[5][8], p[5][8];
  for (int i = 0; i < 5; ++i) {
    _mm_store_si128(reinterpret_cast<__m128i*>(m[i]), minimum[i]);
    _mm_store_si128(reinterpret_cast<__m128i*>(p[i]), position[i]);
  }
  firstMinimumOfLanes(m, p, [](int l) { return l; }, 32768, minima);
}

#endif
