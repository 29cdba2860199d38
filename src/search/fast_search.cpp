// The fast exact block search: successive elimination on box sums.
//
// For a (sub-)block of size n split into four quarters, the SAD of a candidate
// is at least the sum over the quarters of |sum of the block's quarter - sum of
// the candidate's quarter| (triangle inequality per quarter). The candidates'
// quarter sums are box sums of the reference planes, built once per frame, so
// the bound of 64 candidates (one dy, every dx) costs a handful of vector
// operations; only the few candidates whose bound can still win get a SAD.
//
// Exactness. The result is the first minimum in scan order, i.e. the smallest
// (SAD, position) pair, position = kind*4096 + (dy+32)*64 + (dx+32). A few
// candidates (hints) are evaluated first; the scan then visits every position in
// order. A candidate is skipped only when its bound proves that its pair is
// larger than the best pair so far: bound > best, or bound == best and its
// position comes after the best's. Pairs only decrease, so a skipped candidate
// could never have been the answer. Under the nearest tie rule the order is
// that of (SAD, length, position) triples, length the vector's squared length
// in half pels, and the same argument holds with the triple: a candidate whose
// bound equals the best SAD is skipped only when its (length, position) comes
// after the best's.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/plane_geometry.h"
#include "search/block_search.h"
#include "search/cpu_dispatch.h"

namespace {

constexpr int32_t kPlaneCandidates = 64 * 64;

inline int ctz64(uint64_t m) { return __builtin_ctzll(m); }

inline bool validVector(int32_t dx, int32_t dy, int32_t kind) {
  return dx >= -kSearchRange && dx < kSearchRange && dy >= -kSearchRange && dy < kSearchRange &&
         kind >= 0 && kind < 4;
}

inline int32_t positionOf(int32_t dx, int32_t dy, int32_t kind) {
  return kind * kPlaneCandidates + (dy + kSearchRange) * 64 + (dx + kSearchRange);
}

uint16_t boxSum(const uint8_t* p, intptr_t stride, int n) {
  uint32_t s = 0;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) s += p[r * stride + c];
  return uint16_t(s);
}

CandidateResult hintOf(const BlockVector& v) { return CandidateResult{v.dx, v.dy, v.kind, 0}; }

CandidateResult resultAt(int32_t position, int32_t error) {
  return CandidateResult{(position & 63) - kSearchRange, ((position >> 6) & 63) - kSearchRange,
                         position >> 12, error};
}

struct BoxTask {
  SearchWorkspace* ws;
  const SearchPlanes* planes;
  BoxSumsFn boxSums;
  int32_t bandRows;
  int32_t bands;
};

void boxBand(void* ctx, int32_t task) {
  auto* t = static_cast<BoxTask*>(ctx);
  const int32_t plane = task / t->bands;
  const int32_t y0 = (task % t->bands) * t->bandRows;
  int32_t y1 = y0 + t->bandRows;
  if (y1 > t->ws->rows) y1 = t->ws->rows;
  t->boxSums(t->planes->ref[plane], t->ws->stride, t->ws->rows, y0, y1, nullptr,
             t->ws->sum8[plane]);
}

// Pieces of block rows are the parallel tasks: rows alone are too few to keep
// many threads busy, and their costs differ (split blocks cost more, a dense
// block as much as dozens of blocks the bounds prune well). Each frame's
// pieces are laid out from what every block cost in the last frame (see
// layPieces): up to eight cheap blocks a piece, one dense block alone, so
// that no piece is long enough to keep the job waiting for it once the
// others are done (with a few dense blocks among eight, the job's last piece
// often took a third of the frame's time on 15 threads).
constexpr int32_t kPieceBlocks = 8;
// Tasks go band by band, kRowsPerBand block rows a band, and within a band
// from left to right, the rows' pieces by where they start: the box sums one
// piece reads (80 sum rows) are mostly those its neighbours above and below
// read, and the band's share of them stays in the cache, where a whole block
// row's is too large. Results never depend on the order.
constexpr int32_t kRowsPerBand = 3;

bool searchBlocksFast(const SearchKernels& k, const SearchPlanes& planes,
                      const SearchWorkspace& workspace, int32_t blockRow, BlockVector* rowVectors,
                      int32_t j0, int32_t j1, bool denseOnly, TieRule ties);
int32_t layPieces(SearchWorkspace& workspace, int32_t blockRows, int32_t blockCols, bool denseOnly,
                  bool oneThread);

