// The per-instance record: settings first, then the working state of a run,
// then what a host that drives the module itself asks of its runs.
//
// The host allocates it as raw storage of inst_data_size bytes; no constructor
// or destructor runs on it, so it must stay plain data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/filter_interface.h"
#include "pipeline/run_state.h"
#include "render/output_renderer.h"

class WorkerPool;  // base/worker_pool.h

constexpr int kLogPathSize = 50;  // bytes of logPath, terminating NUL included
constexpr char kDefaultLogPath[] = "LogMVErrors.csv";

// What a host that runs the module itself (the tools, the tests) asks of its
// later runs, set after initProc and read by startProc; all zero (as initProc
// leaves it) is the module's own choice, as the editor runs it.
struct HostRequests {
  RowRunner runner;   // the host's own threads (the null runner: the module's)
  int32_t threads;    // 0: TORVANE_THREADS or the module's default; else so many
  int8_t cpuLevel;    // 0: TORVANE_CPU; else the CpuLevel cap + 1
  int8_t searchMode;  // 0: TORVANE_SEARCH; else the SearchMode + 1
  int8_t tieRule;     // the TieRule (0: the filter's own, First)
  // 1: the host reads only the frames' results, never the output picture
  // (the run's analysisOnly).
  uint8_t analysisOnly;
  // 1: the host reads the frames' results and planes, never the output
  // picture (the run's planesOnly).
  uint8_t planesOnly;
  // Called with every frame's result (fn nullptr: none), after the log's.
  FrameObserver observer;
  // > 0: the next runProc only loads its source as the previous frame of the
  // frame after it, which the run then searches as its frame primeAs (the
  // engine's primeRun): no output, no log line, no result; runProc clears it.
  int32_t primeAs;
};

// The settings fields as bytes: the part of the record the run's settings are
// derived from.
constexpr int kSettingsBytes = 7 + kLogPathSize + 1;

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
  // engine's record, by value: the whole record stays plain data). Only the
  // engine reads or writes it (engine/engine.h).
  RunState run;
  // The threads startProc started for the run (nullptr for one thread).
  WorkerPool* workers;
  // The settings bytes the run's settings were last derived from.
  uint8_t derivedFrom[kSettingsBytes];
  HostRequests requests;
};

static_assert(std::is_trivially_copyable_v<MotionFilterData>);

// The record's output-mode flags, indexed by Picture.
inline PictureFlags pictureFlags(const MotionFilterData& m) {
  return PictureFlags{m.showResidualBefore != 0, m.showResidualAfter != 0, m.showCompensated != 0,
                      m.showSource != 0};
}
static_assert(std::is_standard_layout_v<MotionFilterData>);
static_assert(offsetof(MotionFilterData, rgbArithmetic) + 1 ==
              offsetof(MotionFilterData, showVectors) + kSettingsBytes);

// True while a run holds every buffer. A startProc that could not allocate
// leaves this false, and runProc then passes the source through unchanged.
// Inline: the hosts that load the module as a DLL ask it too.
inline bool hasRunBuffers(const MotionFilterData* mfd) {
  return mfd != nullptr && hasRunBuffers(mfd->run);
}
