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

namespace {

// 16 wide, `rows` rows (even), two rows a step.
template <int rows>
inline int32_t sad16Rows(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  __m256i acc = _mm256_setzero_si256();
  for (int r = 0; r < rows; r += 2) {
    acc = _mm256_add_epi32(acc, _mm256_sad_epu8(loadRows(block, stride), loadRows(candidate, stride)));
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
  const __m256i least = _mm256_min_epi16(_mm256_min_epi16(part[0], part[1]),
                                         _mm256_min_epi16(part[2], part[3]));
  if (_mm256_movemask_epi8(_mm256_cmpgt_epi16(least, b.pairLimit)) == -1) return 0;
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 16 * h;
      const __m256i bound = _mm256_adds_epu16(
          part[j / 16], _mm256_adds_epu16(absDiff16(loadWords(s0 + j), b.t0),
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

// Sliding 4-sample SADs (mpsadbw): per 128-bit lane, lane i of the result is
// sum over j < 4 of |a[i + j + 4 * aHigh] - b[j + 4 * bGroup]|; the same
// selection in both lanes.
template <int aHigh, int bGroup>
inline __m256i slide(__m256i a, __m256i b) {
  constexpr int select = aHigh << 2 | bGroup;
  return _mm256_mpsadbw_epu8(a, b, select | select << 3);
}

// Keeps, per lane, the first minimum: a lane takes the new SAD and position
// only when strictly smaller (SADs are at most 65280, unsigned).
inline void keepFirstMinimum(__m256i& minimum, __m256i& position, __m256i sads, __m256i here) {
  const __m256i m = _mm256_min_epu16(minimum, sads);
  position = _mm256_blendv_epi8(here, position, _mm256_cmpeq_epi16(m, minimum));
  minimum = m;
}

// The quarter sums of 32 candidates dx0 .. dx0+31 of one (kind, dy): rows
// [r0, r0+8) of the block against the reference rows from `p` (the candidate
// row of dx0). A 32-byte load feeds its two lanes with samples 16 apart, so
// out[0] and out[1] (left and right quarter) hold the candidates dx0+0..7 in
// lanes 0-7 and dx0+16..23 in lanes 8-15; out[2] and out[3] the same 8 later.
inline void quarterRows(const __m256i* cur, const uint8_t* p, intptr_t stride, __m256i out[4]) {
  __m256i l0 = _mm256_setzero_si256(), r0 = l0, l1 = l0, r1 = l0;
#pragma GCC unroll 2
  for (int r = 0; r < 8; ++r, p += stride) {
    const __m256i c = cur[r];
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    l0 = _mm256_add_epi16(l0, _mm256_add_epi16(slide<0, 0>(a, c), slide<1, 1>(a, c)));
    r0 = _mm256_add_epi16(r0, _mm256_add_epi16(slide<0, 2>(b, c), slide<1, 3>(b, c)));
    l1 = _mm256_add_epi16(l1, _mm256_add_epi16(slide<0, 0>(b, c), slide<1, 1>(b, c)));
    r1 = _mm256_add_epi16(r1, _mm256_add_epi16(slide<0, 2>(d, c), slide<1, 3>(d, c)));
  }
  out[0] = l0;
  out[1] = r0;
  out[2] = l1;
  out[3] = r1;
}

}  // namespace

void denseScan_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  const intptr_t s = stride;
  __m256i cur[16];
  for (int r = 0; r < 16; ++r) cur[r] = _mm256_broadcastsi128_si256(load(block + r * s));
  __m256i minimum[5], position[5];
  for (int i = 0; i < 5; ++i) {
    minimum[i] = _mm256_set1_epi16(-1);
    position[i] = _mm256_setzero_si256();
  }
  for (int kind = 0; kind < 4; ++kind) {
    for (int dy = -32; dy < 32; ++dy) {
      const uint8_t* row = refs[kind] + dy * s - 32;
      for (int half = 0; half < 2; ++half) {
        __m256i top[4], bottom[4];
        quarterRows(cur, row + 32 * half, s, top);
        quarterRows(cur + 8, row + 32 * half + 8 * s, s, bottom);
        for (int g = 0; g < 2; ++g) {
          const __m256i here =
              _mm256_set1_epi16(short(kind * 4096 + (dy + 32) * 64 + 32 * half + 8 * g));
          const __m256i q[4] = {top[2 * g], top[2 * g + 1], bottom[2 * g], bottom[2 * g + 1]};
          const __m256i whole =
              _mm256_add_epi16(_mm256_add_epi16(q[0], q[1]), _mm256_add_epi16(q[2], q[3]));
          keepFirstMinimum(minimum[0], position[0], whole, here);
          for (int k = 0; k < 4; ++k) keepFirstMinimum(minimum[1 + k], position[1 + k], q[k], here);
        }
      }
    }
  }
  // Lane l holds the candidates at l (lanes 0-7) or l + 8 (lanes 8-15) after
  // its position; each lane saw its candidates in scan order. Among the lanes
  // the smallest SAD wins, and among equal SADs the earliest position.
  for (int i = 0; i < 5; ++i) {
    alignas(32) uint16_t m[16], p[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), minimum[i]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p), position[i]);
    int32_t best = 2147483647, at = 0;
    for (int l = 0; l < 16; ++l) {
      const int32_t pos = int32_t(p[l]) + (l < 8 ? l : l + 8);
      if (int32_t(m[l]) < best || (int32_t(m[l]) == best && pos < at)) {
        best = m[l];
        at = pos;
      }
    }
    minima.error[i] = best;
    minima.position[i] = at;
  }
}

#endif
