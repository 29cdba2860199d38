// The queue between torvane-me's reader, filter and writer threads, and the
// pool of frame buffers they hand back and forth.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bounded_queue.h"
#include "frame_pool.h"

namespace {

// A producer that waits for room is woken, wherever the queue lets it resume,
// and no item is lost or reordered (a lost wake-up hangs the test).
TEST(FrameQueue, EveryItemArrivesInOrderWhateverTheResumeMark) {
  struct Marks {
    size_t capacity, resumeAt;
  };
  for (const Marks m : {Marks{1, 0}, Marks{3, 2}, Marks{4, 1}, Marks{5, 0}, Marks{16, 8}}) {
    BoundedQueue<int> q(m.capacity, m.resumeAt);
    std::thread producer([&] {
      for (int i = 0; i < 2000; ++i) ASSERT_TRUE(q.push(i));
      q.close();
    });
    int expected = 0;
    while (std::optional<int> v = q.pop()) {
      ASSERT_EQ(*v, expected) << m.capacity << "/" << m.resumeAt;
      ++expected;
      if (expected % 97 == 0) std::this_thread::yield();  // let the queue fill up now and then
    }
    producer.join();
    EXPECT_EQ(expected, 2000) << m.capacity << "/" << m.resumeAt;
  }
}

TEST(FrameQueue, ClosingReleasesAProducerWaitingForRoom) {
  BoundedQueue<int> q(1, 0);
  ASSERT_TRUE(q.push(1));
  bool pushed = true;
  std::thread producer([&] { pushed = q.push(2); });  // full: waits until closed
  q.close();
  producer.join();
  EXPECT_FALSE(pushed);
  EXPECT_EQ(q.pop(), 1);  // what was queued is still drained
  EXPECT_EQ(q.pop(), std::nullopt);
}

// An item pushed with a smaller capacity waits while that many are queued
// (a frame read into memory behind mapped ones that cost none).
TEST(FrameQueue, ASmallerCapacityForOneItemHoldsItBack) {
  BoundedQueue<int> q(16, 8);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.push(i));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    ASSERT_TRUE(q.push(5, 3));
    pushed = true;
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(pushed) << "pushed with " << 5 - i << " queued";
    EXPECT_EQ(q.pop(), i);
  }
  producer.join();  // two queued: room at last
  EXPECT_TRUE(pushed);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(q.pop(), i);
}

// A mapped frame hands back a buffer without memory: kept, it would take the
// place of a real one, and the next frame would allocate afresh.
TEST(FrameQueue, ThePoolKeepsOnlyBuffersThatHoldMemory) {
  FramePool pool(1);
  pool.give(std::vector<Pixel32>());
  pool.give(std::vector<Pixel32>(64, 7u));
  EXPECT_EQ(pool.take().size(), 64u);
  EXPECT_TRUE(pool.take().empty());  // none left
}

}  // namespace
