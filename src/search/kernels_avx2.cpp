// AVX2 forms of the search kernels. This file alone is compiled for AVX2; the
// dispatch table calls it only on a CPU that has it.
#include "search/search_kernels.h"

#if defined(TORVANE_AVX2_KERNELS)
#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled with AVX2 enabled"
#endif
#include <immintrin.h>

#include "search/bound_rows_impl.h"
#include "search/box_sums_impl.h"
#include "search/dense_scan_impl.h"

namespace {

inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m256i loadRows(const uint8_t* p, int32_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p + stride), 1);
}
inline __m256i loadWords(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Box sums are at most 16320, so the difference fits a signed 16-bit lane.
inline __m256i absDiff16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

}  // namespace

int32_t sad16x16_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < 16; r += 2) {
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(loadRows(block, stride), loadRows(candidate, stride)));
    block += 2 * stride;
    candidate += 2 * stride;
  }
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

int32_t sad8x8_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i a = _mm_unpacklo_epi64(load8(block), load8(block + stride));
    const __m128i b = _mm_unpacklo_epi64(load8(candidate), load8(candidate + stride));
    acc = _mm_add_epi32(acc, _mm_sad_epu8(a, b));
    block += 2 * stride;
    candidate += 2 * stride;
  }
  return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

namespace {

// What the bounds of every row of one scan share: the targets and the limit.
struct BoundSetup {
  __m256i t0, t1, t2, t3, limit;
  BoundSetup(const uint16_t targets[4], uint32_t below) {
    t0 = _mm256_set1_epi16(short(targets[0]));
    t1 = _mm256_set1_epi16(short(targets[1]));
    t2 = _mm256_set1_epi16(short(targets[2]));
    t3 = _mm256_set1_epi16(short(targets[3]));
    const uint32_t lastInside = below > 65536u ? 65535u : below - 1;  // below >= 1 here
    limit = _mm256_set1_epi16(short(uint16_t(lastInside)));
  }
};

inline uint64_t boundRow(const BoundSetup& b, const uint16_t* sums, const intptr_t offsets[4],
                         uint16_t* bounds) {
  const __m256i zero = _mm256_setzero_si256();
  const uint16_t* s0 = sums + offsets[0];
  const uint16_t* s1 = sums + offsets[1];
  const uint16_t* s2 = sums + offsets[2];
  const uint16_t* s3 = sums + offsets[3];
  // The first two terms alone are a bound too: most rows end here.
  __m256i part[4];
  __m256i any = zero;
  for (int h = 0; h < 4; ++h) {
    part[h] = _mm256_adds_epu16(absDiff16(loadWords(s0 + 16 * h), b.t0),
                                absDiff16(loadWords(s1 + 16 * h), b.t1));
    any = _mm256_or_si256(any, _mm256_cmpeq_epi16(_mm256_subs_epu16(part[h], b.limit), zero));
  }
  if (_mm256_testz_si256(any, any)) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 16 * h;
      const __m256i bound = _mm256_adds_epu16(
          part[j / 16], _mm256_adds_epu16(absDiff16(loadWords(s2 + j), b.t2),
                                          absDiff16(loadWords(s3 + j), b.t3)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bounds + j), bound);
      pass[h] = _mm256_cmpeq_epi16(_mm256_subs_epu16(bound, b.limit), zero);
    }
    // packs works per 128-bit lane; the permute restores candidate order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(pass[0], pass[1]), 0xD8);
    mask |= uint64_t(uint32_t(_mm256_movemask_epi8(packed))) << i;
  }
  return mask;
}

}  // namespace

uint64_t boundMask64_avx2(const uint16_t* sums, const intptr_t offsets[4],
                          const uint16_t targets[4], uint32_t below, uint16_t* bounds) {
  if (below == 0) return 0;
  return boundRow(BoundSetup(targets, below), sums, offsets, bounds);
}

int32_t boundRows_avx2(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                       const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                       uint16_t* bounds, uint64_t* mask) {
  return boundRowsWith<BoundSetup, boundRow>(sums, rowStride, rows, offsets, targets, below,
                                             bounds, mask);
}

void boxSums_avx2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

