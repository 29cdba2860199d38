/*
 * Scalar kernels for block matching: sums of absolute differences (SADs), lower bounds on them,
 * box sums and an exhaustive scan of four reference planes. The three SAD sizes share one loop,
 * the row search repeats the 64-candidate mask until a row passes, and the scan builds each 16x16
 * SAD from four 8x8 ones. Nothing is kept between calls: results go to the caller's buffers, and
 * initSearchKernelsC places the functions in the dispatch table.
 */
#include "search/sad_kernels.h"

#include "search/cpu_dispatch.h"

namespace {

// The largest total, 16 x 16 x 255 = 65280, needs more than a signed 16-bit sum.
inline int32_t sadRows(const uint8_t* a, const uint8_t* b, int32_t stride, int width, int rows) {
  int32_t sum = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) {
      const int d = int(a[c]) - int(b[c]);
      sum += d < 0 ? -d : d;
    }
    a += stride;
    b += stride;
  }
  return sum;
}

}  // namespace

int32_t sad16x16_c(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sadRows(block, candidate, stride, 16, 16);
}

int32_t sad8x8_c(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sadRows(block, candidate, stride, 8, 8);
}

int32_t sad16x8_c(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sadRows(block, candidate, stride, 16, 8);
}

void initSearchKernelsC(SearchKernels& t) {
  t.sad16x16 = sad16x16_c;
  t.sad8x8 = sad8x8_c;
  t.sad16x8 = sad16x8_c;
  t.boundMask64 = boundMask64_c;
  t.boundRows = boundRows_c;
  t.boxSums = boxSums_c;
  t.denseScan = denseScan_c;
  t.denseScanTies = denseScanTies_c;
}

// Lower bounds and box sums: the plain forms.

#include "search/box_sums_impl.h"
#include "search/search_kernels.h"

uint64_t boundMask64_c(const uint16_t* sums, const intptr_t offsets[4], const uint16_t targets[4],
                       uint32_t below, uint16_t* bounds) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) {
    uint32_t b = 0;
    for (int q = 0; q < 4; ++q) {
      // Widened to int so the difference can go negative: target 100 and sum 130 give -30, which
      // adds 30.
      const int d = int(targets[q]) - int(sums[offsets[q] + i]);
      b += uint32_t(d < 0 ? -d : d);
    }
    // Written for failing candidates too. Four terms of at most 16320 reach 65280, so the cast
    // loses nothing.
    bounds[i] = uint16_t(b);
    if (b < below) mask |= uint64_t(1) << i;
  }
  return mask;
}

int32_t boundRows_c(const uint16_t* sums, intptr_t rowStride, int32_t rows,
                    const intptr_t offsets[4], const uint16_t targets[4], uint32_t below,
                    uint16_t* bounds, uint64_t* mask) {
  // Each row overwrites the same 64 bounds, so on return they belong to the row returned. With
  // rows at 0 the loop is skipped and *mask stays unwritten.
  for (int32_t r = 0; r < rows; ++r) {
    *mask = boundMask64_c(sums + r * rowStride, offsets, targets, below, bounds);
    if (*mask != 0) return r;
  }
  return rows;
}

void boxSumsReference(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
                      uint16_t* sum4, uint16_t* sum8) {
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = 0; x < rowLength; ++x) {
      for (int n = 4; n <= 8; n += 4) {
        // Skips boxes that would cross the right or bottom edge: with rowLength 16, the last x is
        // 12 for 4x4 and 8 for 8x8.
        if (y > rows - n || x > rowLength - n || (n == 4 && sum4 == nullptr)) continue;
        uint32_t s = 0;
        for (int r = 0; r < n; ++r)
          for (int c = 0; c < n; ++c) s += plane[ptrdiff_t(y + r) * rowLength + x + c];
        (n == 4 ? sum4 : sum8)[ptrdiff_t(y) * rowLength + x] = uint16_t(s);
      }
    }
  }
}

void boxSums_c(const uint8_t* plane, int32_t rowLength, int32_t rows, int32_t y0, int32_t y1,
               uint16_t* sum4, uint16_t* sum8) {
  boxSumsRunning(plane, rowLength, rows, y0, y1, sum4, sum8);
}

namespace {

// With kTies false, minima.tied is never written.
template <bool kTies>
void denseScanPlain(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                    DenseMinima& minima) {
  const intptr_t s = stride;
  const intptr_t quarter[4] = {0, 8, 8 * s, 8 * s + 8};
  for (int i = 0; i < 5; ++i) {
    minima.error[i] = 2147483647;
    minima.position[i] = 0;
    if (kTies) minima.tied[i] = false;
  }
  // Runs on across planes, so it must advance once per candidate: plane 1, dy -32, dx -31 is 4097.
  int32_t position = 0;
  for (int kind = 0; kind < 4; ++kind) {
    for (int dy = -32; dy < 32; ++dy) {
      for (int dx = -32; dx < 32; ++dx, ++position) {
        const uint8_t* candidate = refs[kind] + dy * s + dx;
        int32_t sads[5] = {0, 0, 0, 0, 0};
        for (int q = 0; q < 4; ++q) {
          sads[1 + q] = sad8x8_c(block + quarter[q], candidate + quarter[q], stride);
          // The quarters tile the block without overlap, so their SADs add up to its exact SAD.
          sads[0] += sads[1 + q];
        }
        for (int i = 0; i < 5; ++i) {
          // Strictly smaller, so the earliest candidate keeps the position. A new minimum clears
          // the tie: SADs 9, 7, 7, 5 leave tied true after the third and false after the fourth.
          if (sads[i] < minima.error[i]) {
            minima.error[i] = sads[i];
            minima.position[i] = position;
            if (kTies) minima.tied[i] = false;
          } else if (kTies && sads[i] == minima.error[i]) {
            minima.tied[i] = true;
          }
        }
      }
    }
  }
}

}  // namespace

void denseScan_c(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                 DenseMinima& minima) {
  denseScanPlain<false>(block, refs, stride, minima);
}

void denseScanTies_c(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                     DenseMinima& minima) {
  denseScanPlain<true>(block, refs, stride, minima);
}
