#include "pipeline/frame_driver.h"

#include <cstring>

#include "host/instance_lifecycle.h"
#include "log/motion_log.h"
#include "pipeline/colour_planes.h"
#include "pipeline/compensation.h"
#include "render/output_renderer.h"
#include "pipeline/stage_kernels.h"
#include "search/block_search.h"
#include "search/cpu_dispatch.h"
#include "search/half_pel.h"

namespace {

// Copies the source into the output unchanged: what a run without buffers shows.
void passSourceThrough(const FilterActivation* fa) {
  const auto* src = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dst = reinterpret_cast<uint8_t*>(fa->dst.data);
  if (src == nullptr || dst == nullptr || src == dst) return;
  for (int32_t y = 0; y < fa->dst.h; ++y)
    std::memcpy(dst + y * fa->src.pitch, src + y * fa->src.pitch, size_t(fa->dst.w) * 4);
}

// The instance's runner, installed for one frame's stages.
struct FrameRunnerScope {
  bool installed;
  explicit FrameRunnerScope(const MotionFilterData* m) : installed(m->rowRunner != nullptr) {
    if (installed) setBlockRowRunner(m->rowRunner, m->rowRunnerCtx);
  }
  ~FrameRunnerScope() {
    if (installed) setBlockRowRunner(nullptr, nullptr);
  }
};

}  // namespace

void buildReferencePlanes(MotionFilterData* mfd) {
  const size_t lumaBytes = size_t(mfd->paddedSize);
  const size_t chromaBytes = size_t(mfd->pixelCount) * sizeof(int16_t);
  const size_t rgbBytes = size_t(mfd->pixelCount) * sizeof(Pixel32);
  const int32_t pw = mfd->paddedWidth, ph = mfd->paddedHeight, w = mfd->width, h = mfd->height;

  std::memcpy(mfd->prevLumaH, mfd->prevLuma, lumaBytes);
  std::memcpy(mfd->prevLumaV, mfd->prevLuma, lumaBytes);
  std::memcpy(mfd->prevLumaD, mfd->prevLuma, lumaBytes);
  halfPelHorizontal8(mfd->prevLumaH, pw, ph);
  halfPelVertical8(mfd->prevLumaV, pw, ph);
  halfPelVertical8(mfd->prevLumaD, pw, ph);
  halfPelHorizontal8(mfd->prevLumaD, pw, ph);

  std::memcpy(mfd->prevUH, mfd->prevU, chromaBytes);
  std::memcpy(mfd->prevUV, mfd->prevU, chromaBytes);
  std::memcpy(mfd->prevUD, mfd->prevU, chromaBytes);
  halfPelHorizontal16(mfd->prevUH, w, h);
  halfPelVertical16(mfd->prevUV, w, h);
  halfPelVertical16(mfd->prevUD, w, h);
  halfPelHorizontal16(mfd->prevUD, w, h);

  std::memcpy(mfd->prevVH, mfd->prevV, chromaBytes);
  std::memcpy(mfd->prevVV, mfd->prevV, chromaBytes);
  std::memcpy(mfd->prevVD, mfd->prevV, chromaBytes);
  halfPelHorizontal16(mfd->prevVH, w, h);
  halfPelVertical16(mfd->prevVV, w, h);
  halfPelVertical16(mfd->prevVD, w, h);
  halfPelHorizontal16(mfd->prevVD, w, h);

  std::memcpy(mfd->prevRgbH, mfd->prevRgb, rgbBytes);
  std::memcpy(mfd->prevRgbD, mfd->prevRgb, rgbBytes);
  std::memcpy(mfd->prevRgbV, mfd->prevRgb, rgbBytes);
  halfPelHorizontalRgb(mfd->prevRgbH, w, h);
  halfPelVerticalRgb(mfd->prevRgbV, w, h);
  halfPelVerticalRgb(mfd->prevRgbD, w, h);
  halfPelHorizontalRgb(mfd->prevRgbD, w, h);
}

int TORVANE_CDECL runProc(const FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  auto* mfd = static_cast<MotionFilterData*>(fa->filter_data);
  if (!hasRunBuffers(mfd)) {  // no run, or its buffers could not be had
    passSourceThrough(fa);
    return 0;
  }
  const FrameRunnerScope runner(mfd);
  runFrameStages(fa, mfd, *kernels().stages);
  return 0;
}
