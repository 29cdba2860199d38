// The row-range stages for the AVX2 level; this file alone is compiled for AVX2.
#include "pipeline/stage_kernels_impl.h"

// Every entry has wider vector loops than SSE2's.
void initStageKernelsAvx2(StageKernels& s) { s = kStageKernels; }
