// The row-range stages for the SSE2 level (the target's baseline code).
#include "pipeline/stage_kernels_impl.h"

// Every entry has vector loops (bytes and doubles two or four at a time).
void initStageKernelsSse2(StageKernels& s) { s = kStageKernels; }
