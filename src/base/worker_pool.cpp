#include "base/worker_pool.h"

#include <cstdlib>
#include <new>

#if defined(_WIN32)
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // SRW locks and condition variables: Vista and later
#endif
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TORVANE_PAUSE() _mm_pause()
#else
#define TORVANE_PAUSE() ((void)0)
#endif

namespace {

// The jobs of a frame, and the frames, follow each other within microseconds:
// a worker spins this many rounds (some 10 us) for the next job, then looks
// for it between giving its time slice to any other thread that is ready to
// run, this many times (a few hundred microseconds when none is), and only
// then sleeps. On a loaded machine a spinning worker takes the CPU from a
// preempted one that the job waits for: 15 threads on a shared 15-core host
// ran fastest with short spins (0 or 200 rounds about alike, 2000 a little
// slower, 20000 a fifth slower). Yielding keeps the worker off the CPU that
// others need, and awake for the next frame's job: a worker that slept takes
// tens of microseconds to wake on a quiet machine, and on a loaded one is
// scheduled again only after the others' time slices (15 threads against 15
// one-thread copies at once, on the clean clip: 0.69 of the copies' rate
// without the yields, 0.78 with 300 or 1000).
constexpr int kSpinRounds = 500;
constexpr int kYieldRounds = 300;

}  // namespace

#if defined(_WIN32)

struct WorkerPool::Shared {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;      // a new job, or the end
  CONDITION_VARIABLE finished = CONDITION_VARIABLE_INIT;  // a worker left a job
  HANDLE* threads = nullptr;

  void acquire() { AcquireSRWLockExclusive(&lock); }
  void release() { ReleaseSRWLockExclusive(&lock); }
  void waitWake() { SleepConditionVariableSRW(&wake, &lock, INFINITE, 0); }
  void waitFinished() { SleepConditionVariableSRW(&finished, &lock, INFINITE, 0); }
  void wakeAll() { WakeAllConditionVariable(&wake); }
  void finishedAll() { WakeAllConditionVariable(&finished); }

  static DWORD WINAPI entry(LPVOID pool) {
    workerEntry(pool);
    return 0;
  }
  bool start(int n, WorkerPool*) {
    threads = new (std::nothrow) HANDLE[size_t(n)];
    return threads != nullptr;
  }
  bool startOne(int i, WorkerPool* pool) {
    threads[i] = CreateThread(nullptr, 0, entry, pool, 0, nullptr);
    return threads[i] != nullptr;
  }
  void join(int n) {
    for (int i = 0; i < n; ++i) {
      WaitForSingleObject(threads[i], INFINITE);
      CloseHandle(threads[i]);
    }
    delete[] threads;
  }
};

static void yieldThread() { SwitchToThread(); }

#else

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // a new job, or the end
  std::condition_variable finished;  // a worker left a job
  std::thread* threads = nullptr;

  void acquire() { mutex.lock(); }
  void release() { mutex.unlock(); }
  void waitWake() { waitOn(wake); }
  void waitFinished() { waitOn(finished); }
  void waitOn(std::condition_variable& c) {
    std::unique_lock<std::mutex> lock(mutex, std::adopt_lock);
    c.wait(lock);
    lock.release();  // still held: the caller releases it
  }
  void wakeAll() { wake.notify_all(); }
  void finishedAll() { finished.notify_all(); }

  bool start(int n, WorkerPool*) {
    threads = new (std::nothrow) std::thread[size_t(n)];
    return threads != nullptr;
  }
  bool startOne(int i, WorkerPool* pool) {
    try {
      threads[i] = std::thread(workerEntry, pool);
      return true;
    } catch (...) {
      return false;
    }
  }
  void join(int n) {
    for (int i = 0; i < n; ++i) threads[i].join();
    delete[] threads;
  }
};

static void yieldThread() { std::this_thread::yield(); }

#endif

void waitForValue(const int32_t* word, int32_t value) {
  for (int i = 0; __atomic_load_n(word, __ATOMIC_ACQUIRE) != value; ++i) {
    if (i < 4 * kSpinRounds) TORVANE_PAUSE();
    else yieldThread();
  }
}

// A thread's share of a job: the tasks [front, back) packed into one word, so
// that the owner takes from the front and a thread that has run out of its own
// takes from the back, each with one compare-and-swap.
struct alignas(64) WorkerPool::Lane {
  std::atomic<uint64_t> range{0};

  static uint64_t pack(uint32_t front, uint32_t back) { return uint64_t(back) << 32 | front; }
  void assign(int32_t front, int32_t back) {
    range.store(pack(uint32_t(front), uint32_t(back)), std::memory_order_relaxed);
  }
  // The next task from the front (the owner) or the back (anyone else); -1 when empty.
  int32_t take(bool fromFront) {
    uint64_t r = range.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t front = uint32_t(r), back = uint32_t(r >> 32);
      if (front >= back) return -1;
      const uint64_t next = fromFront ? pack(front + 1, back) : pack(front, back - 1);
      if (range.compare_exchange_weak(r, next, std::memory_order_relaxed))
        return int32_t(fromFront ? front : back - 1);
    }
  }
};

