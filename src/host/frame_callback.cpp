/*
 * Handles one host frame per runProc call in one of three ways. Without run buffers the source is
 * copied to the output; otherwise the settings are refreshed, and then a pending prime request
 * takes precedence over ordinary processing. Each path returns 0.
 */
#include "host/frame_callback.h"

#include <cstring>

#include "engine/engine.h"
#include "host/run_settings.h"

namespace {

// Copies the source into the output unchanged: what a run without buffers shows.
void passSourceThrough(const FilterActivation* fa) {
  const auto* src = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dst = reinterpret_cast<uint8_t*>(fa->dst.data);
  // With a shared buffer the picture is already in place, and memcpy must not be given overlapping
  // ranges.
  if (src == nullptr || dst == nullptr || src == dst) return;
  for (int32_t y = 0; y < fa->dst.h; ++y)
    std::memcpy(dst + y * fa->src.pitch, src + y * fa->src.pitch, size_t(fa->dst.w) * 4);
}

}  // namespace

FrameViews frameViewsOf(const FilterActivation* fa, const RunState& run) {
  const int32_t w = runWidth(run), h = runHeight(run);
  return FrameViews{ConstPixelView{fa->src.data, fa->src.pitch, w, h},
                    PixelView{fa->dst.data, fa->src.pitch, w, h}};
}

int TORVANE_CDECL runProc(const FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  auto* mfd = static_cast<MotionFilterData*>(fa->filter_data);
  if (!hasRunBuffers(mfd)) {  // no run, or its buffers could not be had
    passSourceThrough(fa);
    return 0;
  }
  refreshRunSettings(mfd);
  if (mfd->requests.primeAs > 0) {
    const int32_t framesBefore = mfd->requests.primeAs;
    // Cleared so that one request consumes one frame: with primeAs 5, this call only loads its
    // source, and the next call is processed normally.
    mfd->requests.primeAs = 0;
    primeRun(&mfd->run, frameViewsOf(fa, mfd->run).source, framesBefore);
    return 0;
  }
  const int32_t sourceFrame = fa->pfsi != nullptr ? fa->pfsi->lCurrentSourceFrame : 0;
  processFrame(&mfd->run, frameViewsOf(fa, mfd->run), sourceFrame);
  return 0;
}
