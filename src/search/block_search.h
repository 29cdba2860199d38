// Exhaustive half-pel block motion search with the 8x8 split.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/row_runner.h"
#include "search/block_vector.h"

struct SearchKernels;  // search/cpu_dispatch.h

// How a run searches its frames: the fast exact search (the default), the
// dense scan for every block, the exhaustive scan with the level's kernels, or
// the plain reference path (for tests and benchmarks; TORVANE_SEARCH and
// --search name them).
enum class SearchMode { Fast, Dense, Exhaustive, Reference };
constexpr int kSearchModeCount = 4;
constexpr const char* kSearchModeNames[kSearchModeCount] = {"fast", "dense", "exhaustive",
                                                            "reference"};

// The index of the mode of that name, or -1.
inline int searchModeIndex(const char* name) {
  if (name != nullptr)
    for (int i = 0; i < kSearchModeCount; ++i)
      if (std::strcmp(name, kSearchModeNames[i]) == 0) return i;
  return -1;
}
// The mode of that name; Fast for any other name or none.
inline SearchMode searchModeFromName(const char* name) {
  const int i = searchModeIndex(name);
  return i >= 0 ? SearchMode(i) : SearchMode::Fast;
}

// Which candidate a search keeps among those of equal SAD: the first in scan
// order (the filter's rule, the default), or the nearest: the shortest in half
// pels (halfPelLengthSquared), then the first in scan order. Every (sub-)block
// search keeps its own best by the rule; the SADs, and so the splits, are the
// same under both.
enum class TieRule { First, Nearest };
constexpr int kTieRuleCount = 2;
constexpr const char* kTieRuleNames[kTieRuleCount] = {"first", "nearest"};

// The five padded luma planes of one search, all of the same geometry.
struct SearchPlanes {
  const uint8_t* cur;     // current luma (padded)
  const uint8_t* ref[4];  // indexed by HalfPelKind: prevLuma, prevLumaV, prevLumaH, prevLumaD
  int32_t width;          // picture W
  int32_t height;         // picture H
  int32_t stride;         // paddedWidth, W + 96
};

// Best candidate of one (sub-)block whose top-left sample is at `offset` in the
// padded planes: the smallest SAD, among equal ones by the tie rule (scan
// order: over planes, then dy, then dx).
struct CandidateResult {
  int32_t dx;
  int32_t dy;
  int32_t kind;
  int32_t error;
};

// Writes a scan's result into a block or sub-block record (unsplit).
inline void storeResult(BlockVector& v, const CandidateResult& r) {
  v.dx = r.dx;
  v.dy = r.dy;
  v.kind = r.kind;
  v.error = r.error;
  v.split = false;
}

// Writes the four quarters' results into a block's sub-records (which must
// exist); the split stands when they together reach at most 0.7 of the
// block's SAD.
inline void storeSplit(BlockVector& v, const CandidateResult quarters[4]) {
  int32_t sum = 0;
  for (int q = 0; q < 4; ++q) {
    storeResult(*v.sub[q], quarters[q]);
    sum += quarters[q].error;
  }
  v.split = keepSplit(v.error, sum);
}

// Whether the block has its four sub-records (attached with the array, see
// attachSubRecords: the search allocates nothing); fresh[k] tells which were
// never written. False for a block without them: it must then stay whole.
inline bool ensureSubRecords(BlockVector& v, bool fresh[4]) {
  for (int k = 0; k < 4; ++k) {
    if (v.sub[k] == nullptr) return false;
    fresh[k] = v.sub[k]->error == BlockVector().error;
  }
  return true;
}

// Offset of quarter k (0 TL, 1 TR, 2 BL, 3 BR) of the block at `offset`.
inline intptr_t subBlockOffset(intptr_t offset, int k, intptr_t stride) {
  return offset + (k >> 1) * kSubBlockSize * stride + (k & 1) * kSubBlockSize;
}

// Plain exhaustive scan: every one of the 4 x 64 x 64 candidates in order.
CandidateResult scanCandidatesReference(const SearchPlanes& planes, intptr_t offset, int size,
                                        TieRule ties = TieRule::First);

// The exhaustive scan of every candidate with the table's kernels, its rows
// through `runner`.
void searchBlockMotionExhaustive(const uint8_t* curLuma, const uint8_t* prevLuma,
                                 const uint8_t* prevLumaV, const uint8_t* prevLumaH,
                                 const uint8_t* prevLumaD, int32_t width, int32_t height,
                                 BlockVector* vectors, const SearchKernels& k, TieRule ties,
                                 const RowRunner& runner);

// The same frame search through the plain reference path only.
void searchBlockMotionReference(const uint8_t* curLuma, const uint8_t* prevLuma,
                                const uint8_t* prevLumaV, const uint8_t* prevLumaH,
                                const uint8_t* prevLumaD, int32_t width, int32_t height,
                                BlockVector* vectors, TieRule ties = TieRule::First);

