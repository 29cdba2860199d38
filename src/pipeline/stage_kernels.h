// Row-range forms of the per-frame stages other than the search, one set per
// level of the dispatch table (the C level's the scalar loops). Each computes
// the stage for its rows alone, so a frame can be split into bands that run in
// parallel; every level gives the same bytes.
#pragma once

#include <cstdint>

#include "base/pixel_view.h"
#include "render/output_renderer.h"

struct RunState;  // pipeline/run_state.h

struct StageKernels {
  // The colour conversion of picture rows [y0, y1) into curLuma (with its side
  // borders: column 0 fills padded columns 0..48, column W-1 columns
  // W+47..W+95), curU and curV; the source copied into the output and kept in
  // nextRgb. With copyToOutput 0 the source is not
  // copied into the output, for a frame whose renderer overwrites every output
  // pixel anyway.
  void (*convertRows)(const FrameViews& frame, RunState* run, int32_t y0, int32_t y1,
                      int copyToOutput);
  // The 8-bit half-pel filter, out of place: rows [y0, y1) of dst become those
  // rows of the filtered src (vertical != 0: along columns; see the half-pel
  // filter in sample_formulas.h).
  void (*halfPel8)(const uint8_t* src, uint8_t* dst, int32_t rowLength, int32_t rows, int32_t y0,
                   int32_t y1, int vertical);
  // The motion-compensated prediction of picture rows [y0, y1) (compLuma,
  // compU, compV, compRgb; every read clamped into the picture), from the four
  // luma planes and the full-pel U, V and RGB planes alone (their half-pel
  // samples are computed where the vectors point).
  void (*compensateRows)(RunState* run, int32_t y0, int32_t y1);
  // The output picture (a Picture other than Source) for rows [y0, y1),
  // without the overlay, in the run's arithmetic (config.rgbArithmetic).
  void (*renderRows)(const FrameViews& frame, const RunState* run, Picture picture, int32_t y0,
                     int32_t y1);
  // The luma part of convertRows alone (curLuma's rows and side borders), for
  // a run whose picture nobody reads: U, V, nextRgb and the output stay as
  // they are.
  void (*convertLumaRows)(const FrameViews& frame, RunState* run, int32_t y0, int32_t y1);

  // The sums a host measures a prediction's quality from (PSNR and SSIM),
  // exact integers at every level. The squared differences of a and of b
  // against c over n samples, added to sums[0] and sums[1]: 8-bit planes, or
  // 16-bit ones whose samples lie within -156..157 (the run's U and V).
  void (*squareSums8)(const uint8_t* c, const uint8_t* a, const uint8_t* b, int32_t n,
                      uint64_t* sums);
  void (*squareSums16)(const int16_t* c, const int16_t* a, const int16_t* b, int32_t n,
                       uint64_t* sums);
  // The 4x4 cells along rows a[0..3] and b[0..3] of two 8-bit planes (cells
  // x 4 samples of each row): per cell, the samples of a (s1) and of b (s2),
  // the squares of both (ss) and their products (s12).
  void (*cellSums)(const uint8_t* const* a, const uint8_t* const* b, int32_t cells, uint32_t* s1,
                   uint32_t* s2, uint32_t* ss, uint32_t* s12);
};

// Each level's row stages over those of the level below (see KernelTable in
// pipeline/kernel_table.h).
void initStageKernelsC(StageKernels& s);
void initStageKernelsSse2(StageKernels& s);
void initStageKernelsAvx2(StageKernels& s);
