#include "host/instance_lifecycle.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/plane_geometry.h"
#include "host/run_environment.h"
#include "host/worker_pool.h"
#include "search/block_search.h"

namespace {

BufferAllocator gAllocator = nullptr;

void* allocate(size_t bytes) { return gAllocator ? gAllocator(bytes) : std::malloc(bytes); }

// Every buffer field of the record, in the order startProc allocates them,
// with its element size and whether it holds padded or picture samples.
struct BufferSlot {
  size_t offset;
  size_t elementSize;
  bool padded;
};

#define TORVANE_SLOT(field, padded)                                                      \
  BufferSlot {                                                                           \
    offsetof(MotionFilterData, field), sizeof(*MotionFilterData{}.field), padded         \
  }

const BufferSlot kSlots[] = {
    TORVANE_SLOT(prevLuma, true),  TORVANE_SLOT(prevLumaV, true), TORVANE_SLOT(prevLumaD, true),
    TORVANE_SLOT(prevLumaH, true), TORVANE_SLOT(prevU, false),    TORVANE_SLOT(compU, false),
    TORVANE_SLOT(prevV, false),    TORVANE_SLOT(compV, false),    TORVANE_SLOT(compLuma, false),
    TORVANE_SLOT(curU, false),     TORVANE_SLOT(curV, false),     TORVANE_SLOT(curLuma, true),
};
// vectors comes next, then these (nextRgb last: hasRunBuffers asks for it).
const BufferSlot kRgbSlots[] = {
    TORVANE_SLOT(compRgb, false),
    TORVANE_SLOT(prevRgb, false),
    TORVANE_SLOT(nextRgb, false),
};
#undef TORVANE_SLOT

void*& slotPointer(MotionFilterData* mfd, const BufferSlot& slot) {
  return *reinterpret_cast<void**>(reinterpret_cast<char*>(mfd) + slot.offset);
}

void clearWorkingState(MotionFilterData* mfd) {
  char* begin = reinterpret_cast<char*>(&mfd->prevLuma);
  char* end = reinterpret_cast<char*>(mfd) + sizeof(MotionFilterData);
  std::memset(begin, 0, size_t(end - begin));
}

void releaseBuffers(MotionFilterData* mfd) {
  std::free(mfd->vectors);  // its sub-records with it
  for (const auto& slot : kSlots) std::free(slotPointer(mfd, slot));
  for (const auto& slot : kRgbSlots) std::free(slotPointer(mfd, slot));
  releaseSearchWorkspace(mfd->searchWorkspace);
  std::free(mfd->nextLumaV);
  std::free(mfd->nextLumaD);
  std::free(mfd->nextLumaH);
  releaseSearchWorkspace(mfd->nextSums);
  std::free(mfd->bandStates);
  delete mfd->workers;  // ends its threads
  clearWorkingState(mfd);
}

bool allocateSlots(MotionFilterData* mfd, const BufferSlot* slots, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const size_t n = slots[i].padded ? size_t(mfd->paddedSize) : size_t(mfd->pixelCount);
    void* p = allocate(n * slots[i].elementSize);
    if (p == nullptr) return false;
    slotPointer(mfd, slots[i]) = p;
  }
  return true;
}

// The second set of reference planes and box sums, for building the next
// frame's reference while a frame is searched; the run does without it (and
// without the workspace it goes with).
void allocateNextReference(MotionFilterData* mfd) {
  if (mfd->searchWorkspace == nullptr) return;
  const size_t n = size_t(mfd->paddedSize);
  mfd->nextLumaV = static_cast<uint8_t*>(allocate(n));
  mfd->nextLumaD = mfd->nextLumaV != nullptr ? static_cast<uint8_t*>(allocate(n)) : nullptr;
  mfd->nextLumaH = mfd->nextLumaD != nullptr ? static_cast<uint8_t*>(allocate(n)) : nullptr;
  if (mfd->nextLumaH != nullptr)
    mfd->bandStates = static_cast<int32_t*>(allocate(size_t(mfd->blockRows) * sizeof(int32_t)));
  if (mfd->bandStates != nullptr)
    mfd->nextSums = createSearchWorkspace(mfd->width, mfd->height, allocate);
  if (mfd->nextSums != nullptr) return;
  std::free(mfd->nextLumaV);
  std::free(mfd->nextLumaD);
  std::free(mfd->nextLumaH);
  std::free(mfd->bandStates);
  mfd->nextLumaV = mfd->nextLumaD = mfd->nextLumaH = nullptr;
  mfd->bandStates = nullptr;
}

}  // namespace

