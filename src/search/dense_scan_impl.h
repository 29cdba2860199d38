// What the dense scan kernels of every CPU level share, included by each
// kernel file so that each level compiles its own copy.
#pragma once

#include <cstdint>

#include "search/search_kernels.h"

namespace {

// Consecutive dy scored together: a reference row loaded once serves every
// block row it meets among them.
constexpr int kDenseBand = 4;

// The five results from per-lane first minima: lane l of result i kept SAD
// m[i][l] at position p[i][l] + laneOffset(l), each lane over its candidates in
// scan order. Among the lanes the smallest SAD wins, and among equal SADs the
// earliest position. Result 0's SADs were kept as m - wholeBias (mod 2^16).
template <int lanes, typename LaneOffset>
inline void firstMinimumOfLanes(const uint16_t (&m)[5][lanes], const uint16_t (&p)[5][lanes],
                                LaneOffset laneOffset, uint16_t wholeBias, DenseMinima& minima) {
  for (int i = 0; i < 5; ++i) {
    int32_t best = 2147483647, at = 0;
    for (int l = 0; l < lanes; ++l) {
      const int32_t sad = i == 0 ? uint16_t(m[i][l] + wholeBias) : m[i][l];
      const int32_t pos = int32_t(p[i][l]) + laneOffset(l);
      if (sad < best || (sad == best && pos < at)) {
        best = sad;
        at = pos;
      }
    }
    minima.error[i] = best;
    minima.position[i] = at;
  }
}

}  // namespace
