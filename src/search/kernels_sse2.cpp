// SSE2 forms of the search kernels: the floor of every x86 build, 32-bit included.
#include "search/search_kernels.h"

#include "search/cpu_dispatch.h"

#if defined(TORVANE_SSE2_KERNELS)
#include <emmintrin.h>

#include "search/bound_rows_impl.h"
#include "search/box_sums_impl.h"
#include "search/dense_scan_impl.h"

namespace {

inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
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

namespace {

// 16 wide, `rows` rows.
template <int rows>
inline int32_t sad16Rows(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m128i acc = _mm_setzero_si128();
  for (int r = 0; r < rows; ++r) {
    acc = _mm_add_epi32(acc, _mm_sad_epu8(load(block), load(candidate)));
    block += stride;
    candidate += stride;
  }
  return total(acc);
}

}  // namespace

int32_t sad16x16_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sad16Rows<16>(block, candidate, stride);
}

int32_t sad16x8_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sad16Rows<8>(block, candidate, stride);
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
// Two terms are at most 32640: their sums compare as signed words against a
// limit capped at 32767 (then every lane passes).
struct BoundSetup {
  __m128i t0, t1, t2, t3, limit, pairLimit;
  BoundSetup(const uint16_t targets[4], uint32_t below) {
    t0 = _mm_set1_epi16(short(targets[0]));
    t1 = _mm_set1_epi16(short(targets[1]));
    t2 = _mm_set1_epi16(short(targets[2]));
    t3 = _mm_set1_epi16(short(targets[3]));
    const uint32_t lastInside = below > 65536u ? 65535u : below - 1;  // bound <= lastInside passes
    limit = _mm_set1_epi16(short(uint16_t(lastInside)));
    pairLimit = _mm_set1_epi16(short(lastInside < 32767u ? lastInside : 32767u));
  }
};

inline uint64_t boundRow(const BoundSetup& b, const uint16_t* sums, const intptr_t offsets[4],
                         uint16_t* bounds) {
  const __m128i zero = _mm_setzero_si128();
  const uint16_t* s0 = sums + offsets[0];
  const uint16_t* s1 = sums + offsets[1];
  const uint16_t* s2 = sums + offsets[2];
  const uint16_t* s3 = sums + offsets[3];
  // Two terms alone are a bound too: most rows end here. The top-right and
  // bottom-left quarters, which vary more independently than two neighbours
  // in a row, end more rows.
  __m128i part[8];
  for (int h = 0; h < 8; ++h)
    part[h] = _mm_add_epi16(absDiff16(loadWords(s1 + 8 * h), b.t1),
                            absDiff16(loadWords(s2 + 8 * h), b.t2));
  __m128i least = part[0];
  for (int h = 1; h < 8; ++h) least = _mm_min_epi16(least, part[h]);
  if (_mm_movemask_epi8(_mm_cmpgt_epi16(least, b.pairLimit)) == 0xFFFF) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 16) {
    __m128i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 8 * h;
      const __m128i bound = _mm_adds_epu16(
          part[j / 8],
          _mm_adds_epu16(absDiff16(loadWords(s0 + j), b.t0), absDiff16(loadWords(s3 + j), b.t3)));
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
  return boundRowsWith<BoundSetup, boundRow>(sums, rowStride, rows, offsets, targets, below, bounds,
                                             mask);
}

void boxSums_sse2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

namespace {

// The dense scan's operations at this level (dense_scan_impl.h).
struct DenseOps {
  using V = __m128i;
  // Groups of four candidates: x0 = -32 + 4g; lane l holds x0 + l.
  static constexpr int groups = 16;
  static int groupColumn(int g) { return -32 + 4 * g; }
  static int candidateOffset(int l) { return l; }
  static V blockRow(const uint8_t* p) { return ::load(p); }
  static V zero() { return _mm_setzero_si128(); }
  static V load(const uint8_t* p) { return ::load(p); }
  static V sad(V a, V b) { return _mm_sad_epu8(a, b); }
  static V add16(V a, V b) { return _mm_add_epi16(a, b); }
  static V shiftWord(V a) { return _mm_slli_epi64(a, 16); }
  static V unpackLow(V a, V b) { return _mm_unpacklo_epi64(a, b); }
  static V unpackHigh(V a, V b) { return _mm_unpackhi_epi64(a, b); }
  static V set1(short v) { return _mm_set1_epi16(v); }
  static void store(uint16_t* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }
  static void keepInRegister(V& v) { __asm__("" : "+x"(v)); }
  // A lane takes the new SAD and position only when strictly smaller, compared
  // as signed 16-bit numbers.
  static void keepFirstMinimum(V& minimum, V& position, V sads, V here) {
    const V m = _mm_min_epi16(minimum, sads);
    const V kept = _mm_cmpeq_epi16(m, minimum);
    position = _mm_or_si128(_mm_and_si128(kept, position), _mm_andnot_si128(kept, here));
    minimum = m;
  }
  // The same; `tied` all ones in a lane whose minimum another of its SADs has.
  static void keepFirstMinimumAndTies(V& minimum, V& position, V& tied, V sads, V here) {
    const V equal = _mm_cmpeq_epi16(sads, minimum);
    const V m = _mm_min_epi16(minimum, sads);
    const V kept = _mm_cmpeq_epi16(m, minimum);
    position = _mm_or_si128(_mm_and_si128(kept, position), _mm_andnot_si128(kept, here));
    tied = _mm_or_si128(_mm_and_si128(kept, tied), equal);
    minimum = m;
  }
  // The block's SAD reaches 65280: kept less 32768, signed comparisons order
  // it. A quarter's is at most 16320.
  static constexpr short largest = 32767;
  static constexpr short wholeBias = -32768;
};

}  // namespace

void denseScan_sse2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  denseScanWith<DenseOps, false>(block, refs, stride, minima);
}

void denseScanTies_sse2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                        DenseMinima& minima) {
  denseScanWith<DenseOps, true>(block, refs, stride, minima);
}

void initSearchKernelsSse2(SearchKernels& t) {
  t.sad16x16 = sad16x16_sse2;
  t.sad8x8 = sad8x8_sse2;
  t.sad16x8 = sad16x8_sse2;
  t.boundMask64 = boundMask64_sse2;
  t.boundRows = boundRows_sse2;
  t.boxSums = boxSums_sse2;
  t.denseScan = denseScan_sse2;
  t.denseScanTies = denseScanTies_sse2;
}

#endif
