#include "thread_pool.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TORVANE_PAUSE() _mm_pause()
#else
#define TORVANE_PAUSE() ((void)0)
#endif

namespace {

// The stages of a frame follow each other within microseconds: a worker spins
// this many rounds (some 50 us) for the next job before it sleeps; longer spins
// only take the CPU from busy threads on a loaded machine.
constexpr int kSpinRounds = 2000;

}  // namespace

ThreadPool::ThreadPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
}

void ThreadPool::drain() {
  for (;;) {
    const int32_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    task_(ctx_, i);
    done_.fetch_add(1, std::memory_order_acq_rel);
  }
}

void ThreadPool::work() {
  uint64_t seen = 0;
  for (;;) {
    for (int i = 0; i < kSpinRounds && published_.load(std::memory_order_acquire) == seen; ++i)
      TORVANE_PAUSE();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      ++busy_;
    }
    drain();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    finished_.notify_all();
  }
}

void ThreadPool::run(int32_t count, BlockRowTask task, void* ctx) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int32_t i = 0; i < count; ++i) task(ctx, i);
    return;
  }
  {
    // A worker that woke late for the previous job may still be leaving it.
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    task_ = task;
    ctx_ = ctx;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    ++generation_;
    published_.store(generation_, std::memory_order_release);
  }
  wake_.notify_all();
  drain();
  for (int i = 0; i < kSpinRounds && done_.load(std::memory_order_acquire) != count; ++i)
    TORVANE_PAUSE();
  // Wait until every index is done and no worker still holds this job's state.
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == count && busy_ == 0; });
}

void ThreadPool::runner(void* pool, int32_t count, BlockRowTask task, void* ctx) {
  static_cast<ThreadPool*>(pool)->run(count, task, ctx);
}

ScopedRowRunner::ScopedRowRunner(ThreadPool& pool) {
  if (pool.threads() > 1) {
    setBlockRowRunner(ThreadPool::runner, &pool);
    installed_ = true;
  }
}

ScopedRowRunner::~ScopedRowRunner() {
  if (installed_) setBlockRowRunner(nullptr, nullptr);
}

int defaultThreadCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : int(n);
}
