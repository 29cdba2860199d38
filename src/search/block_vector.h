// The motion-vector record of one 16x16 block or one 8x8 sub-block.
#pragma once

#include <cstdint>

enum HalfPelKind : int32_t {
  FullPel = 0,         // the previous frame's plane itself
  HalfVertical = 1,    // half a row down
  HalfHorizontal = 2,  // half a sample right
  HalfDiagonal = 3,    // both
};

struct BlockVector {
  int32_t dx = 0;               // candidate lies dx samples right of the block
  int32_t dy = 0;               // candidate lies dy rows below the block
  int32_t kind = HalfVertical;  // a HalfPelKind
  int32_t error = 2147483647;   // SAD of the chosen candidate
  bool split = false;           // represented by the four sub-records
  BlockVector* sub[4] = {nullptr, nullptr, nullptr, nullptr};  // TL, TR, BL, BR
};

constexpr int kBlockSize = 16;
constexpr int kSubBlockSize = 8;
constexpr int kSearchRange = 32;  // offsets -32..31
constexpr int32_t kSplitThreshold = 1000;
constexpr double kSplitRatio = 0.7;

// The squared length in half pels of the vector (dx, dy) into plane `kind`:
// the half-pel planes lie half a sample right (HalfHorizontal) or half a row
// down (HalfVertical) of the full-pel one.
inline int32_t halfPelLengthSquared(int32_t dx, int32_t dy, int32_t kind) {
  const int32_t x = 2 * dx + ((kind & HalfHorizontal) ? 1 : 0);
  const int32_t y = 2 * dy + ((kind & HalfVertical) ? 1 : 0);
  return x * x + y * y;
}

// A split stands when the four quarters together reach at most 0.7 of the
// block's SAD: the product in double precision, equality keeping the split.
inline bool keepSplit(int32_t blockError, int32_t subErrorSum) {
  return kSplitRatio * double(blockError) >= double(subErrorSum);
}
