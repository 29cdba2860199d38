// Sums of absolute differences between a block of the current luma and an
// equally sized candidate block of a reference plane, both addressed with one
// row stride. Every implementation returns the exact sum.
#pragma once

#include <cstdint>

using SadFn = int32_t (*)(const uint8_t* block, const uint8_t* candidate, int32_t stride);

// Plain reference forms; every vector form is proven against these.
int32_t sad16x16_c(const uint8_t* block, const uint8_t* candidate, int32_t stride);
int32_t sad8x8_c(const uint8_t* block, const uint8_t* candidate, int32_t stride);
// 16 wide, 8 rows: half of a 16x16 block.
int32_t sad16x8_c(const uint8_t* block, const uint8_t* candidate, int32_t stride);
