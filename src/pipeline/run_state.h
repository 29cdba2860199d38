// The working state of a run: its planes, vectors, geometry and frame count,
// and what the frame's stages take from the settings. Plain data: the plug-in
// keeps it inside the host's raw instance storage, and the engine
// (engine/engine.h) fills it at the start of a run and empties it at the end.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/pixel.h"
#include "base/plane_geometry.h"
#include "base/row_runner.h"
#include "log/motion_log.h"
#include "pipeline/frame_result.h"
#include "render/output_renderer.h"
#include "search/block_search.h"
#include "search/block_vector.h"

struct KernelTable;  // pipeline/kernel_table.h

// The run's settings as one typed value: what the stages take from the
// record's flags, the environment or the command line, derived once when a run
// starts and again whenever they change (never read from the host per frame).
struct RunConfig {
  Picture picture;        // the picture the output shows
  uint8_t drawNothing;    // 1: the output keeps the source; no picture, no overlay
  uint8_t showVectors;    // 1: the vectors drawn over the picture
  uint8_t rgbArithmetic;  // 1: residuals and the compensated picture in RGB
  // 1: the host reads only the vectors (and the log) of the run, never the
  // output picture: the stages then convert only the luma and build no
  // compensated planes and no picture.
  uint8_t analysisOnly;
  // 1: the host reads the frames' planes (the compensated ones included) but
  // never the output picture: the stages build every plane, and render no
  // picture and no overlay (the output is left unwritten).
  uint8_t planesOnly;
  uint8_t stageTimes;          // 1: each stage's time is summed, for a report at exit
  const KernelTable* kernels;  // the run's CPU level (pipeline/kernel_table.h)
  SearchMode searchMode;
  TieRule tieRule;  // the module's runs keep the filter's own (First)
  // How the frame's stages run their rows (the null runner: one after another
  // on the calling thread).
  RowRunner runner;
};

struct RunState {
  // The luma reference planes in two sets, each indexed by HalfPelKind:
  // lumaRef[current] is the previous frame's reference ([FullPel] the previous
  // frame's full-pel luma, [HalfVertical], [HalfHorizontal], [HalfDiagonal] its
  // half-pel planes), lumaRef[current ^ 1] the set the next frame's half-pel
  // planes are built into while this frame is searched. The [FullPel] slot is
  // one buffer in both sets (it trades places with curLuma every frame); without
  // the second set (see nextSums) both sets share every buffer.
  uint8_t* lumaRef[2][4];
  int32_t current;  // 0 or 1: which set of lumaRef is the previous frame's reference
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
  // The next frame's reference, built from this frame's luma while this frame
  // is searched: its half-pel planes and box sums (nullptr when the memory
  // could not be had: each frame then builds its own first). The half-pel
  // planes are lumaRef[current ^ 1]; at the end of the frame `current` flips,
  // the sums trade places with the workspace's, and referenceReady says so (0:
  // the frame builds its reference itself). Such a frame's conversion runs in
  // the search's job, each band of 16 rows when a task first needs it;
  // bandStates tells how far each band is.
  SearchWorkspace* nextSums;
  int32_t* bandStates;
  int32_t referenceReady;
  // The last frame's statistics, measured for the observers (in the search's
  // job where it runs on several threads, by the thread that finishes the
  // search, while the others build the next frame's reference).
  FrameStatistics statistics;
  RunConfig config;
  FrameObserver observers[kMaxFrameObservers];
  int32_t observerCount;
};

static_assert(std::is_trivially_copyable_v<RunState>);
static_assert(FullPel == 0 && HalfVertical == 1 && HalfHorizontal == 2 && HalfDiagonal == 3);
static_assert(std::is_standard_layout_v<RunState>);

// True while a run holds every buffer (the engine's start fills them all or none).
inline bool hasRunBuffers(const RunState& run) {
  return run.curLuma != nullptr && run.vectors != nullptr && run.nextRgb != nullptr;
}

// The previous frame's luma reference, indexed by HalfPelKind.
inline uint8_t* const* previousLuma(const RunState& run) { return run.lumaRef[run.current]; }
