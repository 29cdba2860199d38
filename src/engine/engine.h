// The filter's engine, free of any host: a run's working state (RunState,
// pipeline/run_state.h) started for a geometry, one frame at a time processed
// from a source view into an output view, and ended. The plug-in's callbacks,
// the tools and the benchmarks all run their frames through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel_view.h"
#include "log/motion_log.h"
#include "pipeline/run_state.h"

// How the engine gets its run's buffers (nullptr: malloc; what it gets it
// releases with free).
using BufferAllocator = void* (*)(size_t bytes);

// Empties a record the engine has never seen (raw storage): no buffers, no run.
void clearRun(RunState* run);

// Starts a run of width x height frames with `config` (frameCount 0): every
// buffer, or none (false: a geometry the run's 32-bit counts cannot hold, or
// memory that could not be had). Whatever the record held before is released
// first; without the fast search's workspace or the second reference the run
// still starts, and makes do without.
bool startRun(RunState* run, int32_t width, int32_t height, const RunConfig& config,
              BufferAllocator allocate = nullptr);

// What a frame leaves: its vectors (blockRows x blockCols records, valid until
// the next frame), and on request their statistics.
struct FrameResult {
  const BlockVector* vectors;
  int32_t blocks;
};
FrameStatistics frameStatistics(const FrameResult& result);

// One frame of a started run: the source (width x height, as started) into the
// output (the same size; the same buffer when filtering in place), with the
// settings in run->config. sourceFrame goes to the frame-done hook.
FrameResult processFrame(RunState* run, const FrameViews& frame, int32_t sourceFrame);

// Releases every buffer of the run (a record without a run stays empty).
void endRun(RunState* run);