struct FastFrame {
  const SearchKernels* k;
  const SearchPlanes* planes;
  SearchWorkspace* ws;
  BlockVector* vectors;
  int32_t blockRows;
  int32_t blockCols;
  BlockRowDone rowDone;
  void* rowDoneCtx;
  bool denseOnly;
  TieRule ties;
  bool oneThread;  // the runner's pieces run one after another
  BlockRowDone rowNeeded;
  void* rowNeededCtx;
  BlockRowTask sideTask;
  void* sideTaskCtx;
  int64_t sideTasks, tasks;  // the caller's tasks, and those with the pieces
};

void fastPiece(void* ctx, int32_t task) {
  auto* f = static_cast<FastFrame*>(ctx);
  const SearchPiece piece = f->ws->pieces[task];
  const int32_t row = piece.row, j0 = piece.j0, j1 = piece.j1;
  if (f->rowNeeded != nullptr) f->rowNeeded(f->rowNeededCtx, row);
  searchBlocksFast(*f->k, *f->planes, *f->ws, row, f->vectors + intptr_t(row) * f->blockCols, j0,
                   j1, f->denseOnly, f->ties);
  // The row's last piece: every other piece's records are visible here
  // (acquire-release on the count), and the row's follow-up can run.
  if (f->rowDone != nullptr &&
      __atomic_sub_fetch(&f->ws->piecesLeft[row], 1, __ATOMIC_ACQ_REL) == 0)
    f->rowDone(f->rowDoneCtx, row);
  // The frame's last piece: every piece has read its place and counted its
  // row, and every block's cost is final, so the next frame's pieces can be
  // laid out here, while the other threads finish the job's other tasks.
  if (__atomic_sub_fetch(&f->ws->piecesUnfinished, 1, __ATOMIC_ACQ_REL) == 0)
    f->ws->piecesLaid = layPieces(*f->ws, f->blockRows, f->blockCols, f->denseOnly, f->oneThread);
}

// The job's task i: a piece, or after them one of the caller's side tasks
// (the runner's later tasks, taken as the pieces run out).
void fastTask(void* ctx, int32_t i) {
  auto* f = static_cast<FastFrame*>(ctx);
  const int32_t pieces = int32_t(f->tasks - f->sideTasks);
  if (i < pieces) fastPiece(ctx, i);
  else f->sideTask(f->sideTaskCtx, i - pieces);
}

struct RowDoneTask {
  BlockRowDone rowDone;
  void* ctx;
};

// For the searches that take the frame whole: every row's pixels first.

void rowDoneTask(void* ctx, int32_t row) {
  auto* t = static_cast<RowDoneTask*>(ctx);
  t->rowDone(t->ctx, row);
}

void needEveryRow(const RowRunner& runner, const SearchHooks* hooks, int32_t blockRows) {
  if (hooks == nullptr || hooks->rowNeeded == nullptr) return;
  RowDoneTask need{hooks->rowNeeded, hooks->rowNeededCtx};
  runRows(runner, blockRows, rowDoneTask, &need);
}

}  // namespace

SearchWorkspace* createSearchWorkspace(int32_t width, int32_t height,
                                       void* (*allocate)(size_t bytes)) {
  if (width <= 0 || height <= 0 || width > (1 << 28) || height > (1 << 28)) return nullptr;
  if (allocate == nullptr) allocate = std::malloc;
  const int32_t stride = int32_t(paddedSide(width)), rows = int32_t(paddedSide(height));
  const size_t plane = size_t(stride) * size_t(rows);
  const size_t counts =
      (size_t(height + 15) >> 4) + (size_t(rows) + kSumBandRows - 1) / kSumBandRows;
  const size_t blocks = (size_t(height + 15) >> 4) * (size_t(width + 15) >> 4);
  const size_t perBlock = sizeof(SearchPiece) + sizeof(uint16_t) + 1;
  if (blocks > (SIZE_MAX - counts * sizeof(int32_t)) / perBlock ||
      plane > (SIZE_MAX - counts * sizeof(int32_t) - blocks * perBlock) / (4 * sizeof(uint16_t)))
    return nullptr;  // 32-bit hosts: too large
  auto* ws = static_cast<SearchWorkspace*>(allocate(sizeof(SearchWorkspace)));
  // The sums, then the rows' piece counts, the sum bands' counts, the pieces,
  // the blocks' costs and their dense frames.
  auto* sums = static_cast<uint16_t*>(
      allocate(4 * plane * sizeof(uint16_t) + counts * sizeof(int32_t) + blocks * perBlock));
  if (ws == nullptr || sums == nullptr) {
    std::free(ws);
    std::free(sums);
    return nullptr;
  }
  ws->width = width;
  ws->height = height;
  ws->stride = stride;
  ws->rows = rows;
  for (int k = 0; k < 4; ++k) ws->sum8[k] = sums + size_t(k) * plane;
  ws->piecesLeft = reinterpret_cast<int32_t*>(sums + 4 * plane);
  ws->sumBandsLeft = ws->piecesLeft + ((height + 15) >> 4);
  ws->pieces = reinterpret_cast<SearchPiece*>(ws->piecesLeft + counts);
  ws->piecesLaid = 0;
  ws->blockCosts = reinterpret_cast<uint16_t*>(ws->pieces + blocks);
  ws->denseFrames = reinterpret_cast<uint8_t*>(ws->blockCosts + blocks);
  std::memset(ws->blockCosts, 0, blocks * sizeof(uint16_t));
  std::memset(ws->denseFrames, 0, blocks);
  return ws;
}

