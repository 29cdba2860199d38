/*
 * Finds a motion vector for each 16x16 block of a frame by trying all displacements in four
 * reference planes, and four 8x8 vectors where the match stays poor. A frame search packs its
 * inputs into one context, and each block row runs as a separate task writing its own slice of the
 * vector array. The plain and table-driven searches share this path and differ in the scan
 * function passed down. Sub-records must be attached to the vectors beforehand, or no block can
 * split.
 */
#include "search/block_search.h"

#include "base/plane_geometry.h"
#include "search/cpu_dispatch.h"
#include "search/sad_kernels.h"

namespace {

// Displacements run from -kSearchRange to kSearchRange - 1 with no clamping, so the planes'
// padding must cover that reach around the block.
CandidateResult scanWith(const SearchPlanes& planes, intptr_t offset, SadFn sad, TieRule ties) {
  // The starting error exceeds any block's SAD (at most 256 * 255 = 65280 for 16x16), so the first
  // candidate always replaces it and bestLength is set before a tie can consult it.
  CandidateResult best{0, 0, 0, 2147483647};
  int32_t bestLength = 0;
  const uint8_t* block = planes.cur + offset;
  const intptr_t stride = planes.stride;
  for (int kind = 0; kind < 4; ++kind) {
    const uint8_t* origin = planes.ref[kind] + offset;
    for (int dy = -kSearchRange; dy < kSearchRange; ++dy) {
      const uint8_t* row = origin + dy * stride;
      for (int dx = -kSearchRange; dx < kSearchRange; ++dx) {
        const int32_t s = sad(block, row + dx, planes.stride);
        // In scan order: a later candidate wins by a smaller SAD, or under the
        // nearest rule by an equal SAD and a shorter vector.
        const int32_t length = halfPelLengthSquared(dx, dy, kind);
        // With a best SAD of 500 at length 20, a later 500 at length 8 wins under Nearest but not
        // under First; equal lengths keep the earlier one.
        if (s < best.error ||
            (ties == TieRule::Nearest && s == best.error && length < bestLength)) {
          best = CandidateResult{dx, dy, kind, s};
          bestLength = length;
        }
      }
    }
  }
  return best;
}

// The exhaustive scan with the plain kernels, or with the table's.
using ScanFn = CandidateResult (*)(const SearchKernels* k, const SearchPlanes&, intptr_t, int,
                                   TieRule);

// Ignores the kernel table, so callers may pass nullptr for it.
CandidateResult scanReference(const SearchKernels*, const SearchPlanes& planes, intptr_t offset,
                              int size, TieRule ties) {
  return scanWith(planes, offset, size == kBlockSize ? sad16x16_c : sad8x8_c, ties);
}

// Reads the table for every block, so k must not be null here.
CandidateResult scanDispatched(const SearchKernels* k, const SearchPlanes& planes, intptr_t offset,
                               int size, TieRule ties) {
  return scanWith(planes, offset, size == kBlockSize ? k->sad16x16 : k->sad8x8, ties);
}

// The per-block steps shared by every scan: the 16x16 scan, then the 8x8 split.
bool searchRowWith(ScanFn scan, const SearchKernels* k, TieRule ties, const SearchPlanes& planes,
                   int32_t blockRow, BlockVector* rowVectors, int32_t blockCols) {
  bool allocated = true;
  const intptr_t stride = planes.stride;
  // Skips the top and left padding: block row 2 starts 32 picture rows below the border. Widening
  // to intptr_t comes before the multiplications.
  const intptr_t rowOffset = (kBorder + intptr_t(kBlockSize) * blockRow) * stride + kBorder;
  for (int32_t j = 0; j < blockCols; ++j) {
    BlockVector& v = rowVectors[j];
    const intptr_t offset = rowOffset + intptr_t(kBlockSize) * j;
    storeResult(v, scan(k, planes, offset, kBlockSize, ties));
    // storeResult has already cleared the split flag, so sub-records left from an earlier search
    // do not count.
    if (v.error <= kSplitThreshold) continue;

    bool fresh[4];
    if (!ensureSubRecords(v, fresh)) {  // no memory for the quarters: the block stays whole
      allocated = false;
      continue;
    }
    // Each quarter scans the full range afresh, not around the block's own vector.
    CandidateResult quarters[4];
    for (int q = 0; q < 4; ++q)
      quarters[q] = scan(k, planes, subBlockOffset(offset, q, stride), kSubBlockSize, ties);
    storeSplit(v, quarters);
  }
  return allocated;
}

// Lives on searchFrame's stack, so runRows must not return before the last row is done.
struct FrameSearch {
  const SearchPlanes* planes;
  BlockVector* vectors;
  int32_t blockCols;
  ScanFn scan;
  const SearchKernels* k;
  TieRule ties;
};

void runRow(void* ctx, int32_t row) {
  auto* f = static_cast<FrameSearch*>(ctx);
  searchRowWith(f->scan, f->k, f->ties, *f->planes, row, f->vectors + intptr_t(row) * f->blockCols,
                f->blockCols);
}

void searchFrame(ScanFn scan, const SearchKernels* k, TieRule ties, const RowRunner& runner,
                 const uint8_t* curLuma, const uint8_t* prevLuma, const uint8_t* prevLumaV,
                 const uint8_t* prevLumaH, const uint8_t* prevLumaD, int32_t width, int32_t height,
                 BlockVector* vectors) {
  // The plane order must match HalfPelKind, because the index of the winning plane is stored as
  // the vector's kind.
  const SearchPlanes planes{curLuma,
                            {prevLuma, prevLumaV, prevLumaH, prevLumaD},
                            width,
                            height,
                            int32_t(paddedSide(width))};
  // Rounds up so a partial block at the edge is searched too, reading into the padding: height
  // 1080 gives 1095 >> 4 = 68 rows.
  const int32_t blockRows = (height + 15) >> 4;
  const int32_t blockCols = (width + 15) >> 4;
  FrameSearch f{&planes, vectors, blockCols, scan, k, ties};
  runRows(runner, blockRows, runRow, &f);
}

}  // namespace

CandidateResult scanCandidatesReference(const SearchPlanes& planes, intptr_t offset, int size,
                                        TieRule ties) {
  return scanReference(nullptr, planes, offset, size, ties);
}

void searchBlockMotionExhaustive(const uint8_t* curLuma, const uint8_t* prevLuma,
                                 const uint8_t* prevLumaV, const uint8_t* prevLumaH,
                                 const uint8_t* prevLumaD, int32_t width, int32_t height,
                                 BlockVector* vectors, const SearchKernels& k, TieRule ties,
                                 const RowRunner& runner) {
  searchFrame(scanDispatched, &k, ties, runner, curLuma, prevLuma, prevLumaV, prevLumaH, prevLumaD,
              width, height, vectors);
}

void searchBlockMotionReference(const uint8_t* curLuma, const uint8_t* prevLuma,
                                const uint8_t* prevLumaV, const uint8_t* prevLumaH,
                                const uint8_t* prevLumaD, int32_t width, int32_t height,
                                BlockVector* vectors, TieRule ties) {
  searchFrame(scanReference, nullptr, ties, RowRunner{}, curLuma, prevLuma, prevLumaV, prevLumaH,
              prevLumaD, width, height, vectors);
}

// Block 3's quarter 2 gets &subs[14]. Only pointers are stored, so subs must outlive their use
// through vectors.
void attachSubRecords(BlockVector* vectors, int32_t count, BlockVector* subs) {
  for (int32_t b = 0; b < count; ++b)
    for (int k = 0; k < 4; ++k) vectors[b].sub[k] = &subs[4 * intptr_t(b) + k];
}
