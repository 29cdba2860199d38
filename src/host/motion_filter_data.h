// The per-instance record: settings first, then the working state of a run.
//
// The host allocates it as raw storage of inst_data_size bytes; no constructor
// or destructor runs on it, so it must stay plain data.
#pragma once

#include <cstdint>
#include <type_traits>

#include "host/filter_interface.h"
#include "base/plane_geometry.h"
#include "base/row_runner.h"
#include "search/block_search.h"
#include "search/block_vector.h"

class WorkerPool;  // host/worker_pool.h

constexpr int kLogPathSize = 50;         // bytes of logPath, terminating NUL included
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

  // Working state, meaningful between startProc and endProc.
  uint8_t* prevLuma;
  uint8_t* prevLumaV;
  uint8_t* prevLumaD;
  uint8_t* prevLumaH;
  // The previous frame's U, V and RGB planes have no half-pel copies: the
  // compensation computes the half-pel samples it needs where the vectors point.
  int16_t* prevU;
  int16_t* compU;
  int16_t* prevV;
  int16_t* compV;
  uint8_t* compLuma;
  uint8_t* curLuma;
  int16_t* curU;
  int16_t* curV;
  Pixel32* compRgb;
  Pixel32* prevRgb;
  int32_t frameCount;
  BlockVector* vectors;  // blockRows x blockCols records, then their sub-records (four each)
  int32_t paddedWidth;
  int32_t paddedHeight;
  int32_t paddedSize;
  int32_t width;
  int32_t height;
  int32_t pixelCount;
  int32_t blockRows;
  int32_t blockCols;
  // Box sums for the fast search, allocated with the run (nullptr: the search
  // makes do without a run-long workspace).
  SearchWorkspace* searchWorkspace;
  // The conversion keeps the source pixels here as it converts them; the
  // buffer becomes prevRgb at the end of the frame (prevRgb takes its place).
  Pixel32* nextRgb;
  // How the frame's stages run their rows: runProc hands this runner to every
  // stage of the run's frames (nullptr: one after another on the host's
  // thread). startProc sets it to `workers`, the threads it starts for the run
  // (nullptr for one thread); a host may hand in its own after startProc.
  BlockRowRunner rowRunner;
  void* rowRunnerCtx;
  WorkerPool* workers;
  // Set by a host that reads only the vectors (and the log) of the run, never
  // the output picture: the stages then convert only the luma and build
  // no compensated planes and no picture. startProc clears it; the host sets it
  // for each run after startProc, as it does the runner.
  uint8_t analysisOnly;
  // The next frame's reference, built from this frame's luma while this frame
  // is searched: its half-pel planes and box sums (nullptr when the memory
  // could not be had: each frame then builds its own first). At the end of the
  // frame they trade places with prevLumaV/D/H and the workspace's sums, and
  // referenceReady says so (0: the frame builds its reference itself). Such a
  // frame's conversion runs in the search's job, each band of 16 rows when a
  // task first needs it; bandStates tells how far each band is.
  uint8_t* nextLumaV;
  uint8_t* nextLumaD;
  uint8_t* nextLumaH;
  SearchWorkspace* nextSums;
  int32_t* bandStates;
  int32_t referenceReady;
  // How the run processes its frames: startProc chooses them from the
  // environment (host/run_environment.h); a host may set its own after startProc.
  const KernelTable* kernels;  // the run's CPU level (search/cpu_dispatch.h)
  SearchMode searchMode;
  uint8_t stageTimes;  // 1: each stage's time is summed, for a report at exit
};

static_assert(std::is_trivially_copyable_v<MotionFilterData>);
static_assert(std::is_standard_layout_v<MotionFilterData>);

// True while a run holds every buffer. A startProc that could not allocate
// leaves this false, and runProc then passes the source through unchanged.
// Inline: the hosts that load the module as a DLL ask it too.
inline bool hasRunBuffers(const MotionFilterData* mfd) {
  return mfd != nullptr && mfd->curLuma != nullptr && mfd->vectors != nullptr &&
         mfd->nextRgb != nullptr;
}