void releaseSearchWorkspace(SearchWorkspace* workspace) {
  if (workspace == nullptr) return;
  std::free(workspace->sum8[0]);
  std::free(workspace);
}

void prepareSearchWorkspace(SearchWorkspace& workspace, const SearchPlanes& planes,
                            const SearchKernels& k, const RowRunner& runner) {
  BoxTask t{&workspace, &planes, k.boxSums, 64, 0};
  t.bands = (workspace.rows + t.bandRows - 1) / t.bandRows;
  runRows(runner, 4 * t.bands, boxBand, &t);
}

void prepareSearchRowsOf(SearchWorkspace& workspace, const SearchPlanes& planes, int kind,
                         int32_t y0, int32_t y1, const SearchKernels& k) {
  k.boxSums(planes.ref[kind], workspace.stride, workspace.rows, y0, y1, nullptr,
            workspace.sum8[kind]);
}

void prepareSearchRows(SearchWorkspace& workspace, const SearchPlanes& planes, int32_t y0,
                       int32_t y1, const SearchKernels& k) {
  for (int kind = 0; kind < 4; ++kind) prepareSearchRowsOf(workspace, planes, kind, y0, y1, k);
}

namespace {

// What the bounded scans of a block may spend before the dense scan is the
// cheaper way, in units of about one 8x8 SAD: a 16x16 SAD costs two, a row of
// 64 bounds two (measured on still footage: most rows end after two terms, and
// the rows ahead are prefetched), and the dense scan about 8000.
// The budget is one and a half times that: a block the bounds prune well but
// late stays bounded.
constexpr int32_t kRowCost = 2;
constexpr int32_t kDenseCost = 8000;
constexpr int32_t kBoundedBudget = 12000;
// What a frame's piece may cost (see layPieces): half a dense scan.
constexpr int32_t kPieceCost = kDenseCost / 2;
// The first rows tell early where the bounds prune nothing: when most of
// their candidates survive, so will most of the rest. Later on, a scan gives
// up as soon as it has spent more than its share of the budget for the rows
// it has passed (of 4 x 64).
constexpr int kProbeRows = 4;
constexpr int32_t kProbeSurvivors = 3 * kProbeRows * 64 / 4;
constexpr int32_t kScanRows = 4 * 64;

// Where a scan finds its candidates' quarter sums: per reference plane, the
// sum of the quarter at the scanned (sub-)block's own position, in rows of
// `stride` sums.
struct QuarterSums {
  const uint16_t* at[4];
  intptr_t stride;
};

QuarterSums blockQuarterSums(const SearchWorkspace& workspace, intptr_t offset) {
  return QuarterSums{{workspace.sum8[0] + offset, workspace.sum8[1] + offset,
                      workspace.sum8[2] + offset, workspace.sum8[3] + offset},
                     workspace.stride};
}

// The 4x4 box sums the sub-blocks of one block read, per reference plane:
// kLocalSide rows of kLocalSide, from kSearchRange above and left of the
// block (its lower right sub-block's last candidate's lower right quarter is
// kSearchRange - 1 + 8 + 4 past the block's corner). The workspace keeps no
// 4x4 sums: few blocks split, and a frame's worth of them would double the
// memory the sums take and the time their writes take.
constexpr int32_t kLocalSide = 2 * kSearchRange + kSubBlockSize + kSubBlockSize / 2;
struct LocalSums {
  uint16_t sums[4][kLocalSide * kLocalSide];
};

// side x side of them (kLocalSide for a block's four sub-blocks, fewer for
// one), around the (sub-)block at `offset`; they read the planes' samples
// from kSearchRange above and left of it to side + 2 past that.
void sumLocalBoxes(const SearchPlanes& planes, intptr_t offset, int32_t side, LocalSums& out) {
  const intptr_t stride = planes.stride;
  const int32_t cols = side + 3;
  uint16_t col4[kLocalSide + 3];  // sums of 4 rows, per column
  for (int kind = 0; kind < 4; ++kind) {
    const uint8_t* p = planes.ref[kind] + offset - kSearchRange * stride - kSearchRange;
    for (int32_t c = 0; c < cols; ++c)
      col4[c] = uint16_t(p[c] + p[stride + c] + p[2 * stride + c] + p[3 * stride + c]);
    for (int32_t y = 0; y < side; ++y) {
      if (y > 0) {
        const uint8_t* leaving = p + (y - 1) * stride;
        const uint8_t* entering = p + (y + 3) * stride;
        for (int32_t c = 0; c < cols; ++c) col4[c] = uint16_t(col4[c] + entering[c] - leaving[c]);
      }
      uint16_t* row = out.sums[kind] + y * kLocalSide;
      for (int32_t c = 0; c < side; ++c)
        row[c] = uint16_t(col4[c] + col4[c + 1] + col4[c + 2] + col4[c + 3]);
    }
  }
}

// Sub-block q's quarter sums in the sums around its block.
QuarterSums subBlockQuarterSums(const LocalSums& local, int q) {
  const intptr_t at = (kSearchRange + (q >> 1) * kSubBlockSize) * kLocalSide + kSearchRange +
                      (q & 1) * kSubBlockSize;
  return QuarterSums{
      {local.sums[0] + at, local.sums[1] + at, local.sums[2] + at, local.sums[3] + at}, kLocalSide};
}

// Under the nearest rule: whether some candidate of row dy of plane `kind`
// may come before (bestLength, bestPos) among equal SADs. The row's shortest
// vector has dx = 0 (|2dx| = 0, or |2dx + 1| = 1 in a horizontal half-pel
// plane); when it is as long as the best, the row's start must come before
// the best's position.
inline bool nearerTieMayWin(int kind, int dy, int32_t bestLength, int32_t bestPos) {
  const int32_t shortest = halfPelLengthSquared(0, dy, kind);
  return shortest < bestLength ||
         (shortest == bestLength && kind * kPlaneCandidates + (dy + kSearchRange) * 64 < bestPos);
}

// The bounded scan; false (and no result) once it has spent the budget, or
// when its first rows show that the bounds prune nothing. No budget: it runs
// to the end. kNearest: the nearest tie rule, else the first in scan order.
template <bool kNearest>
bool scanBounded(const SearchKernels& k, const SearchPlanes& planes, const QuarterSums& sums,
                 intptr_t offset, int size, const CandidateResult* hints, int hintCount,
                 int32_t* budget, CandidateResult& result) {
  const int32_t sadCost = size == kBlockSize ? 2 : 1;
  const int32_t granted = budget != nullptr ? *budget : 0;
  const SadFn sad = size == kBlockSize ? k.sad16x16 : k.sad8x8;
  const intptr_t stride = planes.stride;
  const uint8_t* block = planes.cur + offset;
  const int half = size / 2;

  const intptr_t sumStride = sums.stride;
  intptr_t offsets[4];  // quarter q's sum for the candidate at dx = -32, relative to the dy row
  uint16_t targets[4];  // the block's quarter sums
  for (int q = 0; q < 4; ++q) {
    offsets[q] = (q >> 1) * half * sumStride + (q & 1) * half - kSearchRange;
    targets[q] = boxSum(block + (q >> 1) * half * stride + (q & 1) * half, stride, half);
  }

  int32_t best = 2147483647;
  int32_t bestPos = 2147483647;
  int32_t bestLength = 2147483647;  // the nearest rule's: the best's squared length
  // Whether a candidate at `pos` whose SAD equals the best's comes first.
  auto tieBeats = [&](int32_t pos) {
    if constexpr (kNearest) {
      const CandidateResult c = resultAt(pos, 0);
      const int32_t length = halfPelLengthSquared(c.dx, c.dy, c.kind);
      return length < bestLength || (length == bestLength && pos < bestPos);
    } else {
      return pos < bestPos;
    }
  };
  auto consider = [&](int32_t s, int32_t pos) {
    if (s < best || (s == best && tieBeats(pos))) {
      best = s;
      bestPos = pos;
      if constexpr (kNearest) {
        const CandidateResult c = resultAt(pos, 0);
        bestLength = halfPelLengthSquared(c.dx, c.dy, c.kind);
      }
    }
  };
  for (int h = 0; h < hintCount; ++h) {
    const CandidateResult& c = hints[h];
    if (!validVector(c.dx, c.dy, c.kind)) continue;
    consider(sad(block, planes.ref[c.kind] + offset + c.dy * stride + c.dx, planes.stride),
             positionOf(c.dx, c.dy, c.kind));
  }
  if (best == 2147483647) {  // no usable hint: start from the first candidate
    consider(
        sad(block, planes.ref[0] + offset - kSearchRange * stride - kSearchRange, planes.stride),
        0);
  }

  // The nearest rule's rows of one plane that may hold a nearer tie, bit
  // dy + 32, for the best they were found for (they change only with it).
  uint64_t nearerRows = 0;
  int32_t nearerFor[3] = {-1, -1, -1};  // plane, best's length and position
  auto nearerRowsOf = [&](int kind) {
    if (nearerFor[0] != kind || nearerFor[1] != bestLength || nearerFor[2] != bestPos) {
      nearerRows = 0;
      for (int dy = -kSearchRange; dy < kSearchRange; ++dy)
        if (nearerTieMayWin(kind, dy, bestLength, bestPos))
          nearerRows |= uint64_t(1) << (dy + kSearchRange);
      nearerFor[0] = kind;
      nearerFor[1] = bestLength;
      nearerFor[2] = bestPos;
    }
    return nearerRows;
  };

  uint16_t bounds[64];
  int32_t probed = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const uint8_t* origin = planes.ref[kind] + offset - kSearchRange;
    const uint16_t* sumOrigin = sums.at[kind];
    for (int dy = -kSearchRange; dy < kSearchRange;) {
      // Where a tie still wins, only a larger SAD is out; elsewhere an equal
      // one is too: the rows up to the best's take one limit, the rows after it
      // the other (under the nearest rule: the rows of vectors that may be
      // nearer than the best's, and the others).
      const int32_t pos0 = kind * kPlaneCandidates + (dy + kSearchRange) * 64;
      int32_t rows = kSearchRange - dy;
      bool tieWins;
      if constexpr (kNearest) {
        // The run of rows from dy alike: up to the first that is not.
        const uint64_t ahead = nearerRowsOf(kind) >> (dy + kSearchRange);
        tieWins = (ahead & 1) != 0;
        const uint64_t unlike = tieWins ? ~ahead : ahead;
        if (unlike != 0 && ctz64(unlike) < rows) rows = ctz64(unlike);
      } else {
        tieWins = pos0 < bestPos;
      }
      const uint32_t below = tieWins ? uint32_t(best) + 1 : uint32_t(best);
      if (below == 0) {
        // SAD 0 found: no candidate of these rows can win.
        if constexpr (kNearest) {
          dy += rows;
          continue;
        } else {
          result = resultAt(bestPos, best);  // and every remaining candidate comes later
          return true;
        }
      }
      if (!kNearest && tieWins && (bestPos - pos0 + 63) / 64 < rows)
        rows = (bestPos - pos0 + 63) / 64;
      uint64_t m = 0;
      const int32_t empty = k.boundRows(sumOrigin + dy * sumStride, sumStride, rows, offsets,
                                        targets, below, bounds, &m);
      if (budget != nullptr) *budget -= kRowCost * (empty < rows ? empty + 1 : empty);
      dy += empty;
      if (empty == rows) continue;
      if (budget != nullptr && kind == 0 && dy < -kSearchRange + kProbeRows) {
        probed += __builtin_popcountll(m);
        if (probed > kProbeSurvivors) return false;
      }
      if (budget != nullptr) {
        const int64_t rowsPassed = kind * 64 + dy + kSearchRange + 1;
        if (int64_t(granted - *budget) * kScanRows > int64_t(granted) * rowsPassed) return false;
      }
      const int32_t rowPos = kind * kPlaneCandidates + (dy + kSearchRange) * 64;
      while (m != 0) {
        const int i = ctz64(m);
        m &= m - 1;
        const int32_t pos = rowPos + i;
        const int32_t bound = bounds[i];
        if (bound > best || (bound == best && !tieBeats(pos))) continue;  // best improved meanwhile
        if (budget != nullptr && (*budget -= sadCost) < 0) return false;
        const uint8_t* candidate = origin + dy * stride + i;
        if (size == kBlockSize) {
          // The top half's SAD and the bottom quarters' bound are a bound
          // too, and most candidates are out after the top half.
          const uint16_t* at = sumOrigin + dy * sumStride + i;
          const int d2 = int(targets[2]) - int(at[offsets[2]]);
          const int d3 = int(targets[3]) - int(at[offsets[3]]);
          const int32_t top = k.sad16x8(block, candidate, planes.stride);
          const int32_t partial = top + (d2 < 0 ? -d2 : d2) + (d3 < 0 ? -d3 : d3);
          if (partial > best || (partial == best && !tieBeats(pos))) continue;
          consider(top + k.sad16x8(block + 8 * stride, candidate + 8 * stride, planes.stride), pos);
          continue;
        }
        consider(sad(block, candidate, planes.stride), pos);
      }
      ++dy;
    }
  }
  result = resultAt(bestPos, best);
  return true;
}