namespace {

// Dense scan: psadbw against a block row held in both 128-bit lanes. One
// 32-byte load of a reference row at x scores, in its low lane, row x..x+15 of
// candidate x and, in its high lane, candidate x+16: four qwords, the left and
// right 8-sample halves of each. A loaded reference row serves every block row
// it meets within a band of kBand consecutive dy, so most of the work is psadbw
// and its add.
constexpr int kBand = kDenseBand;

// The half-block sums of the candidates x0..x0+3 and x0+16..x0+19 at dy0 ..
// dy0+kBand-1 for the 8 block rows in `c` (rows r0..r0+7), `p` pointing at the
// reference row dy0 + r0, column x0. Each sum is at most 16320, so the four x
// share a qword: acc[d] holds, word w of qword k, the left (k = 0) and right
// (k = 1) sums of candidate x0 + w, and (k = 2, 3) of candidate x0 + 16 + w.
// Each sum stays one chain of adds in its register: regrouped into trees the
// adds would hold many psadbw results at once and spill.
inline void keepInRegister(__m256i& v) { __asm__("" : "+x"(v)); }

inline void halfBand(const __m256i c[8], const uint8_t* p, intptr_t s, __m256i out[kBand]) {
  __m256i acc[kBand];
  for (int d = 0; d < kBand; ++d) acc[d] = _mm256_setzero_si256();
#pragma GCC unroll 4
  for (int w = 3; w >= 0; --w) {
    for (int d = 0; d < kBand; ++d) acc[d] = _mm256_slli_epi64(acc[d], 16);
    const uint8_t* q = p + w;
#pragma GCC unroll 16
    for (int y = 0; y < kBand + 7; ++y, q += s) {
      const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
#pragma GCC unroll 8
      for (int d = 0; d < kBand; ++d) {
        if (y - d < 0 || y - d > 7) continue;
        acc[d] = _mm256_add_epi16(acc[d], _mm256_sad_epu8(r, c[y - d]));
        keepInRegister(acc[d]);
      }
    }
  }
  for (int d = 0; d < kBand; ++d) out[d] = acc[d];
}

// Keeps, per lane, the first minimum: a lane takes the new SAD and position
// only when strictly smaller (SADs are at most 65280, unsigned).
inline void keepFirstMinimum(__m256i& minimum, __m256i& position, __m256i sads, __m256i here) {
  const __m256i m = _mm256_min_epu16(minimum, sads);
  position = _mm256_blendv_epi8(here, position, _mm256_cmpeq_epi16(m, minimum));
  minimum = m;
}

// Column groups of four candidate pairs: x0 = -32, -28, .., -20, then 0, 4, .., 12.
inline int groupColumn(int g) { return g < 4 ? -32 + 4 * g : 4 * (g - 4); }

}  // namespace

void denseScan_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  const intptr_t s = stride;
  __m256i minimum[5], position[5];
  for (int i = 0; i < 5; ++i) {
    minimum[i] = _mm256_set1_epi16(-1);
    position[i] = _mm256_setzero_si256();
  }
  for (int kind = 0; kind < 4; ++kind) {
    for (int dy0 = -32; dy0 < 32; dy0 += kBand) {
      __m256i sums[2][8][kBand];  // [top/bottom][column group][dy - dy0]
      for (int h = 0; h < 2; ++h) {
        __m256i c[8];
        for (int r = 0; r < 8; ++r) c[r] = _mm256_broadcastsi128_si256(load(block + (8 * h + r) * s));
        const uint8_t* row = refs[kind] + (dy0 + 8 * h) * s;
        for (int g = 0; g < 8; ++g) halfBand(c, row + groupColumn(g), s, sums[h][g]);
      }
      // Two neighbouring groups make 16 candidates: lanes 0-7 hold x0..x0+7,
      // lanes 8-15 x0+16..x0+23.
      for (int d = 0; d < kBand; ++d) {
        for (int g = 0; g < 8; g += 2) {
          const __m256i q[4] = {_mm256_unpacklo_epi64(sums[0][g][d], sums[0][g + 1][d]),
                                _mm256_unpackhi_epi64(sums[0][g][d], sums[0][g + 1][d]),
                                _mm256_unpacklo_epi64(sums[1][g][d], sums[1][g + 1][d]),
                                _mm256_unpackhi_epi64(sums[1][g][d], sums[1][g + 1][d])};
          const __m256i whole =
              _mm256_add_epi16(_mm256_add_epi16(q[0], q[1]), _mm256_add_epi16(q[2], q[3]));
          const __m256i here =
              _mm256_set1_epi16(short(kind * 4096 + (dy0 + d + 32) * 64 + groupColumn(g) + 32));
          keepFirstMinimum(minimum[0], position[0], whole, here);
          for (int k = 0; k < 4; ++k) keepFirstMinimum(minimum[1 + k], position[1 + k], q[k], here);
        }
      }
    }
  }
  // Lane l holds the candidates at l (lanes 0-7) or l + 8 (lanes 8-15) after
  // its position.
  alignas(32) uint16_t m[5][16], p[5][16];
  for (int i = 0; i < 5; ++i) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(m[i]), minimum[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p[i]), position[i]);
  }
  firstMinimumOfLanes(m, p, [](int l) { return l < 8 ? l : l + 8; }, 0, minima);
}

#endif