int runThreadCount() {
  const int requested = threadCountFromEnvironment();
  if (requested > 0) return requested;
#if defined(_WIN32)
  return processorCount();
#else
  return 1;  // torvane-me and the tests hand in their own runner
#endif
}

void startRunWorkers(MotionFilterData* mfd) {
  const int threads = runThreadCount();
  if (threads <= 1) return;
  // Without the threads (no memory, no thread) the run works on the host's thread.
  auto* pool = new (std::nothrow) WorkerPool(threads);
  if (pool != nullptr && pool->threads() > 1) {
    mfd->workers = pool;
    mfd->rowRunner = WorkerPool::runner;
    mfd->rowRunnerCtx = pool;
  } else {
    delete pool;
  }
}

void setDefaultSettings(MotionFilterData* mfd) {
  mfd->showVectors = 0;
  mfd->showResidualAfter = 1;
  mfd->showResidualBefore = 0;
  mfd->showCompensated = 0;
  mfd->drawNothing = 0;
  mfd->showSource = 0;
  mfd->writeLog = 0;
  std::memset(mfd->logPath, 0, sizeof(mfd->logPath));
  std::memcpy(mfd->logPath, kDefaultLogPath, sizeof(kDefaultLogPath));
  mfd->rgbArithmetic = 0;
  // The host hands over raw storage; a cleared working state lets a misordered
  // runProc or endProc find no buffers instead of stray pointers.
  clearWorkingState(mfd);
}

void setBufferAllocatorForTesting(BufferAllocator allocator) { gAllocator = allocator; }

int TORVANE_CDECL initProc(FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  setDefaultSettings(static_cast<MotionFilterData*>(fa->filter_data));
  return 0;
}

int TORVANE_CDECL startProc(FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  auto* mfd = static_cast<MotionFilterData*>(fa->filter_data);
  releaseBuffers(mfd);  // a second start without an end must not leak the first run

  const int64_t w = fa->dst.w, h = fa->dst.h;
  // Sizes whose sample counts do not fit the record's 32-bit fields get no buffers.
  if (!fitsRunBuffers(w, h)) return 0;

  mfd->width = int32_t(w);
  mfd->height = int32_t(h);
  mfd->pixelCount = int32_t(w * h);
  mfd->paddedWidth = int32_t(paddedSide(w));
  mfd->paddedHeight = int32_t(paddedSide(h));
  mfd->paddedSize = int32_t(paddedSide(w) * paddedSide(h));
  mfd->blockRows = (mfd->height + 15) >> 4;
  mfd->blockCols = (mfd->width + 15) >> 4;

  bool ok = allocateSlots(mfd, kSlots, sizeof(kSlots) / sizeof(kSlots[0]));
  if (ok) {
    // The block records, then the four sub-records of each, in one buffer.
    const size_t blocks = size_t(mfd->blockRows) * size_t(mfd->blockCols);
    void* p = allocate(5 * blocks * sizeof(BlockVector));
    if (p != nullptr) {
      mfd->vectors = static_cast<BlockVector*>(p);
      for (size_t b = 0; b < 5 * blocks; ++b) new (&mfd->vectors[b]) BlockVector();
      attachSubRecords(mfd->vectors, int32_t(blocks), mfd->vectors + blocks);
    }
    ok = p != nullptr;
  }
  ok = ok && allocateSlots(mfd, kRgbSlots, sizeof(kRgbSlots) / sizeof(kRgbSlots[0]));
  if (!ok) {
    releaseBuffers(mfd);
    return 0;
  }
  // Without its workspace the run still has every buffer; the search then makes
  // do with a temporary one per frame, or the exhaustive scan.
  mfd->searchWorkspace = createSearchWorkspace(mfd->width, mfd->height, allocate);
  allocateNextReference(mfd);
  const RunEnvironment environment = runEnvironment();
  mfd->kernels = &kernelTable(environment.cpuCap);
  mfd->searchMode = environment.search;
  mfd->stageTimes = environment.stageTimes ? 1 : 0;
  startRunWorkers(mfd);
  mfd->frameCount = 0;
  return 0;
}

int TORVANE_CDECL endProc(FilterActivation* fa, const FilterFunctions* ff) {
  (void)ff;
  releaseBuffers(static_cast<MotionFilterData*>(fa->filter_data));
  return 0;
}

long TORVANE_CDECL paramProc(FilterActivation* fa, const FilterFunctions* ff) {
  (void)fa;
  (void)ff;
  return FILTERPARAM_SWAP_BUFFERS | FILTERPARAM_NEEDS_LAST;
}
