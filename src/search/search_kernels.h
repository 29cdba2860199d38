// Kernel forms behind the dispatch table (cpu_dispatch.h), one set per CPU
// level, and the plain references they are proven against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/sad_kernels.h"

// Lower bounds of 64 consecutive candidates from precomputed box sums.
// For i = 0..63: bounds[i] = sum over q = 0..3 of |targets[q] - sums[offsets[q] + i]|;
// bit i of the result is set when bounds[i] < below.
// Only the bounds of set bits need be written.
// Every box sum is at most 16320, so each bound fits 16 bits.
using BoundMaskFn = uint64_t (*)(const uint16_t* sums, const intptr_t offsets[4],
                                 const uint16_t targets[4], uint32_t below, uint16_t* bounds);

// The same for `rows` rows of 64 candidates, row r's sums at sums + r * rowStride:
// the first row whose mask is not zero, with its mask and bounds; `rows` (and
// *mask, bounds unspecified) when every row's mask is zero.
using BoundRowsFn = int32_t (*)(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                                const intptr_t offsets[4], const uint16_t targets[4],
                                uint32_t below, uint16_t* bounds, uint64_t* mask);

// Box sums of a padded 8-bit plane (rowLength samples a row, `rows` rows), for the
// rows y in [y0, y1): sum4[y*rowLength + x] = sum of the 4x4 samples whose top-left
// is (x, y), for x <= rowLength-4 and y <= rows-4; sum8 the same for 8x8 boxes,
// x <= rowLength-8 and y <= rows-8. Other entries are left as they are. With
// sum4 null only the 8x8 sums are stored.
using BoxSumsFn = void (*)(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0,
                           int32_t y1, uint16_t* sum4, uint16_t* sum8);

// Every candidate of one 16x16 block scored at once. For the 4 x 64 x 64
// candidates in scan order (plane, then dy, then dx, each -32..31) it keeps the
// first minimum of the block's SAD and of each quarter's 8x8 SAD; a quarter's
// SAD at an offset is the sub-block scan's SAD at that offset, so results 1..4
// are the four sub-block scans. `refs[k]` points at the block's own position in
// reference plane k; reads stay within 32 rows/columns before and 47 after it.
struct DenseMinima {
  int32_t error[5];     // [0] the block, [1 + q] quarter q (0 TL, 1 TR, 2 BL, 3 BR)
  int32_t position[5];  // kind * 4096 + (dy + 32) * 64 + (dx + 32)
  // Filled by the scan that looks for ties only: whether another candidate
  // has the same smallest SAD.
  bool tied[5];
};
using DenseScanFn = void (*)(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                             DenseMinima& minima);

// Plain references.
void denseScan_c(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                 DenseMinima& minima);
// The same, and whether each minimum is shared (DenseMinima::tied).
void denseScanTies_c(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                     DenseMinima& minima);
uint64_t boundMask64_c(const uint16_t* sums, const intptr_t offsets[4], const uint16_t targets[4],
                       uint32_t below, uint16_t* bounds);
int32_t boundRows_c(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                    const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                    uint16_t* bounds, uint64_t* mask);
void boxSumsReference(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                      uint16_t* sum4, uint16_t* sum8);
// Running sums in scalar code: the C level's form.
void boxSums_c(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
               uint16_t* sum4, uint16_t* sum8);

#if defined(__SSE2__) || defined(_M_X64)
#define TORVANE_SSE2_KERNELS 1
int32_t sad16x16_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride);
int32_t sad8x8_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride);
int32_t sad16x8_sse2(const uint8_t* block, const uint8_t* candidate, int32_t stride);
uint64_t boundMask64_sse2(const uint16_t* sums, const intptr_t offsets[4],
                          const uint16_t targets[4], uint32_t below, uint16_t* bounds);
int32_t boundRows_sse2(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                       const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                       uint16_t* bounds, uint64_t* mask);
void boxSums_sse2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8);
void denseScan_sse2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima);
void denseScanTies_sse2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                        DenseMinima& minima);
#endif

#if defined(TORVANE_AVX2_KERNELS)
int32_t sad16x16_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride);
int32_t sad16x8_avx2(const uint8_t* block, const uint8_t* candidate, int32_t stride);
uint64_t boundMask64_avx2(const uint16_t* sums, const intptr_t offsets[4],
                          const uint16_t targets[4], uint32_t below, uint16_t* bounds);
int32_t boundRows_avx2(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                       const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                       uint16_t* bounds, uint64_t* mask);
void boxSums_avx2(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                  uint16_t* sum4, uint16_t* sum8);
void denseScan_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima);
void denseScanTies_avx2(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                        DenseMinima& minima);
#endif
