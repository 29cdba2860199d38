// The filter's engine, free of any host: a run's working state (RunState,
// pipeline/run_state.h) started for a geometry with one settings value
// (RunConfig), one frame at a time processed from a source view into an output
// view, each frame's result handed to the observers registered on the run
// (pipeline/frame_result.h), and ended. The plug-in's callbacks, and through
// them the tools, and the benchmarks all run their frames through it; only the
// engine and the stages it runs read or write the working state.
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

// The settings the run holds, and new ones from its next frame on.
inline const RunConfig& runConfig(const RunState& run) { return run.config; }
void configureRun(RunState* run, const RunConfig& config);

// The frame size the run was started for (0 x 0 without a run).
inline int32_t runWidth(const RunState& run) { return run.width; }
inline int32_t runHeight(const RunState& run) { return run.height; }

// Registers an observer of every later frame's result (false: the run holds
// kMaxFrameObservers already). A start clears them.
bool addFrameObserver(RunState* run, const FrameObserver& observer);
void clearFrameObservers(RunState* run);

// One frame of a started run: the source (width x height, as started) into the
// output (the same size; the same buffer when filtering in place), with the
// run's settings; its result goes to the observers (sourceFrame its number).
void processFrame(RunState* run, const FrameViews& frame, int32_t sourceFrame);

// Loads `source` (width x height, as started) as the previous frame of the
// run's next frame without searching it: that frame is then searched against
// it, as frame framesBefore (at least 1) of a run; `source` itself goes to no
// output and no observer. A run's piece that starts inside a video (or a
// frame that another run searches) begins so.
void primeRun(RunState* run, const ConstPixelView& source, int32_t framesBefore);

// Releases every buffer of the run (a record without a run stays empty).
void endRun(RunState* run);
