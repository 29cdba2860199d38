// Several frames filtered at once (--frame-threads): K filter instances with
// the same settings, each with its own run buffers and its own share of the
// threads, frame N on instance N mod K. An instance starts its frame by
// loading frame N - 1 as the previous one without searching it, so every
// frame is searched against the frame before, as in a run of one instance,
// and gives the same result. The caller takes the frames back in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "filter_host.h"

// The frames in flight a run of width x height frames on `threads` threads
// gets by default: one per five threads or so (within a frame the rows of a
// small picture leave threads idle long before that), as many as the memory
// bound allows (each holds a run's buffers; a picture run's are four times an
// analysis's), never more than the threads.
int defaultFrameThreads(int threads, int32_t width, int32_t height, bool pictures);

// The threads of instance k of `instances` sharing `threads`: an even share,
// the first ones one more while some are left over.
int threadsOfInstance(int threads, int instances, int k);

class FrameThreads {
 public:
  // Called on instance k's host before it starts (its row runner is set
  // already): the settings, the observers, everything a FilterHost takes.
  using Setup = std::function<void(FilterHost& host, int k)>;

  // Starts `instances` filter instances on `threads` threads in all, for
  // frames of width x height. Throws ToolError when one gets no buffers.
  FrameThreads(int instances, int threads, int32_t width, int32_t height, const Setup& setup);
  ~FrameThreads();
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

  int instances() const { return int(instances_.size()); }
  // The instance that runs frame `frameCount` of the run.
  int instanceOf(int64_t frameCount) const { return int(frameCount % int64_t(instances_.size())); }

  // Starts frame frameCount of the run (source) into output on its instance,
  // which must have been taken back from (finish) since its last frame.
  // previous is frame frameCount - 1 (nullptr for the run's first frame);
  // both stay untouched and valid until finish. sourceFrame numbers it.
  void start(int64_t frameCount, const Pixel32* previous, const Pixel32* source, Pixel32* output,
             int32_t sourceFrame);
  // Waits until instance k's frame is done and rethrows what its run threw.
  // Its result (the vectors) stays valid until the instance's next start.
  const FrameResult& finish(int k);

 private:
  struct Instance;
  static void work(Instance* instance);
  std::vector<std::unique_ptr<Instance>> instances_;
};

// One instance: its host, its threads, and the one frame it holds.
struct FrameThreads::Instance {
  explicit Instance(int threads) : pool(threads) {}
  WorkerPool pool;
  FilterHost host;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, done = false, stopping = false;
  int64_t frameCount = 0;
  const Pixel32* previous = nullptr;
  const Pixel32* source = nullptr;
  Pixel32* output = nullptr;
  int32_t sourceFrame = 0;
  FrameResult result{};
  std::exception_ptr error;
};