// Under the nearest rule, the nearest of the candidates whose SAD is `error`,
// the minimum, given the first of them in scan order: every candidate whose
// (length, position) comes before the best's so far is scored.
CandidateResult nearestOfEqual(const SearchKernels& k, const SearchPlanes& planes, intptr_t offset,
                               int size, CandidateResult first) {
  const SadFn sad = size == kBlockSize ? k.sad16x16 : k.sad8x8;
  const intptr_t stride = planes.stride;
  const uint8_t* block = planes.cur + offset;
  CandidateResult best = first;
  int32_t bestLength = halfPelLengthSquared(first.dx, first.dy, first.kind);
  int32_t bestPos = positionOf(first.dx, first.dy, first.kind);
  for (int kind = 0; kind < 4 && bestLength > 0; ++kind) {
    const uint8_t* origin = planes.ref[kind] + offset;
    for (int dy = -kSearchRange; dy < kSearchRange; ++dy) {
      if (!nearerTieMayWin(kind, dy, bestLength, bestPos)) continue;
      const uint8_t* row = origin + dy * stride;
      for (int dx = -kSearchRange; dx < kSearchRange; ++dx) {
        const int32_t length = halfPelLengthSquared(dx, dy, kind);
        const int32_t pos = positionOf(dx, dy, kind);
        if (length > bestLength || (length == bestLength && pos >= bestPos)) continue;
        if (size == kBlockSize) {  // most are out after the top half
          if (k.sad16x8(block, row + dx, planes.stride) > first.error) continue;
        }
        if (sad(block, row + dx, planes.stride) != first.error) continue;
        best = CandidateResult{dx, dy, kind, first.error};
        bestLength = length;
        bestPos = pos;
      }
    }
  }
  return best;
}

