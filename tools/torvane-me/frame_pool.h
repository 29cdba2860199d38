// Pixel buffers handed back and forth between the reader, filter and writer
// threads, so that a run does not allocate (and the system does not zero) a
// fresh frame of memory for every input and every output frame.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "host/filter_interface.h"

class FramePool {
 public:
  explicit FramePool(size_t keep) : keep_(keep) {}

  // A buffer from an earlier frame (its size and contents as they were), or an empty one.
  std::vector<Pixel32> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return {};
    std::vector<Pixel32> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  // Returns a buffer for reuse; beyond `keep` buffers it is released. One that
  // holds no memory (a mapped frame's) is not kept: it would take the place
  // of one that does, and the next take would allocate a frame afresh.
  void give(std::vector<Pixel32>&& buffer) {
    if (buffer.capacity() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() < keep_) free_.push_back(std::move(buffer));
  }

 private:
  size_t keep_;
  std::mutex mutex_;
  std::vector<std::vector<Pixel32>> free_;
};
