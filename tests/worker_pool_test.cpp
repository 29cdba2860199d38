#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/worker_pool.h"

namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::atomic<int> otherThreads{0};
  std::thread::id caller = std::this_thread::get_id();
  explicit Tally(int32_t n) : runs(size_t(n)) {}
};

void countRun(void* ctx, int32_t i) {
  auto* t = static_cast<Tally*>(ctx);
  // Uneven tasks: every seventh one takes long, so that threads help each other.
  if (i % 7 == 0) {
    volatile uint32_t x = 0;
    for (int k = 0; k < 20000; ++k) x = x + uint32_t(k);
  }
  t->runs[size_t(i)].fetch_add(1);
  if (std::this_thread::get_id() != t->caller) t->otherThreads.fetch_add(1);
}

}  // namespace

// Every index runs exactly once, whatever the counts of tasks and threads
// (fewer tasks than threads, a count not divisible by them, one task, none),
// job after job on the same threads.
TEST(WorkerPool, EveryTaskRunsOnceInEveryJob) {
  for (int threads : {1, 2, 3, 4, 7}) {
    WorkerPool pool(threads);
    ASSERT_EQ(pool.threads(), threads);
    bool helped = false;
    for (int32_t count : {0, 1, 2, threads - 1, threads, threads + 1, 13, 216, 1000}) {
      for (int job = 0; job < 20; ++job) {
        Tally tally(count);
        pool.run(count, countRun, &tally);
        for (int32_t i = 0; i < count; ++i) {
          ASSERT_EQ(tally.runs[size_t(i)].load(), 1)
              << threads << " threads, " << count << " tasks, job " << job << ", task " << i;
        }
        if (threads == 1) {
          ASSERT_EQ(tally.otherThreads.load(), 0);
        }
        helped = helped || tally.otherThreads.load() > 0;
      }
    }
    if (threads > 1) {
      EXPECT_TRUE(helped) << threads;
    }
  }
}
