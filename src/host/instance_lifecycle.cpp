#include "host/instance_lifecycle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "host/run_environment.h"
#include "host/run_settings.h"
#include "base/worker_pool.h"
#include "host/processor_count.h"
#include "pipeline/kernel_table.h"

namespace {

BufferAllocator gAllocator = nullptr;

// The working state cleared: a misordered runProc or endProc finds no buffers
// instead of stray pointers.
void clearWorkingState(MotionFilterData* mfd) {
  clearRun(&mfd->run);
  mfd->workers = nullptr;
  std::memset(mfd->derivedFrom, 0, sizeof(mfd->derivedFrom));
}

void releaseBuffers(MotionFilterData* mfd) {
  endRun(&mfd->run);
  delete mfd->workers;  // ends its threads
  clearWorkingState(mfd);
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
  if (mfd->requests.runner.run != nullptr) return;  // the host's own threads
  const int threads = mfd->requests.threads > 0 ? mfd->requests.threads : runThreadCount();
  if (threads <= 1) return;
  // Without the threads (no memory, no thread) the run works on the host's thread.
  auto* pool = new (std::nothrow) WorkerPool(threads);
  if (pool != nullptr && pool->threads() > 1) {
    mfd->workers = pool;
    RunConfig config = runConfig(mfd->run);
    config.runner = pool->rowRunner();
    configureRun(&mfd->run, config);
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
  // The host hands over raw storage: the working state and the host's
  // requests start cleared, padding included.
  std::memset(static_cast<void*>(&mfd->run), 0,
              sizeof(MotionFilterData) - offsetof(MotionFilterData, run));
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
  const RunConfig config = startingRunConfig(mfd->requests, runEnvironment());
  // Sizes the run cannot hold, or memory that could not be had: no buffers
  // (runProc then passes the source through).
  if (!startRun(&mfd->run, fa->dst.w, fa->dst.h, config, gAllocator)) return 0;
  startRunWorkers(mfd);
  applyRecordSettings(mfd);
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
