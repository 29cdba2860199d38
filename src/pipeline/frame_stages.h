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

// A frame loaded as the previous one of the run's next frame, without its
// search, compensation, picture or result: the next frame is searched against
// it as the frame after it in a run where framesBefore (at least 1) frames
// came before the next one. Nothing is written to the source.
void primeFrameStages(const ConstPixelView& source, RunState* run, const KernelTable& kernels,
                      const RowRunner& runner, int32_t framesBefore);
