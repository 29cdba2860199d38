// The worker threads of torvane-me --threads: the run's worker pool, installed
// as the filter's block-row runner.
#pragma once

#include "host/worker_pool.h"

using ThreadPool = WorkerPool;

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
inline int defaultThreadCount() { return processorCount(); }
