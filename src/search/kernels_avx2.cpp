// AVX2 forms of the search kernels. This file alone is compiled for AVX2; the
// dispatch table calls it only on a CPU that has it.
#include "search/search_kernels.h"

#if defined(TORVANE_AVX2_KERNELS)
#if !defined(__AVX2__)
#error "kernels_avx2.cpp must be compiled with AVX2 enabled"
#endif
#include <immintrin.h>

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

uint64_t boundMask64_avx2(const uint16_t* sums, const intptr_t offsets[4],
                          const uint16_t targets[4], uint32_t below, uint16_t* bounds) {
  const __m256i t0 = _mm256_set1_epi16(short(targets[0])), t1 = _mm256_set1_epi16(short(targets[1]));
  const __m256i t2 = _mm256_set1_epi16(short(targets[2])), t3 = _mm256_set1_epi16(short(targets[3]));
  const uint32_t lastInside = below > 65536u ? 65535u : below - 1;
  const __m256i limit = _mm256_set1_epi16(short(uint16_t(lastInside)));
  const __m256i zero = _mm256_setzero_si256();
  const uint16_t* s0 = sums + offsets[0];
  const uint16_t* s1 = sums + offsets[1];
  const uint16_t* s2 = sums + offsets[2];
  const uint16_t* s3 = sums + offsets[3];
  uint64_t mask = 0;
  for (int i = 0; i < 64; i += 32) {
    __m256i pass[2];
    for (int h = 0; h < 2; ++h) {
      const int j = i + 16 * h;
      __m256i b = _mm256_adds_epu16(absDiff16(loadWords(s0 + j), t0), absDiff16(loadWords(s1 + j), t1));
      b = _mm256_adds_epu16(b, _mm256_adds_epu16(absDiff16(loadWords(s2 + j), t2),
                                                 absDiff16(loadWords(s3 + j), t3)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(bounds + j), b);
      pass[h] = _mm256_cmpeq_epi16(_mm256_subs_epu16(b, limit), zero);
    }
    // packs works per 128-bit lane; the permute restores candidate order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(pass[0], pass[1]), 0xD8);
    mask |= uint64_t(uint32_t(_mm256_movemask_epi8(packed))) << i;
  }
  if (below == 0) mask = 0;
  return mask;
}

void boxSums_avx2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

#endif
