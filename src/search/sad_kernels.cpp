#include "search/sad_kernels.h"

#include "search/cpu_dispatch.h"

namespace {

inline int32_t sadRows(const uint8_t* a, const uint8_t* b, int32_t stride, int size) {
  int32_t sum = 0;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) {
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
  return sadRows(block, candidate, stride, 16);
}

int32_t sad8x8_c(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return sadRows(block, candidate, stride, 8);
}

int32_t sad16x16(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return kernels().sad16x16(block, candidate, stride);
}

int32_t sad8x8(const uint8_t* block, const uint8_t* candidate, int32_t stride) {
  return kernels().sad8x8(block, candidate, stride);
}
