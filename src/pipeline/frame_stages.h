// The stages of one frame in their fixed order, in parallel bands through the
// run's runner; every level and runner gives the same bytes.
#pragma once

#include <cstdint>

#include "base/pixel_view.h"
#include "base/row_runner.h"
#include "pipeline/kernel_table.h"
#include "pipeline/run_state.h"

// One frame of the run with a table's kernels: the source converted, the
// search, the compensated planes, the picture and overlay the run's config
// asks for, the frame's result to the run's observers, and the current planes kept as the previous
// ones; frameCount grows by one.
void runFrameStages(const FrameViews& frame, RunState* run, const KernelTable& kernels,
                    const RowRunner& runner, int32_t sourceFrame);
