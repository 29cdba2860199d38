// A small blocking queue between the reader, filter and writer threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

template <typename T>
class BoundedQueue {
 public:
  // A producer that finds the queue full waits until at most resumeAt items
  // are left (by default one fewer than the capacity): with a lower mark it
  // is woken once for several items, and the consumer's pops seldom wake it.
  explicit BoundedQueue(size_t capacity) : BoundedQueue(capacity, capacity - 1) {}
  BoundedQueue(size_t capacity, size_t resumeAt)
      : capacity_(capacity), resumeAt_(resumeAt < capacity ? resumeAt : capacity - 1) {}

  // Waits for room; false if the queue was closed (the item is dropped). An
  // item pushed with a smaller capacity waits until fewer than that many are
  // queued (a frame that holds its own pixels in a queue deep enough for
  // frames that hold none).
  bool push(T item, size_t capacity = SIZE_MAX) {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t room = capacity < capacity_ ? capacity : capacity_;
    const size_t resumeAt = room <= resumeAt_ ? room - 1 : resumeAt_;
    if (items_.size() >= room) {
      ++producersWaiting_;
      notFull_.wait(lock, [&] { return closed_ || items_.size() <= resumeAt; });
      --producersWaiting_;
    }
    if (closed_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item; empty once the queue is closed and drained.
  std::optional<T> pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    const bool wake = producersWaiting_ != 0 && items_.size() <= resumeAt_;
    lock.unlock();  // the producer woken need not wait for the lock
    if (wake) notFull_.notify_one();
    return item;
  }

  // No more pushes; pops drain what is left.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

  // Closes and drops what is queued: for giving up after a failure.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    items_.clear();
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  size_t capacity_, resumeAt_;
  size_t producersWaiting_ = 0;
  std::mutex mutex_;
  std::condition_variable notFull_, notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};
