// A small pool of worker threads that runs the rows of one frame stage in
// parallel; installed as the filter's block-row runner by torvane-me.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "search/block_search.h"

class ThreadPool {
 public:
  // threads in total, the calling thread included; 1 runs everything inline.
  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int threads() const { return int(workers_.size()) + 1; }

  // Calls task(ctx, i) for every i in [0, count); returns when all are done.
  void run(int32_t count, BlockRowTask task, void* ctx);

  // The BlockRowRunner form of run, with the pool as runnerCtx.
  static void runner(void* pool, int32_t count, BlockRowTask task, void* ctx);

 private:
  void work();
  void drain();

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  uint64_t generation_ = 0;
  std::atomic<uint64_t> published_{0};  // generation_, for workers spinning between jobs
  bool stopping_ = false;
  BlockRowTask task_ = nullptr;
  void* ctx_ = nullptr;
  int32_t count_ = 0;
  std::atomic<int32_t> next_{0};
  std::atomic<int32_t> done_{0};
  int busy_ = 0;  // workers inside the current job
};

// Installs a pool as the block-row runner for as long as it lives (nothing is
// installed for a single thread).
class ScopedRowRunner {
 public:
  explicit ScopedRowRunner(ThreadPool& pool);
  ~ScopedRowRunner();
  ScopedRowRunner(const ScopedRowRunner&) = delete;
  ScopedRowRunner& operator=(const ScopedRowRunner&) = delete;

 private:
  bool installed_ = false;
};

// The default thread count: the machine's cores (at least 1).
int defaultThreadCount();
