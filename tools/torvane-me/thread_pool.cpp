/*
 * Lends a multi-threaded pool to the global block-row hook for one scope's lifetime.
 */
#include "thread_pool.h"

ScopedRowRunner::ScopedRowRunner(ThreadPool& pool) {
  if (pool.threads() > 1) {
    setBlockRowRunner(ThreadPool::runner, &pool);
    installed_ = true;
  }
}

ScopedRowRunner::~ScopedRowRunner() {
  if (installed_) setBlockRowRunner(nullptr, nullptr);
}