WorkerPool::WorkerPool(int threads) {
  if (threads <= 1) return;
  shared_ = new (std::nothrow) Shared();
  lanes_ = new (std::nothrow) Lane[2 * size_t(threads)];
  if (shared_ == nullptr || lanes_ == nullptr || !shared_->start(threads - 1, this)) {
    delete shared_;
    delete[] lanes_;
    shared_ = nullptr;
    lanes_ = nullptr;
    return;
  }
  while (workerCount_ < threads - 1 && shared_->startOne(workerCount_, this)) ++workerCount_;
}

WorkerPool::~WorkerPool() {
  if (shared_ == nullptr) return;
  shared_->acquire();
  stopping_ = true;
  shared_->release();
  shared_->wakeAll();
  shared_->join(workerCount_);
  delete shared_;
  delete[] lanes_;
}

void WorkerPool::workerEntry(void* pool) { static_cast<WorkerPool*>(pool)->work(); }

void WorkerPool::drain(int lane) {
  const int lanes = threads();
  for (int v = 0; v < lanes; ++v) {
    Lane& from = lanes_[(lane + v) % lanes];
    for (int32_t i; (i = from.take(v == 0)) >= 0;) {
      task_(ctx_, i);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  for (int v = 0; v < lanes; ++v) {
    Lane& from = lanes_[lanes + (lane + v) % lanes];
    for (int32_t i; (i = from.take(v == 0)) >= 0;) {
      task_(ctx_, i);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
}

// A worker joins a job without the lock: it counts itself in busy_, then
// checks that the job it saw is still the one published. The caller closes a
// job (published_ 0) before it waits for busy_ to drop to 0 and sets up the
// next one, so a worker counted in time is waited for, and one counted too late
// sees the job closed or the next one set up (sequentially consistent order of
// the count and the two words). The lock is only taken to sleep, to wake a
// sleeper, and by a worker that leaves while the caller sleeps.
void WorkerPool::work() {
  const int lane = lanesTaken_.fetch_add(1, std::memory_order_relaxed) + 1;  // 0: the caller's
  uint32_t seen = 0;
  for (;;) {
    uint32_t job = 0;
    auto fresh = [&] {
      job = published_.load(std::memory_order_seq_cst);
      return job != 0 && job != seen;
    };
    for (int i = 0; i < kSpinRounds && !fresh(); ++i) TORVANE_PAUSE();
    for (int i = 0; i < kYieldRounds && !fresh(); ++i) yieldThread();
    if (!fresh()) {
      shared_->acquire();
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
      while (!stopping_ && !fresh()) shared_->waitWake();
      sleepers_.fetch_sub(1, std::memory_order_relaxed);
      const bool stop = stopping_;
      shared_->release();
      if (stop) return;
    }
    busy_.fetch_add(1, std::memory_order_seq_cst);
    if (published_.load(std::memory_order_seq_cst) == job) {
      seen = job;
      drain(lane);
    }
    busy_.fetch_sub(1, std::memory_order_seq_cst);
    if (callerSleeps_.load(std::memory_order_seq_cst)) {
      shared_->acquire();
      shared_->release();
      shared_->finishedAll();
    }
  }
}

// Returns once done() holds: spins, yields, then sleeps until a worker that
// leaves a job wakes it.
template <typename Done>
void WorkerPool::waitUntil(const Done& done) {
  for (int i = 0; i < kSpinRounds && !done(); ++i) TORVANE_PAUSE();
  for (int i = 0; i < kYieldRounds && !done(); ++i) yieldThread();
  if (done()) return;
  shared_->acquire();
  callerSleeps_.store(true, std::memory_order_seq_cst);
  while (!done()) shared_->waitFinished();
  callerSleeps_.store(false, std::memory_order_relaxed);
  shared_->release();
}

void WorkerPool::run(int32_t count, BlockRowTask task, void* ctx, int32_t later) {
  if (count < 0 || later < 0 || count + later <= 0) return;
  const int32_t total = count + later;
  if (workerCount_ == 0 || total == 1) {
    for (int32_t i = 0; i < total; ++i) task(ctx, i);
    return;
  }
  // A worker that came late for the previous job may still be leaving it.
  published_.store(0, std::memory_order_seq_cst);
  waitUntil([&] { return busy_.load(std::memory_order_seq_cst) == 0; });
  task_ = task;
  ctx_ = ctx;
  // Thread k's lanes hold the k-th of equal consecutive shares of the tasks
  // and of the later ones: neighbouring tasks (rows of a frame) stay on one
  // thread, from frame to frame, as far as the balance allows.
  const int lanes = threads();
  for (int k = 0; k < lanes; ++k) {
    lanes_[k].assign(int32_t(int64_t(count) * k / lanes),
                     int32_t(int64_t(count) * (k + 1) / lanes));
    lanes_[lanes + k].assign(count + int32_t(int64_t(later) * k / lanes),
                             count + int32_t(int64_t(later) * (k + 1) / lanes));
  }
  done_.store(0, std::memory_order_relaxed);
  if (++generation_ == 0) ++generation_;  // 0 is the closed job
  published_.store(generation_, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) != 0) {
    shared_->acquire();
    shared_->release();
    shared_->wakeAll();
  }
  drain(0);
  // Every task has returned: no worker reads ctx again (the lanes are empty).
  waitUntil([&] { return done_.load(std::memory_order_acquire) == total; });
}

void WorkerPool::runner(void* pool, int32_t count, BlockRowTask task, void* ctx, int32_t later) {
  static_cast<WorkerPool*>(pool)->run(count, task, ctx, later);
}