// Every candidate of the block at once: its result, and the four quarters'
// when it splits. The dense scan keeps the first minima in scan order; under
// the nearest rule it tells which minima other candidates share too, and the
// nearest of those is looked for from there.
bool searchBlockDense(const SearchKernels& k, const SearchPlanes& planes, intptr_t offset,
                      BlockVector& v, TieRule ties) {
  const uint8_t* refs[4] = {planes.ref[0] + offset, planes.ref[1] + offset, planes.ref[2] + offset,
                            planes.ref[3] + offset};
  DenseMinima m;
  const bool nearest = ties == TieRule::Nearest;
  (nearest ? k.denseScanTies : k.denseScan)(planes.cur + offset, refs, planes.stride, m);
  const CandidateResult whole = resultAt(m.position[0], m.error[0]);
  storeResult(v,
              nearest && m.tied[0] ? nearestOfEqual(k, planes, offset, kBlockSize, whole) : whole);
  if (v.error <= kSplitThreshold) return true;
  bool fresh[4];
  if (!ensureSubRecords(v, fresh))
    return false;  // no memory for the quarters: the block stays whole
  CandidateResult quarters[4];
  for (int q = 0; q < 4; ++q) {
    quarters[q] = resultAt(m.position[1 + q], m.error[1 + q]);
    if (nearest && m.tied[1 + q])
      quarters[q] = nearestOfEqual(k, planes, subBlockOffset(offset, q, planes.stride),
                                   kSubBlockSize, quarters[q]);
  }
  storeSplit(v, quarters);
  return true;
}