// ---- The fast exact search ----
//
// Gives exactly the results of the plain exhaustive scan under either tie
// rule. Candidates are skipped only when a lower bound of their SAD (from box
// sums of the reference planes; each bound is <= the SAD by the triangle
// inequality) proves that they cannot be the best by the rule.

// One parallel task of a frame's search: blocks [j0, j1) of block row `row`.
struct SearchPiece {
  int32_t row;
  int32_t j0;
  int32_t j1;
};

// Box sums of the four reference planes of one frame: the 8x8 sums the 16x16
// blocks' bounds read (the 8x8 sub-blocks, searched for the few blocks that
// split, sum the 4x4 boxes around them themselves). Allocated once per run.
struct SearchWorkspace {
  int32_t width;
  int32_t height;
  int32_t stride;         // paddedWidth
  int32_t rows;           // paddedHeight
  uint16_t* sum8[4];      // per reference plane
  int32_t* piecesLeft;    // per block row: its pieces not yet searched in this frame
  int32_t* sumBandsLeft;  // per band of kSumBandRows rows: the plane bands its sums still wait for
  // The next frame's pieces in task order (at most one per block), laid out
  // from the blocks' costs in the last frame by the thread that finishes its
  // last piece; piecesLaid says how many (0: none laid out yet).
  SearchPiece* pieces;
  int32_t piecesLaid;
  int32_t piecesUnfinished;  // this frame's pieces not yet searched
  uint16_t* blockCosts;      // per block: what its search cost in the last frame (scan units)
  uint8_t* denseFrames;      // per block: how its bounded scans went (when to go straight to dense)
};

// The box sums of rows [y0, y1) of the four reference planes, which read the
// planes' rows y0 ... y1+6; a caller can fill them band by band, as the planes'
// rows become ready, and then tell the search (SearchHooks::sumsReady).
constexpr int32_t kSumBandRows = 16;
void prepareSearchRows(SearchWorkspace& workspace, const SearchPlanes& planes, int32_t y0,
                       int32_t y1, const SearchKernels& k);
// The same for the one plane planes.ref[kind] (HalfPelKind): the four kinds'
// sums of a band can be computed apart, in any order.
void prepareSearchRowsOf(SearchWorkspace& workspace, const SearchPlanes& planes, int kind,
                         int32_t y0, int32_t y1, const SearchKernels& k);

// nullptr when the memory cannot be had. `allocate` (malloc when null) must
// return memory that free releases; the engine passes its run's, which tests can fail.
SearchWorkspace* createSearchWorkspace(int32_t width, int32_t height,
                                       void* (*allocate)(size_t bytes) = nullptr);
void releaseSearchWorkspace(SearchWorkspace* workspace);

// Fills the box sums from the four reference planes, in bands through `runner`.
void prepareSearchWorkspace(SearchWorkspace& workspace, const SearchPlanes& planes,
                            const SearchKernels& k, const RowRunner& runner);

// Called once for every block row whose records are final, for a stage that
// needs no other row's vectors. The fast search calls it on the thread that
// finished the row's last piece, while other rows are still being searched.
using BlockRowDone = void (*)(void* ctx, int32_t blockRow);

// What a caller's own schedule adds to a frame search.
struct SearchHooks {
  BlockRowDone rowDone = nullptr;  // then called for every block row
  void* rowDoneCtx = nullptr;
  bool sumsReady = false;  // the workspace holds this frame's box sums already
  // Called by every piece of a block row before it reads the row's pixels of
  // the current frame, on the piece's thread; it returns when they are there
  // (a caller that fills the current plane's rows lazily, in the same job).
  BlockRowDone rowNeeded = nullptr;
  void* rowNeededCtx = nullptr;
  // The caller's own tasks, run in the search's job after its pieces (as the
  // runner's later tasks): they fill the threads' gaps while the last pieces
  // finish. They must touch nothing the search or rowDone reads or writes.
  BlockRowTask sideTask = nullptr;  // called for every index in [0, sideTasks)
  void* sideTaskCtx = nullptr;
  int32_t sideTasks = 0;
};

// The frame search in the run's mode and tie rule with the run's kernels and workspace
// (nullptr: a temporary one is made), its pieces through `runner`; every hook
// has run on return.
void searchBlockMotion(const uint8_t* curLuma, const uint8_t* prevLuma, const uint8_t* prevLumaV,
                       const uint8_t* prevLumaH, const uint8_t* prevLumaD, int32_t width,
                       int32_t height, BlockVector* vectors, SearchWorkspace* workspace,
                       const SearchKernels& k, SearchMode mode, TieRule ties,
                       const RowRunner& runner, const SearchHooks* hooks = nullptr);

// Points the sub-records of the `count` blocks of `vectors` at their four
// records each in `subs` (4 * count records, stored flat after each other):
// the storage a run allocates once with its vectors array.
void attachSubRecords(BlockVector* vectors, int32_t count, BlockVector* subs);
