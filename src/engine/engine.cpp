#include "engine/engine.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/plane_geometry.h"
#include "pipeline/frame_stages.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"

namespace {

// Every buffer field of the record, in the order startRun allocates them,
// with its element size and whether it holds padded or picture samples.
struct BufferSlot {
  size_t offset;
  size_t elementSize;
  bool padded;
};

#define TORVANE_SLOT(field, padded) \
  BufferSlot { offsetof(RunState, field), sizeof(*RunState{}.field), padded }

const BufferSlot kSlots[] = {
    // The first set of the luma reference: full-pel, vertical, diagonal, horizontal.
    TORVANE_SLOT(lumaRef[0][FullPel], true),
    TORVANE_SLOT(lumaRef[0][HalfVertical], true),
    TORVANE_SLOT(lumaRef[0][HalfDiagonal], true),
    TORVANE_SLOT(lumaRef[0][HalfHorizontal], true),
    TORVANE_SLOT(prevU, false),
    TORVANE_SLOT(compU, false),
    TORVANE_SLOT(prevV, false),
    TORVANE_SLOT(compV, false),
    TORVANE_SLOT(compLuma, false),
    TORVANE_SLOT(curU, false),
    TORVANE_SLOT(curV, false),
    TORVANE_SLOT(curLuma, true),
};
// vectors comes next, then these (nextRgb last: hasRunBuffers asks for it).
const BufferSlot kRgbSlots[] = {
    TORVANE_SLOT(compRgb, false),
    TORVANE_SLOT(prevRgb, false),
    TORVANE_SLOT(nextRgb, false),
};
#undef TORVANE_SLOT

void*& slotPointer(RunState* run, const BufferSlot& slot) {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(run) + slot.offset);
}

bool allocateSlots(RunState* run, const BufferSlot* slots, size_t count, BufferAllocator allocate) {
  for (size_t i = 0; i < count; ++i) {
    const size_t n = slots[i].padded ? size_t(run->paddedSize) : size_t(run->pixelCount);
    void* p = allocate(n * slots[i].elementSize);
    if (p == nullptr) return false;
    slotPointer(run, slots[i]) = p;
  }
  return true;
}

// The half-pel planes of the second set of lumaRef, in this order.
constexpr HalfPelKind kSecondSetKinds[] = {HalfVertical, HalfDiagonal, HalfHorizontal};

// The second set's own half-pel planes (those it does not share with the first).
void releaseSecondSet(RunState* run) {
  for (HalfPelKind kind : kSecondSetKinds) {
    if (run->lumaRef[1][kind] != run->lumaRef[0][kind]) std::free(run->lumaRef[1][kind]);
    run->lumaRef[1][kind] = run->lumaRef[0][kind];
  }
}

// The second set of reference planes and box sums, for building the next
// frame's reference while a frame is searched; the run does without it (and
// without the workspace it goes with): both sets then share the first's planes.
void allocateNextReference(RunState* run, BufferAllocator allocate) {
  for (int k = 0; k < 4; ++k) run->lumaRef[1][k] = run->lumaRef[0][k];
  if (run->searchWorkspace == nullptr) return;
  const size_t n = size_t(run->paddedSize);
  bool ok = true;
  for (HalfPelKind kind : kSecondSetKinds) {
    void* p = ok ? allocate(n) : nullptr;
    ok = p != nullptr;
    if (ok) run->lumaRef[1][kind] = static_cast<uint8_t*>(p);
  }
  if (ok)
    run->bandStates = static_cast<int32_t*>(allocate(size_t(run->blockRows) * sizeof(int32_t)));
  if (run->bandStates != nullptr)
    run->nextSums = createSearchWorkspace(run->width, run->height, allocate);
  if (run->nextSums != nullptr) return;
  releaseSecondSet(run);
  std::free(run->bandStates);
  run->bandStates = nullptr;
}

}  // namespace

void clearRun(RunState* run) { std::memset(static_cast<void*>(run), 0, sizeof(RunState)); }

void endRun(RunState* run) {
  std::free(run->vectors);  // its sub-records with it
  releaseSecondSet(run);    // before the first set's slots go
  for (const auto& slot : kSlots) std::free(slotPointer(run, slot));
  for (const auto& slot : kRgbSlots) std::free(slotPointer(run, slot));
  releaseSearchWorkspace(run->searchWorkspace);
  releaseSearchWorkspace(run->nextSums);
  std::free(run->bandStates);
  clearRun(run);
}

bool startRun(RunState* run, int32_t width, int32_t height, const RunConfig& config,
              BufferAllocator allocate) {
  if (allocate == nullptr) allocate = [](size_t bytes) { return std::malloc(bytes); };
  endRun(run);  // a second start without an end must not leak the first run
  const int64_t w = width, h = height;
  // Sizes whose sample counts do not fit the record's 32-bit fields get no buffers.
  if (!fitsRunBuffers(w, h)) return false;

  run->width = int32_t(w);
  run->height = int32_t(h);
  run->pixelCount = int32_t(w * h);
  run->paddedWidth = int32_t(paddedSide(w));
  run->paddedHeight = int32_t(paddedSide(h));
  run->paddedSize = int32_t(paddedSide(w) * paddedSide(h));
  run->blockRows = (run->height + 15) >> 4;
  run->blockCols = (run->width + 15) >> 4;

  bool ok = allocateSlots(run, kSlots, sizeof(kSlots) / sizeof(kSlots[0]), allocate);
  if (ok) {
    // The block records, then the four sub-records of each, in one buffer.
    const size_t blocks = size_t(run->blockRows) * size_t(run->blockCols);
    void* p = allocate(5 * blocks * sizeof(BlockVector));
    if (p != nullptr) {
      run->vectors = static_cast<BlockVector*>(p);
      for (size_t b = 0; b < 5 * blocks; ++b) new (&run->vectors[b]) BlockVector();
      attachSubRecords(run->vectors, int32_t(blocks), run->vectors + blocks);
    }
    ok = p != nullptr;
  }
  ok = ok && allocateSlots(run, kRgbSlots, sizeof(kRgbSlots) / sizeof(kRgbSlots[0]), allocate);
  if (!ok) {
    endRun(run);
    return false;
  }
  // Without its workspace the run still has every buffer; the search then makes
  // do with a temporary one per frame, or the exhaustive scan.
  run->searchWorkspace = createSearchWorkspace(run->width, run->height, allocate);
  allocateNextReference(run, allocate);
  run->config = config;
  run->frameCount = 0;
  run->current = 0;
  return true;
}

void configureRun(RunState* run, const RunConfig& config) { run->config = config; }

bool addFrameObserver(RunState* run, const FrameObserver& observer) {
  if (run->observerCount >= kMaxFrameObservers) return false;
  run->observers[run->observerCount++] = observer;
  return true;
}

void clearFrameObservers(RunState* run) { run->observerCount = 0; }

namespace {

const KernelTable& runKernels(const RunState& run) {
  return run.config.kernels != nullptr ? *run.config.kernels : kernelTable(detectCpuLevel());
}

}  // namespace

void processFrame(RunState* run, const FrameViews& frame, int32_t sourceFrame) {
  runFrameStages(frame, run, runKernels(*run), run->config.runner, sourceFrame);
}

void primeRun(RunState* run, const ConstPixelView& source, int32_t framesBefore) {
  primeFrameStages(source, run, runKernels(*run), run->config.runner,
                   framesBefore > 0 ? framesBefore : 1);
}