// The bounded scans of the block and, when it splits, of its quarters. False
// when one of them ran out of budget; the record may then be half written.
// `spent`: what they cost when they got through.
template <bool kNearest>
bool searchBlockBounded(const SearchKernels& k, const SearchPlanes& planes,
                        const SearchWorkspace& workspace, intptr_t offset, BlockVector& v,
                        const BlockVector* left, bool& allocated, int32_t& spent) {
  const intptr_t stride = planes.stride;
  // Likely winners: no motion, this block's vector of the last frame, the left neighbour's.
  CandidateResult hints[3] = {{0, 0, FullPel, 0}, hintOf(v), {0, 0, FullPel, 0}};
  int hintCount = 2;
  if (left != nullptr) hints[hintCount++] = hintOf(*left);
  CandidateResult r;
  int32_t budget = kBoundedBudget;
  if (!scanBounded<kNearest>(k, planes, blockQuarterSums(workspace, offset), offset, kBlockSize,
                             hints, hintCount, &budget, r))
    return false;
  storeResult(v, r);
  spent = kBoundedBudget - budget;
  if (v.error <= kSplitThreshold) return true;

  bool fresh[4];
  if (!ensureSubRecords(v, fresh)) {  // no memory for the quarters: the block stays whole
    allocated = false;
    return true;
  }
  LocalSums local;
  sumLocalBoxes(planes, offset, kLocalSide, local);
  CandidateResult quarters[4];
  for (int q = 0; q < 4; ++q) {
    CandidateResult subHints[3] = {{0, 0, FullPel, 0}, hintOf(v), hintOf(*v.sub[q])};
    if (!scanBounded<kNearest>(k, planes, subBlockQuarterSums(local, q),
                               subBlockOffset(offset, q, stride), kSubBlockSize, subHints,
                               fresh[q] ? 2 : 3, &budget, quarters[q]))
      return false;
  }
  storeSplit(v, quarters);
  spent = kBoundedBudget - budget;
  return true;
}

