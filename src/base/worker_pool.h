// Worker threads that run the tasks of one frame stage in parallel: the
// block-row runner of a run. Built on the platform's own primitives (on
// Windows kernel32's threads, SRW locks and condition variables, so the module
// needs no threading runtime), with the same behaviour everywhere.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/row_runner.h"

class WorkerPool {
 public:
  // threads in total, the calling thread included; 1 runs everything inline.
  // A worker that cannot be started is left out (threads() says how many run).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return workerCount_ + 1; }

  // Calls task(ctx, i) for every i in [0, count + later); returns when all are
  // done. Each thread takes the tasks of its own consecutive share of [0, count)
  // in increasing order, then helps the others from the ends of their shares,
  // so uneven tasks balance themselves; then the later ones, which fill the
  // gaps while the last of the others finish, the same way: its own share of
  // them (the k-th share of the later tasks goes with the k-th of the others:
  // work on the same part of a frame, whose data is in that thread's cache),
  // then the ends of the others' shares.
  void run(int32_t count, BlockRowTask task, void* ctx, int32_t later = 0);

  // The BlockRowRunner form of run, with the pool as runnerCtx.
  static void runner(void* pool, int32_t count, BlockRowTask task, void* ctx, int32_t later);
  // The pool as the runner of a run: runner, its thread count and waitForValue.
  RowRunner rowRunner();

  struct Shared;  // the platform's lock, condition variables and threads
  struct Lane;    // one thread's share of a job

 private:
  void work();
  void drain(int lane);
  template <typename Done>
  void waitUntil(const Done& done);
  static void workerEntry(void* pool);

  Shared* shared_ = nullptr;
  Lane* lanes_ = nullptr;  // one per thread, the caller's first; then their later tasks
  std::atomic<int> lanesTaken_{0};
  int workerCount_ = 0;
  uint32_t generation_ = 0;             // the caller's count of jobs
  std::atomic<uint32_t> published_{0};  // the open job's generation_; 0 while none is open
  bool stopping_ = false;               // written under the lock
  BlockRowTask task_ = nullptr;
  void* ctx_ = nullptr;
  std::atomic<int32_t> done_{0};
  std::atomic<int> busy_{0};      // workers that joined a job and have not left it
  std::atomic<int> sleepers_{0};  // workers asleep on the lock's wake condition
  std::atomic<bool> callerSleeps_{false};
};

// Returns once *word holds value (an acquire load): spins a while, then gives
// its time slice to other threads between looks (for a thread that waits for
// another one, which may have been preempted).
void waitForValue(const int32_t* word, int32_t value);

inline RowRunner WorkerPool::rowRunner() {
  return RowRunner{runner, this, threads(), waitForValue};
}
