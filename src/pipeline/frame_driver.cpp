#include "pipeline/frame_driver.h"

#include <cstring>

#include "pipeline/stage_kernels.h"
#include "search/block_search.h"
#include "search/cpu_dispatch.h"

namespace {

// Copies the source into the output unchanged: what a run without buffers shows.
void passSourceThrough(const FilterActivation* fa) {
  const auto* src = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dst = reinterpret_cast<uint8_t*>(fa->dst.data);
  if (src == nullptr || dst == nullptr || src == dst) return;
  for (int32_t y = 0; y < fa->dst.h; ++y)
    std::memcpy(dst + y * fa->src.pitch, src + y * fa->src.pitch, size_t(fa->dst.w) * 4);
}

}  // namespace

int TORVANE_CDECL runProc(const FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  auto* mfd = static_cast<MotionFilterData*>(fa->filter_data);
  if (!hasRunBuffers(mfd)) {  // no run, or its buffers could not be had
    passSourceThrough(fa);
    return 0;
  }
  const RowRunner runner{mfd->rowRunner, mfd->rowRunnerCtx};  // the run's, or the host's own
  runFrameStages(fa, mfd, *mfd->kernels, runner);
  return 0;
}
