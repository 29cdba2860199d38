// The AVX2 forms of the exact 4:2:0 route's rows. The chroma row: sixteen
// outputs a step, each tap's samples gathered from the output's window. The
// YUV to RGB row: sixteen pixels a step, the vertical chroma taps two at a time
// as 16-bit products summed to 32 bits, the RGB step in 32-bit lanes with the
// C form's wrapping and clipping.
#include <immintrin.h>

#include <algorithm>

#include "exact_yuv420.h"

void yuv420ChromaRowAvx2(const Yuv420ChromaArgs& a) {
  const int n = a.taps->count;
  const int32_t* pos = a.taps->pos.data();
  const int32_t* byTap = a.taps->byTap.data();
  const size_t outputs = a.taps->pos.size();
  const __m256i most = _mm256_set1_epi32(32767);
  Yuv420ChromaArgs part = a;
  // Up to the first block of 8 in the plain form.
  int i = std::min(a.width, (a.from + 7) / 8 * 8);
  part.width = i;
  yuv420ChromaRowC(part);
  for (; i + 8 <= a.width; i += 8) {
    const __m256i start = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pos + i));
    const int base = a.taps->blockBase[size_t(i / 8)];
    __m256i su = _mm256_setzero_si256(), sv = su;
    // Samples below 256 and taps in the low 16 bits: the pair products are
    // the taps' products alone.
    if (base >= 0) {
      // All eight windows within eight inputs: each tap's samples by a permute.
      const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.u + base));
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.v + base));
      const __m256i at = _mm256_sub_epi32(start, _mm256_set1_epi32(base));
      for (int t = 0; t < n; ++t) {
        const __m256i index = _mm256_add_epi32(at, _mm256_set1_epi32(t));
        const __m256i c =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byTap + size_t(t) * outputs + i));
        su = _mm256_add_epi32(su, _mm256_madd_epi16(_mm256_permutevar8x32_epi32(u, index), c));
        sv = _mm256_add_epi32(sv, _mm256_madd_epi16(_mm256_permutevar8x32_epi32(v, index), c));
      }
    } else {
      for (int t = 0; t < n; ++t) {
        const __m256i index = _mm256_add_epi32(start, _mm256_set1_epi32(t));
        const __m256i c =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(byTap + size_t(t) * outputs + i));
        su = _mm256_add_epi32(su, _mm256_madd_epi16(_mm256_i32gather_epi32(a.u, index, 4), c));
        sv = _mm256_add_epi32(sv, _mm256_madd_epi16(_mm256_i32gather_epi32(a.v, index, 4), c));
      }
    }
    su = _mm256_min_epi32(_mm256_srai_epi32(su, 7), most);
    sv = _mm256_min_epi32(_mm256_srai_epi32(sv, 7), most);
    // The pack takes the lanes apart; the permute puts the eight in order.
    const __m256i uv = _mm256_permute4x64_epi64(_mm256_packs_epi32(su, sv), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.uOut + i), _mm256_castsi256_si128(uv));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.vOut + i), _mm256_extracti128_si256(uv, 1));
  }
  part.from = i;
  part.width = a.width;
  yuv420ChromaRowC(part);
}

