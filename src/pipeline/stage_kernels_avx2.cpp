// The row-range stages for the AVX2 level; this file alone is compiled for AVX2.
#include "pipeline/stage_kernels_impl.h"

const StageKernels* stageKernelsAvx2() { return &kStageKernels; }
