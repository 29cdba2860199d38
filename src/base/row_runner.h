// How the rows (or bands, or any tasks) of a frame's job are run.
#pragma once

#include <cstdint>

using BlockRowTask = void (*)(void* ctx, int32_t row);

// A runner must have called task(ctx, row) for every row in
// [0, rowCount + laterCount) on return, the last laterCount ones only once none
// of the others is left to start (fillers for the threads that have run out of
// the others).
using BlockRowRunner = void (*)(void* runnerCtx, int32_t rowCount, BlockRowTask task, void* ctx,
                                int32_t laterCount);

// A runner as a value: the host that owns worker threads hands its own in; the
// null one runs the rows one after another on the calling thread.
struct RowRunner {
  BlockRowRunner run = nullptr;
  void* ctx = nullptr;
  // The threads it runs a job's tasks on (1: as good as one after another).
  int32_t threads = 1;
  // How a task waits until another task of the same job has set *word to
  // value (an acquire load); nullptr: the runner offers no way, and a frame's
  // tasks are then never made to wait for each other.
  void (*waitForValue)(const int32_t* word, int32_t value) = nullptr;
};

// task(ctx, row) for every row in [0, rowCount + laterCount), the last
// laterCount ones as fillers.
inline void runRowsThen(const RowRunner& runner, int32_t rowCount, int32_t laterCount,
                        BlockRowTask task, void* ctx) {
  if (runner.run != nullptr) {
    runner.run(runner.ctx, rowCount, task, ctx, laterCount);
  } else {
    for (int32_t i = 0; i < rowCount + laterCount; ++i) task(ctx, i);
  }
}

inline void runRows(const RowRunner& runner, int32_t rowCount, BlockRowTask task, void* ctx) {
  runRowsThen(runner, rowCount, 0, task, ctx);
}