// A block's record of how its bounded scans went: after one ran out of
// budget the block goes dense for 1, 2, 4, 8, then 15 frames before trying
// again (the frames left take four bits); after one that got through but cost
// more than a dense scan, for the next frame.
constexpr uint8_t kDenseLevels = 5;
inline int denseLevel(uint8_t memory) { return memory >> 4; }
inline int denseFramesLeft(uint8_t memory) { return memory & 15; }
inline uint8_t denseMemory(int level, int framesLeft) { return uint8_t(level << 4 | framesLeft); }

// Blocks [j0, j1) of one block row. A block the bounds prune well is searched
// by the bounded scans; one where too many candidates survive (noise, grain on
// flat areas) goes dense, and stays dense for a while.
bool searchBlocksFast(const SearchKernels& k, const SearchPlanes& planes,
                      const SearchWorkspace& workspace, int32_t blockRow, BlockVector* rowVectors,
                      int32_t j0, int32_t j1, bool denseOnly, TieRule ties) {
  bool allocated = true;
  const intptr_t stride = planes.stride;
  const intptr_t rowOffset = (kBorder + intptr_t(kBlockSize) * blockRow) * stride + kBorder;
  const intptr_t rowBlocks = intptr_t(blockRow) * ((workspace.width + 15) >> 4);
  uint8_t* memory = workspace.denseFrames + rowBlocks;
  uint16_t* cost = workspace.blockCosts + rowBlocks;
  for (int32_t j = j0; j < j1; ++j) {
    BlockVector& v = rowVectors[j];
    const intptr_t offset = rowOffset + intptr_t(kBlockSize) * j;
    const int level = denseLevel(memory[j]), left = denseFramesLeft(memory[j]);
    cost[j] = kDenseCost;
    if (denseOnly || left > 0) {
      if (!denseOnly) memory[j] = denseMemory(level, left - 1);
    } else if (int32_t spent = 0;
               ties == TieRule::Nearest
                   ? searchBlockBounded<true>(k, planes, workspace, offset, v,
                                              j > j0 ? &rowVectors[j - 1] : nullptr, allocated,
                                              spent)
                   : searchBlockBounded<false>(k, planes, workspace, offset, v,
                                               j > j0 ? &rowVectors[j - 1] : nullptr, allocated,
                                               spent)) {
      memory[j] = spent > kDenseCost ? denseMemory(level, 1) : 0;
      cost[j] = uint16_t(spent);
      continue;
    } else {
      const int next = level < kDenseLevels ? level + 1 : kDenseLevels;
      memory[j] = denseMemory(next, (1 << next) / 2 < 15 ? (1 << next) / 2 : 15);
      cost[j] = kBoundedBudget + kDenseCost;
    }
    if (!searchBlockDense(k, planes, offset, v, ties)) allocated = false;
  }
  return allocated;
}

// Whether most blocks go straight to the dense scan in this frame.
bool mostlyDense(const SearchWorkspace& workspace, int32_t blocks) {
  int32_t dense = 0;
  for (int32_t b = 0; b < blocks; ++b) dense += denseFramesLeft(workspace.denseFrames[b]) > 0;
  return 2 * dense > blocks;
}

// The frame's pieces into workspace.pieces in task order, and each row's count
// into piecesLeft; returns how many there are. A piece takes up to
// kPieceBlocks blocks whose searches cost at most kPieceCost together in the
// last frame, or a single block that cost more; in a frame where most blocks
// go dense, up to four dense blocks. Within a band the row whose next piece
// starts furthest left goes next (the upper one of a tie). On one thread a
// piece is a whole row: each block then has its left neighbour's vector as a
// hint, and the order of the pieces balances nothing.
int32_t layPieces(SearchWorkspace& workspace, int32_t blockRows, int32_t blockCols, bool denseOnly,
                  bool oneThread) {
  const int32_t maxBlocks = oneThread ? blockCols : kPieceBlocks;
  const int64_t units = oneThread ? INT64_MAX
                        : denseOnly || mostlyDense(workspace, blockRows * blockCols)
                            ? 4 * kDenseCost
                            : kPieceCost;
  int32_t count = 0;
  for (int32_t first = 0; first < blockRows; first += kRowsPerBand) {
    const int32_t rows = blockRows - first < kRowsPerBand ? blockRows - first : kRowsPerBand;
    int32_t next[kRowsPerBand];  // each row's first block not yet in a piece
    for (int32_t r = 0; r < rows; ++r) {
      next[r] = 0;
      workspace.piecesLeft[first + r] = 0;
    }
    for (;;) {
      int32_t r = -1;
      for (int32_t i = 0; i < rows; ++i)
        if (next[i] < blockCols && (r < 0 || next[i] < next[r])) r = i;
      if (r < 0) break;
      const int32_t row = first + r;
      const uint16_t* cost = workspace.blockCosts + intptr_t(row) * blockCols;
      const int32_t j0 = next[r];
      int32_t j = j0 + 1;
      int64_t spent = cost[j0];
      while (j < blockCols && j - j0 < maxBlocks && spent <= units - cost[j]) spent += cost[j++];
      workspace.pieces[count++] = SearchPiece{row, j0, j};
      ++workspace.piecesLeft[row];
      next[r] = j;
    }
  }
  return count;
}

}  // namespace