void yuv420RgbRowAvx2(const Yuv420RowArgs& a) {
  const Yuv420Coefficients& k = *a.k;
  const __m256i chromaBias = _mm256_set1_epi32((1 << 9) - (128 << 19));
  const __m256i yOffset = _mm256_set1_epi32(k.yOffset), yCoeff = _mm256_set1_epi32(k.yCoeff);
  const __m256i yRound = _mm256_set1_epi32(1 << 21);
  const __m256i v2r = _mm256_set1_epi32(k.v2r), v2g = _mm256_set1_epi32(k.v2g);
  const __m256i u2g = _mm256_set1_epi32(k.u2g), u2b = _mm256_set1_epi32(k.u2b);
  const __m256i zero = _mm256_setzero_si256(), most = _mm256_set1_epi32((1 << 30) - 1);
  const __m256i alpha = _mm256_set1_epi32(int32_t(Yuv420Pad));
  // The taps in pairs, a last odd one with a zero partner on the same row.
  __m256i pair[4];
  const int pairs = (a.taps + 1) / 2;
  for (int p = 0; p < pairs; ++p) {
    const int t = 2 * p;
    const int16_t c1 = t + 1 < a.taps ? a.vcoefs[t + 1] : 0;
    pair[p] =
        _mm256_set1_epi32(int32_t(uint16_t(a.vcoefs[t])) | int32_t(uint32_t(uint16_t(c1)) << 16));
  }
  auto clip = [&](__m256i x) {
    return _mm256_srai_epi32(_mm256_min_epi32(_mm256_max_epi32(x, zero), most), 22);
  };
  int i = 0;
  for (; i + 16 <= a.width; i += 16) {
    // Sums of pixels 0-3 and 8-11 in `lo`, 4-7 and 12-15 in `hi` (the lanes'
    // order of the unpacks, which the packs below undo).
    __m256i ulo = chromaBias, uhi = chromaBias, vlo = chromaBias, vhi = chromaBias;
    for (int p = 0; p < pairs; ++p) {
      const int t = 2 * p, t1 = t + 1 < a.taps ? t + 1 : t;
      const __m256i u0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.uRows[t] + i));
      const __m256i u1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.uRows[t1] + i));
      const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.vRows[t] + i));
      const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.vRows[t1] + i));
      ulo = _mm256_add_epi32(ulo, _mm256_madd_epi16(_mm256_unpacklo_epi16(u0, u1), pair[p]));
      uhi = _mm256_add_epi32(uhi, _mm256_madd_epi16(_mm256_unpackhi_epi16(u0, u1), pair[p]));
      vlo = _mm256_add_epi32(vlo, _mm256_madd_epi16(_mm256_unpacklo_epi16(v0, v1), pair[p]));
      vhi = _mm256_add_epi32(vhi, _mm256_madd_epi16(_mm256_unpackhi_epi16(v0, v1), pair[p]));
    }
    const __m256i luma =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.luma + i)));
    __m256i out[2][3];
    for (int half = 0; half < 2; ++half) {
      const __m256i u = _mm256_srai_epi32(half ? uhi : ulo, 10);
      const __m256i v = _mm256_srai_epi32(half ? vhi : vlo, 10);
      const __m256i l =
          half ? _mm256_unpackhi_epi16(luma, zero) : _mm256_unpacklo_epi16(luma, zero);
      const __m256i y = _mm256_add_epi32(
          _mm256_mullo_epi32(_mm256_sub_epi32(_mm256_slli_epi32(l, 9), yOffset), yCoeff), yRound);
      out[half][0] = clip(_mm256_add_epi32(y, _mm256_mullo_epi32(u, u2b)));
      out[half][1] = clip(_mm256_add_epi32(_mm256_add_epi32(y, _mm256_mullo_epi32(v, v2g)),
                                           _mm256_mullo_epi32(u, u2g)));
      out[half][2] = clip(_mm256_add_epi32(y, _mm256_mullo_epi32(v, v2r)));
    }
    // 16-bit B | G << 8 and R, in pixel order within each lane; then pixels.
    const __m256i b = _mm256_packs_epi32(out[0][0], out[1][0]);
    const __m256i g = _mm256_packs_epi32(out[0][1], out[1][1]);
    const __m256i r = _mm256_packs_epi32(out[0][2], out[1][2]);
    const __m256i bg = _mm256_or_si256(b, _mm256_slli_epi16(g, 8));
    const __m256i lo = _mm256_or_si256(_mm256_unpacklo_epi16(bg, r), alpha);
    const __m256i hi = _mm256_or_si256(_mm256_unpackhi_epi16(bg, r), alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.out + i),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.out + i + 8),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  if (i < a.width) {
    Yuv420RowArgs rest = a;
    const int16_t* uRows[8];
    const int16_t* vRows[8];
    for (int t = 0; t < a.taps; ++t) {
      uRows[t] = a.uRows[t] + i;
      vRows[t] = a.vRows[t] + i;
    }
    rest.uRows = uRows;
    rest.vRows = vRows;
    rest.luma = a.luma + i;
    rest.out = a.out + i;
    rest.width = a.width - i;
    yuv420RgbRowC(rest);
  }
}
