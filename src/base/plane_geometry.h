// Geometry shared by every padded luma plane.
#pragma once

#include <cstdint>

#include "base/pixel.h"

constexpr int kBorder = 48;  // replicated samples on every side of a padded luma plane

// Samples per row (or rows) of a padded plane whose picture side is n samples.
constexpr int64_t paddedSide(int64_t n) { return n + 2 * kBorder; }

// Whether a run can keep a w x h picture: its padded planes' sample count and
// its pixels' byte count must fit the run's 32-bit counts.
constexpr bool fitsRunBuffers(int64_t w, int64_t h) {
  return w > 0 && h > 0 && paddedSide(w) * paddedSide(h) <= INT32_MAX &&
         w * h * int64_t(sizeof(Pixel32)) <= INT32_MAX;
}
