// The row loop of the bound kernels, included by each kernel file so that
// every CPU level compiles its own copy around its own row kernel.
#pragma once

#include <cstddef>
#include <cstdint>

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
  for (int32_t r = 0; r < rows; ++r, sums += rowStride) {
    *mask = boundRow(setup, sums, offsets, bounds);
    if (*mask != 0) return r;
  }
  return rows;
}

}  // namespace