void searchBlockMotion(const uint8_t* curLuma, const uint8_t* prevLuma, const uint8_t* prevLumaV,
                       const uint8_t* prevLumaH, const uint8_t* prevLumaD, int32_t width,
                       int32_t height, BlockVector* vectors, SearchWorkspace* workspace,
                       const SearchKernels& k, SearchMode mode, TieRule ties,
                       const RowRunner& runner, const SearchHooks* hooks) {
  const BlockRowDone rowDone = hooks != nullptr ? hooks->rowDone : nullptr;
  void* const rowDoneCtx = hooks != nullptr ? hooks->rowDoneCtx : nullptr;
  const bool sumsReady = hooks != nullptr && hooks->sumsReady;
  const int32_t sideTasks = hooks != nullptr && hooks->sideTask != nullptr ? hooks->sideTasks : 0;
  const int32_t blockRows = (height + 15) >> 4;
  RowDoneTask afterwards{rowDone, rowDoneCtx};
  if (mode == SearchMode::Reference) {
    needEveryRow(runner, hooks, blockRows);
    searchBlockMotionReference(curLuma, prevLuma, prevLumaV, prevLumaH, prevLumaD, width, height,
                               vectors, ties);
    if (rowDone != nullptr) runRows(runner, blockRows, rowDoneTask, &afterwards);
    if (sideTasks > 0) runRows(runner, sideTasks, hooks->sideTask, hooks->sideTaskCtx);
    return;
  }
  SearchWorkspace* temporary = nullptr;
  bool prepared = sumsReady;
  if (mode != SearchMode::Exhaustive &&
      (workspace == nullptr || workspace->width != width || workspace->height != height)) {
    workspace = temporary = createSearchWorkspace(width, height);
    prepared = false;
  }
  if (mode == SearchMode::Exhaustive || workspace == nullptr) {
    needEveryRow(runner, hooks, blockRows);
    searchBlockMotionExhaustive(curLuma, prevLuma, prevLumaV, prevLumaH, prevLumaD, width, height,
                                vectors, k, ties, runner);
    if (rowDone != nullptr) runRows(runner, blockRows, rowDoneTask, &afterwards);
    if (sideTasks > 0) runRows(runner, sideTasks, hooks->sideTask, hooks->sideTaskCtx);
    return;
  }
  const SearchPlanes planes{curLuma,
                            {prevLuma, prevLumaV, prevLumaH, prevLumaD},
                            width,
                            height,
                            int32_t(paddedSide(width))};
  if (!prepared && mode == SearchMode::Fast) prepareSearchWorkspace(*workspace, planes, k, runner);
  const int32_t blockCols = (width + 15) >> 4;
  const bool oneThread = runner.run == nullptr || runner.threads <= 1;
  const int32_t pieces =
      workspace->piecesLaid > 0
          ? workspace->piecesLaid
          : layPieces(*workspace, blockRows, blockCols, mode == SearchMode::Dense, oneThread);
  workspace->piecesLaid = 0;
  workspace->piecesUnfinished = pieces;
  FastFrame f{&k,
              &planes,
              workspace,
              vectors,
              blockRows,
              blockCols,
              rowDone,
              rowDoneCtx,
              mode == SearchMode::Dense,
              ties,
              oneThread,
              hooks != nullptr ? hooks->rowNeeded : nullptr,
              hooks != nullptr ? hooks->rowNeededCtx : nullptr,
              sideTasks > 0 ? hooks->sideTask : nullptr,
              sideTasks > 0 ? hooks->sideTaskCtx : nullptr,
              sideTasks,
              0};
  f.tasks = int64_t(pieces) + sideTasks;
  runRowsThen(runner, int32_t(f.tasks - sideTasks), sideTasks, fastTask, &f);
  releaseSearchWorkspace(temporary);
}
