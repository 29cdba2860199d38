// The per-instance record: settings first, then the working state of a run.
//
// The host allocates it as raw storage of inst_data_size bytes; no constructor
// or destructor runs on it, so it must stay plain data.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/filter_interface.h"
#include "pipeline/run_state.h"
#include "render/output_renderer.h"

class WorkerPool;  // base/worker_pool.h

constexpr int kLogPathSize = 50;  // bytes of logPath, terminating NUL included
constexpr char kDefaultLogPath[] = "LogMVErrors.csv";

struct MotionFilterData {
  // Settings (each flag 0 or 1).
  uint8_t showVectors;
  uint8_t showResidualAfter;
  uint8_t showResidualBefore;
  uint8_t showCompensated;
  uint8_t drawNothing;
  uint8_t showSource;
  uint8_t writeLog;
  char logPath[kLogPathSize];
  uint8_t rgbArithmetic;

  // The run's working state, meaningful between startProc and endProc (the
  // engine's record, by value: the whole record stays plain data). A host
  // hands in its own runner (run.config.runner) or analysisOnly after startProc.
  RunState run;
  // The threads startProc started for the run (nullptr for one thread); their
  // runner is run.config.runner unless the host replaced it.
  WorkerPool* workers;
};

static_assert(std::is_trivially_copyable_v<MotionFilterData>);

// The record's output-mode flags, indexed by Picture.
inline PictureFlags pictureFlags(const MotionFilterData& m) {
  return PictureFlags{m.showResidualBefore != 0, m.showResidualAfter != 0, m.showCompensated != 0,
                      m.showSource != 0};
}
static_assert(std::is_standard_layout_v<MotionFilterData>);

// True while a run holds every buffer. A startProc that could not allocate
// leaves this false, and runProc then passes the source through unchanged.
// Inline: the hosts that load the module as a DLL ask it too.
inline bool hasRunBuffers(const MotionFilterData* mfd) {
  return mfd != nullptr && hasRunBuffers(mfd->run);
}
