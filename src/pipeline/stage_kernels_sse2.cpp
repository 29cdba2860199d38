// The row-range stages for the SSE2 level (the target's baseline code).
#include "pipeline/stage_kernels_impl.h"

const StageKernels* stageKernelsSse2() { return &kStageKernels; }
