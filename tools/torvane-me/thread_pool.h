// The worker threads of torvane-me --threads: the run's worker pool, handed to
// the filter as its block-row runner.
#pragma once

#include "host/worker_pool.h"

using ThreadPool = WorkerPool;

// The default thread count: the machine's cores (at least 1).
inline int defaultThreadCount() { return processorCount(); }
