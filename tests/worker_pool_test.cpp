#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "host/processor_count.h"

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
  if (t == nullptr) return;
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

namespace {

// When a later task begins, every one of the others has been taken by a
// thread: all but at most one per other thread have begun.
struct Staged {
  int32_t first, otherThreads;
  std::vector<std::atomic<int>> runs;
  std::atomic<int32_t> firstStarted{0};
  std::atomic<int> laterTooEarly{0};
  Staged(int32_t first, int32_t later, int threads)
      : first(first), otherThreads(threads - 1), runs(size_t(first + later)) {}
};

void stagedRun(void* ctx, int32_t i) {
  auto* s = static_cast<Staged*>(ctx);
  if (i < s->first) {
    s->firstStarted.fetch_add(1);
  } else if (s->firstStarted.load() < s->first - s->otherThreads) {
    s->laterTooEarly.fetch_add(1);
  }
  countRun(nullptr, i);  // no tally: only the uneven cost
  s->runs[size_t(i)].fetch_add(1);
}

}  // namespace

// A job's later tasks run once each, like the others, and none of them is
// taken while one of the others is still left (they fill the gaps at the end
// of the job).
TEST(WorkerPool, LaterTasksStartWhenNoneOfTheOthersIsLeft) {
  const struct {
    int32_t first, later;
  } jobs[] = {{0, 5}, {1, 1}, {5, 0}, {13, 4}, {216, 42}, {3, 100}};
  for (int threads : {1, 2, 4, 7}) {
    WorkerPool pool(threads);
    for (const auto& j : jobs) {
      for (int repeat = 0; repeat < 10; ++repeat) {
        Staged s(j.first, j.later, threads);
        pool.run(j.first, stagedRun, &s, j.later);
        for (int32_t i = 0; i < j.first + j.later; ++i)
          ASSERT_EQ(s.runs[size_t(i)].load(), 1)
              << threads << " threads, " << j.first << " + " << j.later << " tasks, task " << i;
        EXPECT_EQ(s.laterTooEarly.load(), 0)
            << threads << " threads, " << j.first << " + " << j.later;
      }
    }
  }
}

// Workers that have waited long enough for a job sleep; a job after a pause
// wakes them (none is lost: the job would never finish), and one that follows
// its predecessor at once finds them still looking. Both, alternately.
// Task 0 of a job waits until another thread has run one of its tasks (for
// ten seconds at most, so that a lost wake-up fails the test instead of
// hanging it): however loaded the machine, a worker that the job wakes gets
// there first.
void waitForHelp(void* ctx, int32_t i) {
  auto* t = static_cast<Tally*>(ctx);
  if (i == 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (t->otherThreads.load() == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  countRun(ctx, i);
}

TEST(WorkerPool, JobsAfterAPauseWakeTheSleepingWorkers) {
  for (int threads : {2, 4, 7}) {
    WorkerPool pool(threads);
    for (int job = 0; job < 12; ++job) {
      if (job % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      Tally tally(64);
      pool.run(48, waitForHelp, &tally, 16);
      for (int32_t i = 0; i < 64; ++i)
        ASSERT_EQ(tally.runs[size_t(i)].load(), 1)
            << threads << " threads, job " << job << ", task " << i;
      EXPECT_GT(tally.otherThreads.load(), 0) << threads << " threads, job " << job;
    }
  }
}

// The default thread count is what the process may use: a cgroup's CPU time
// rounded up, and (on Linux) its affinity mask, never the machine's cores.
TEST(ProcessorCount, CountsTheCpusTheProcessMayUse) {
  const struct {
    const char* cpuMax;
    int cpus;
  } limits[] = {{"max 100000\n", 0},   {"200000 100000\n", 2}, {"150000 100000", 2},
                {"50000 100000\n", 1}, {"100000 100000", 1},   {"", 0},
                {"garbage", 0},        {"100000", 0}};
  for (const auto& l : limits) EXPECT_EQ(cpusOfCpuMax(l.cpuMax), l.cpus) << l.cpuMax;
  EXPECT_EQ(cpusOfQuota(-1, 100000), 0);  // cgroup v1: no quota
  EXPECT_EQ(cpusOfQuota(250000, 100000), 3);
  EXPECT_EQ(cpusOfQuota(100000, 0), 0);
  EXPECT_GE(processorCount(), 1);
#if defined(__linux__)
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int pinned = processorCount();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_LE(processorCount(), CPU_COUNT(&all));
#endif
}
