// The row-range stages for the C level: the scalar loops alone, also where the
// target's baseline has vectors (the 32-bit Windows build defines __SSE2__).
#define TORVANE_STAGES_SCALAR 1
#include "pipeline/stage_kernels_impl.h"

// Every entry: the first level fills the whole table.
void initStageKernelsC(StageKernels& s) { s = kStageKernels; }
