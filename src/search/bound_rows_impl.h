// The row loop of the bound kernels, included by each kernel file so that
// every CPU level compiles its own copy around its own row kernel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <xmmintrin.h>

namespace {

// Setup(targets, below) holds what every row shares; boundRow bounds one row
// and returns its mask, as boundMask64 does.
template <typename Setup,
          uint64_t (*boundRow)(const Setup&, const uint16_t*, const intptr_t*, uint16_t*)>
inline int32_t boundRowsWith(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                             const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                             uint16_t* bounds, uint64_t* mask) {
  if (below == 0) return rows;
  const Setup setup(targets, below);
  // The rows ahead are asked for early: a row's sums are rarely in the first
  // cache level yet, and most rows end after a few operations. The bottom
  // quarters' row ahead covers the top quarters' one 8 rows later. (A
  // prefetch never faults: past the plane's end it is merely wasted.)
  constexpr int32_t kAhead = 8;
  const uintptr_t ahead = uintptr_t((kAhead * rowStride + offsets[2]) * intptr_t(sizeof(uint16_t)));
  // A copy the stores of the bounds cannot alias: the offsets stay in registers.
  const intptr_t o[4] = {offsets[0], offsets[1], offsets[2], offsets[3]};
  for (int32_t r = 0; r < rows; ++r, sums += rowStride) {
    const char* next = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(sums) + ahead);
    for (int b = 0; b < 144; b += 48) _mm_prefetch(next + b, _MM_HINT_T0);
    _mm_prefetch(next + 142, _MM_HINT_T0);  // the last sample of the quarters' 72 columns
    const uint64_t m = boundRow(setup, sums, o, bounds);
    if (m != 0) {
      *mask = m;
      return r;
    }
  }
  *mask = 0;
  return rows;
}

}  // namespace
