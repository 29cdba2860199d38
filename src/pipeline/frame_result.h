// What one frame of a run yields, handed to the observers registered on the
// run: the one way a frame's results leave the engine (the log, the tools'
// vectors CSV, chart and statistics are all observers).
#pragma once

#include <cstdint>

#include "base/pixel.h"
#include "log/motion_log.h"
#include "search/block_vector.h"

// One frame's planes: the luma from `luma` (picture sample (x, y) at
// luma[y * lumaStride + x]; the current and previous lumas are padded, their
// borders readable), chroma and pixels width x height, rows packed. A plane
// the run does not build is nullptr (an analysis-only run builds luma only).
struct FramePlanes {
  const uint8_t* luma;
  int32_t lumaStride;
  const int16_t* u;
  const int16_t* v;
  const Pixel32* rgb;
};

struct FrameResult {
  int32_t frameCount;   // frames the run finished before this one (0: compared with itself)
  int32_t sourceFrame;  // the frame's absolute number in the host's input
  int32_t width;
  int32_t height;
  int32_t blockRows;
  int32_t blockCols;
  // blockRows x blockCols records, row-major: each block's vector, plane
  // (kind), SAD (error) and split, a split block's quarters in sub[].
  const BlockVector* vectors;
  FrameStatistics statistics;  // the log's averages of the frame
  // Valid while the result is handed out; all nullptr for an observer called
  // in the search's job (FrameObserver::vectorsOnly).
  FramePlanes current;
  FramePlanes previous;
  FramePlanes compensated;
};

using FrameObserverFn = void (*)(void* ctx, const FrameResult& result);
using FrameBandFn = void (*)(void* ctx, const FrameResult& result, int32_t y0, int32_t y1);

struct FrameObserver {
  FrameObserverFn fn;
  void* ctx;
  // true: it reads only the vectors and statistics, touches nothing the
  // stages use, and may be called on whichever thread finishes the frame's
  // search, while other threads still build the next frame's reference.
  // false: called after the frame's stages on the calling thread, with every
  // plane the run built.
  bool vectorsOnly;
  // nullptr, or (for an observer that is not vectorsOnly, of a run that builds
  // the compensated planes) called for each band of rows [y0, y1) of the
  // frame (a block row's 16; the bands cover the frame) as soon as its
  // compensated rows are built, before fn sees the frame: on whichever of
  // the run's threads built them, for different bands at once. It may read
  // rows [y0, y1) of the current and compensated planes and every row of the
  // previous ones; the vectors of the block rows that start in the band are
  // final (its compensation used them), the others and the statistics not yet.
  FrameBandFn band;
};

// Observers a run holds at most.
constexpr int kMaxFrameObservers = 4;
