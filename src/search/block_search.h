// Exhaustive half-pel block motion search with the 8x8 split.
#pragma once

#include <cstdint>

#include "search/block_vector.h"

// The five padded luma planes of one search, all of the same geometry.
struct SearchPlanes {
  const uint8_t* cur;     // current luma (padded)
  const uint8_t* ref[4];  // indexed by HalfPelKind: prevLuma, prevLumaV, prevLumaH, prevLumaD
  int32_t width;          // picture W
  int32_t height;         // picture H
  int32_t stride;         // paddedWidth, W + 96
};

// Best candidate of one (sub-)block whose top-left sample is at `offset` in the
// padded planes: first minimum over planes, then dy, then dx, in that order.
struct CandidateResult {
  int32_t dx;
  int32_t dy;
  int32_t kind;
  int32_t error;
};

// Plain exhaustive scan: every one of the 4 x 64 x 64 candidates in order.
CandidateResult scanCandidatesReference(const SearchPlanes& planes, intptr_t offset, int size);

// Searches block row `blockRow`; rowVectors holds that row's blockCols records.
// Returns false if a sub-record could not be allocated (that block stays unsplit).
bool searchBlockRow(const SearchPlanes& planes, int32_t blockRow, BlockVector* rowVectors,
                    int32_t blockCols);

// The same with the plain exhaustive scan and the scalar kernels.
bool searchBlockRowReference(const SearchPlanes& planes, int32_t blockRow,
                             BlockVector* rowVectors, int32_t blockCols);

// Rewrites every block record of `vectors` for the frame.
void searchBlockMotion(const uint8_t* curLuma, const uint8_t* prevLuma, const uint8_t* prevLumaV,
                       const uint8_t* prevLumaH, const uint8_t* prevLumaD, int32_t width,
                       int32_t height, BlockVector* vectors);

// The same frame search through the plain reference path only.
void searchBlockMotionReference(const uint8_t* curLuma, const uint8_t* prevLuma,
                                const uint8_t* prevLumaV, const uint8_t* prevLumaH,
                                const uint8_t* prevLumaD, int32_t width, int32_t height,
                                BlockVector* vectors);

// How a frame's block rows are run. The default runs them one after another on
// the calling thread; a host that owns worker threads may install its own runner,
// which must have called task(ctx, row) for every row in [0, rowCount) on return.
using BlockRowTask = void (*)(void* ctx, int32_t row);
using BlockRowRunner = void (*)(void* runnerCtx, int32_t rowCount, BlockRowTask task, void* ctx);
void setBlockRowRunner(BlockRowRunner runner, void* runnerCtx);

// Releases the sub-records of every block of `vectors` (count records).
void releaseSubRecords(BlockVector* vectors, int32_t count);
