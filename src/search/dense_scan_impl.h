// The dense scan, included by each kernel file so that each CPU level compiles
// its own copy around its own vector operations.
//
// psadbw of a block row against a reference row at x gives the left and right
// 8-sample halves of candidate x's row as two qwords; with the block row in
// both 128-bit lanes, a 32-byte load at x also gives candidate x + 16's in the
// high lane. A reference row loaded once serves every block row it meets within
// a band of kDenseBand consecutive dy, so most of the work is psadbw and its
// add. Quarter sums are at most 16320, so the sums of four neighbouring x share
// a qword, and the first minima are kept in 16-bit lanes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/search_kernels.h"

namespace {

constexpr int kDenseBand = 4;

// Ops (one per CPU level) supplies, for its vector type V of `lanes` 16-bit lanes:
//   groups, groupColumn(g)  the column groups: x0 of group g; two neighbouring
//                           groups' candidates fill the lanes, lane l holding
//                           candidate x0 + candidateOffset(l)
//   blockRow(p)             a block row as psadbw takes it
//   zero, load, sad, add16, shiftWord (each qword 16 bits up),
//   unpackLow, unpackHigh (of qwords), set1, store
//   keepInRegister(v)       ends v's chain of adds there
//   keepFirstMinimum(minimum, position, sads, here)
//                           per lane, the SAD and its position when the SAD is
//                           smaller than the lane's minimum in the level's order
//   keepFirstMinimumAndTies(minimum, position, tied, sads, here)
//                           the same, and `tied` all ones in a lane whose
//                           minimum came again (cleared by a smaller one)
//   largest                 the last value in that order
//   wholeBias               added to the block's SADs before keepFirstMinimum

// The half-block sums of the candidates of the column group at x0, at dy0 ..
// dy0+kDenseBand-1, for the 8 block rows in `c`, `p` pointing at the reference
// row dy0 + (first of those rows), column x0. out[d] holds, word w of each
// qword, the sum of candidate x0 + w (and, in the high lane, x0 + 16 + w); the
// qwords alternate left and right halves.
template <typename Ops, typename V = typename Ops::V>
inline void halfBand(const V c[8], const uint8_t* p, intptr_t s, V out[kDenseBand]) {
  V acc[kDenseBand];
  for (int d = 0; d < kDenseBand; ++d) acc[d] = Ops::zero();
#pragma GCC unroll 4
  for (int w = 3; w >= 0; --w) {
    for (int d = 0; d < kDenseBand; ++d) acc[d] = Ops::shiftWord(acc[d]);
    const uint8_t* q = p + w;
#pragma GCC unroll 16
    for (int y = 0; y < kDenseBand + 7; ++y, q += s) {
      const V r = Ops::load(q);
#pragma GCC unroll 8
      for (int d = 0; d < kDenseBand; ++d) {
        if (y - d < 0 || y - d > 7) continue;
        acc[d] = Ops::add16(acc[d], Ops::sad(r, c[y - d]));
        // One chain of adds in one register: regrouped into trees the adds
        // would hold many psadbw results at once and spill.
        Ops::keepInRegister(acc[d]);
      }
    }
  }
  for (int d = 0; d < kDenseBand; ++d) out[d] = acc[d];
}

// kTies: DenseMinima::tied too.
template <typename Ops, bool kTies, typename V = typename Ops::V>
inline void denseScanWith(const uint8_t* block, const uint8_t* const refs[4], int32_t stride,
                          DenseMinima& minima) {
  constexpr int lanes = int(sizeof(V) / 2);
  const intptr_t s = stride;
  const V bias = Ops::set1(Ops::wholeBias);
  V minimum[5], position[5], tied[5];
  for (int i = 0; i < 5; ++i) {
    minimum[i] = Ops::set1(Ops::largest);
    position[i] = Ops::zero();
    if constexpr (kTies) tied[i] = Ops::zero();
  }
  for (int kind = 0; kind < 4; ++kind) {
    for (int dy0 = -32; dy0 < 32; dy0 += kDenseBand) {
      V sums[2][Ops::groups][kDenseBand];  // [top/bottom][column group][dy - dy0]
      for (int h = 0; h < 2; ++h) {
        V c[8];
        for (int r = 0; r < 8; ++r) c[r] = Ops::blockRow(block + (8 * h + r) * s);
        const uint8_t* row = refs[kind] + (dy0 + 8 * h) * s;
        for (int g = 0; g < Ops::groups; ++g)
          halfBand<Ops>(c, row + Ops::groupColumn(g), s, sums[h][g]);
      }
      for (int d = 0; d < kDenseBand; ++d) {
        for (int g = 0; g < Ops::groups; g += 2) {
          const V q[4] = {Ops::unpackLow(sums[0][g][d], sums[0][g + 1][d]),
                          Ops::unpackHigh(sums[0][g][d], sums[0][g + 1][d]),
                          Ops::unpackLow(sums[1][g][d], sums[1][g + 1][d]),
                          Ops::unpackHigh(sums[1][g][d], sums[1][g + 1][d])};
          const V whole =
              Ops::add16(Ops::add16(Ops::add16(q[0], q[1]), Ops::add16(q[2], bias)), q[3]);
          const V here =
              Ops::set1(short(kind * 4096 + (dy0 + d + 32) * 64 + Ops::groupColumn(g) + 32));
          if constexpr (kTies) {
            Ops::keepFirstMinimumAndTies(minimum[0], position[0], tied[0], whole, here);
            for (int k = 0; k < 4; ++k)
              Ops::keepFirstMinimumAndTies(minimum[1 + k], position[1 + k], tied[1 + k], q[k],
                                           here);
          } else {
            Ops::keepFirstMinimum(minimum[0], position[0], whole, here);
            for (int k = 0; k < 4; ++k)
              Ops::keepFirstMinimum(minimum[1 + k], position[1 + k], q[k], here);
          }
        }
      }
    }
  }
  // Each lane saw its candidates in scan order. Among the lanes the smallest
  // SAD wins, and among equal SADs the earliest position; the minimum is
  // shared when two lanes have it, or one that had it twice.
  alignas(32) uint16_t m[5][lanes], p[5][lanes], t[5][lanes];
  for (int i = 0; i < 5; ++i) {
    Ops::store(m[i], minimum[i]);
    Ops::store(p[i], position[i]);
    if constexpr (kTies) Ops::store(t[i], tied[i]);
  }
  for (int i = 0; i < 5; ++i) {
    int32_t best = 2147483647, at = 0;
    bool shared = false;
    for (int l = 0; l < lanes; ++l) {
      const int32_t sad = i == 0 ? uint16_t(m[i][l] - Ops::wholeBias) : m[i][l];
      const int32_t pos = int32_t(p[i][l]) + Ops::candidateOffset(l);
      if constexpr (kTies) {
        if (sad < best) shared = t[i][l] != 0;
        else if (sad == best) shared = true;
      }
      if (sad < best || (sad == best && pos < at)) {
        best = sad;
        at = pos;
      }
    }
    minima.error[i] = best;
    minima.position[i] = at;
    if constexpr (kTies) minima.tied[i] = shared;
  }
}

}  // namespace
