// AVX2 forms of the search kernels. This file alone is compiled for AVX2; the
// dispatch table calls it only on a CPU that has it.
#include "search/search_kernels.h"

#include "search/cpu_dispatch.h"

#if defined(TORVANE_AVX2_KERNELS)
#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled with AVX2 enabled"
#endif
#include <immintrin.h>

#include "search/bound_rows_impl.h"
#include "search/box_sums_impl.h"
#include "search/dense_scan_impl.h"

namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m256i loadRows(const uint8_t* p, int32_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p + stride), 1);
}
inline __m256i loadWords(const uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Box sums are at most 16320, so the difference fits a signed 16-bit lane.
inline __m256i absDiff16(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }

}  // namespace

namespace {

// 16 wide, `rows` rows (even), two rows a step.
template <int rows>
inline int32_t sad16Rows(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < rows; r += 2) {
    acc = _mm256_add_epi32(acc,
                           _mm256_sad_epu8(loadRows(block, stride), loadRows(candidate, stride)));
    block += 2 * stride;
    candidate += 2 * stride;
  }
  const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

}  // namespace

int32_t sad16x16_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sad16Rows<16>(block, candidate, stride);
}

int32_t sad16x8_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sad16Rows<8>(block, candidate, stride);
}

namespace {

// What the bounds of every row of one scan share: the targets and the limit.
// Two terms are at most 32640: their sums compare as signed words against a
// limit capped at 32767 (then every lane passes).
struct BoundSetup {
  __m256i t0, t1, t2, t3, limit, pairLimit;
  BoundSetup(const uint16_t targets[4], uint32_t below) {
    t0 = _mm256_set1_epi16(short(targets[0]));
    t1 = _mm256_set1_epi16(short(targets[1]));
    t2 = _mm256_set1_epi16(short(targets[2]));
    t3 = _mm256_set1_epi16(short(targets[3]));
    const uint32_t lastInside = below > 65536u ? 65535u : below - 1;  // below >= 1 here
    limit = _mm256_set1_epi16(short(uint16_t(lastInside)));
    pairLimit = _mm256_set1_epi16(short(lastInside < 32767u ? lastInside : 32767u));
  }
};

inline uint64_t boundRow(const BoundSetup& b, const uint16_t* sums, const intptr_t offsets[4],
                         uint16_t* bounds) {
  const __m256i zero = _mm256_setzero_si256();
  const uint16_t* s0 = sums + offsets[0];
  const uint16_t* s1 = sums + offsets[1];
  const uint16_t* s2 = sums + offsets[2];
  const uint16_t* s3 = sums + offsets[3];
  // Two terms alone are a bound too: most rows end here. The top-right and
  // bottom-left quarters, which vary more independently than two neighbours
  // in a row, end more rows.
  __m256i part[4];
  for (int h = 0; h < 4; ++h)
    part[h] = _mm256_add_epi16(absDiff16(loadWords(s1 + 16 * h), b.t1),
                               absDiff16(loadWords(s2 + 16 * h), b.t2));
  const __m256i least =
      _mm256_min_epi16(_mm256_min_epi16(part[0], part[1]), _mm256_min_epi16(part[2], part[3]));
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(least, b.pairLimit)) == -1) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 16 * h;
      const __m256i bound =
          _mm256_adds_epu16(part[j / 16], _mm256_adds_epu16(absDiff16(loadWords(s0 + j), b.t0),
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
  return boundRowsWith<BoundSetup, boundRow>(sums, rowStride, rows, offsets, targets, below, bounds,
                                             mask);
}

void boxSums_avx2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

namespace {

// The dense scan's operations at this level (dense_scan_impl.h).
struct DenseOps {
  using V = __m256i;
  // Groups of four candidate pairs (x, x + 16): x0 = -32, -28, .., -20, then 0, 4, .., 12;
  // lanes 0-7 hold x0..x0+7, lanes 8-15 x0+16..x0+23.
  static constexpr int groups = 8;
  static int groupColumn(int g) { return g < 4 ? -32 + 4 * g : 4 * (g - 4); }
  static int candidateOffset(int l) { return l < 8 ? l : l + 8; }
  static V blockRow(const uint8_t* p) { return _mm256_broadcastsi128_si256(::load(p)); }
  static V zero() { return _mm256_setzero_si256(); }
  static V load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
  static V sad(V a, V b) { return _mm256_sad_epu8(a, b); }
  static V add16(V a, V b) { return _mm256_add_epi16(a, b); }
  static V shiftWord(V a) { return _mm256_slli_epi64(a, 16); }
  static V unpackLow(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
  static V unpackHigh(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
  static V set1(short v) { return _mm256_set1_epi16(v); }
  static void store(uint16_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
  static void keepInRegister(V& v) { __asm__("" : "+x"(v)); }
  // A lane takes the new SAD and position only when strictly smaller (SADs
  // are at most 65280, unsigned).
  static void keepFirstMinimum(V& minimum, V& position, V sads, V here) {
    const V m = _mm256_min_epu16(minimum, sads);
    position = _mm256_blendv_epi8(here, position, _mm256_cmpeq_epi16(m, minimum));
    minimum = m;
  }
  // The same; `tied` all ones in a lane whose minimum another of its SADs has.
  static void keepFirstMinimumAndTies(V& minimum, V& position, V& tied, V sads, V here) {
    const V equal = _mm256_cmpeq_epi16(sads, minimum);
    const V m = _mm256_min_epu16(minimum, sads);
    const V kept = _mm256_cmpeq_epi16(m, minimum);
    position = _mm256_blendv_epi8(here, position, kept);
    tied = _mm256_or_si256(_mm256_and_si256(kept, tied), equal);
    minimum = m;
  }
  static constexpr short largest = -1;  // 65535
  static constexpr short wholeBias = 0;
};

}  // namespace

void denseScan_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  denseScanWith<DenseOps, false>(block, refs, stride, minima);
}

void denseScanTies_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                        DenseMinima& minima) {
  denseScanWith<DenseOps, true>(block, refs, stride, minima);
}

// sad8x8 stays SSE2's: an 8x8 block is one 128-bit register a row pair
// either way, and AVX2 has nothing to add.
void initSearchKernelsAvx2(SearchKernels& t) {
  t.sad16x16 = sad16x16_avx2;
  t.sad16x8 = sad16x8_avx2;
  t.boundMask64 = boundMask64_avx2;
  t.boundRows = boundRows_avx2;
  t.boxSums = boxSums_avx2;
  t.denseScan = denseScan_avx2;
  t.denseScanTies = denseScanTies_avx2;
}

#endif
