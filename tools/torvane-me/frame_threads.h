// Several frames filtered at once (--frame-threads): K filter instances with
// the same settings, each with its own run buffers and its own share of the
// threads, each taking the oldest frame not yet taken whenever it is free (so
// that an instance with fewer threads, or a hard frame, holds nobody up). An
// instance starts its frame by
// loading frame N - 1 as the previous one without searching it, so every
// frame is searched against the frame before, as in a run of one instance,
// and gives the same result. The caller takes the frames back in order.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "filter_host.h"

// The frames in flight a run of width x height frames on `threads` threads
// gets by default: enough that each instance's threads have some 150,000
// pixels each (at 15 threads: 5 at 768x576, 2 at 1280x720, 1 at 1920x1080),
// as many as the memory bound allows (each holds a run's buffers and frames),
// one per 48 of the run's `frames` (-1: not known), with 3 threads each at least.
int defaultFrameThreads(int threads, int32_t width, int32_t height, bool pictures, int64_t frames);

// The threads of instance k of `instances` sharing `threads`: an even share,
// the first ones one more while some are left over.
int threadsOfInstance(int threads, int instances, int k);

class FrameThreads {
 public:
  // Called on instance k's host before it starts (its row runner is set
  // already): the settings, everything a FilterHost takes.
  using Setup = std::function<void(FilterHost& host, int k)>;
  // Called with each frame's result on the thread that filtered it, with the
  // frame's slot (see slotOf), the instance k that ran it and its threads: the
  // work on its planes and picture.
  using Work =
      std::function<void(size_t slot, int k, const FrameResult& result, const RowRunner& runner)>;

  // Frames each instance may hold at once: the one it filters and the next,
  // so that it goes on to that one while its last is written.
  static constexpr int kFramesEach = 2;

  // Starts `instances` filter instances on `threads` threads in all, for
  // frames of width x height. scratch, when not empty, holds a picture buffer
  // for each instance, which a frame started without an output renders into.
  // Throws ToolError when one gets no buffers.
  FrameThreads(int instances, int threads, int32_t width, int32_t height, const Setup& setup,
               const Work& work, std::vector<Pixel32*> scratch = {});
  ~FrameThreads();  // after the frames in flight are done
  FrameThreads(const FrameThreads&) = delete;
  FrameThreads& operator=(const FrameThreads&) = delete;

  // The frames in flight at most, and the slot of frame frameCount of the run.
  int window() const { return int(slots_.size()); }
  size_t slotOf(int64_t frameCount) const { return size_t(frameCount % int64_t(slots_.size())); }

  // Starts the frame frameCount of those started (source) into output, with
  // at most window() - 1 frames before it not yet finished. previous is the
  // frame before it (nullptr for a run's first frame), which it is searched
  // against as frame framesBefore of a run; both must stay as they are until
  // that frame is finished. sourceFrame numbers it. A null output: the
  // picture is nobody's, and goes to the scratch buffer of whichever instance
  // runs the frame.
  void start(int64_t frameCount, const Pixel32* previous, int32_t framesBefore,
             const Pixel32* source, Pixel32* output, int32_t sourceFrame);
  // Waits until frame frameCount is done and rethrows what its run threw. Its
  // result (with its own copy of the vectors) stays valid until the frame
  // window() frames later starts.
  const FrameResult& finish(int64_t frameCount);

 private:
  struct Job {
    int64_t frameCount = 0;
    const Pixel32* previous = nullptr;
    int32_t framesBefore = 0;
    const Pixel32* source = nullptr;
    Pixel32* output = nullptr;
    int32_t sourceFrame = 0;
  };
  struct Slot {
    std::atomic<bool> done{false};
    FrameResult result{};
    std::vector<BlockVector> vectors, subs;
    std::exception_ptr error;
  };
  struct Instance {
    Instance(int threads, int index, Pixel32* scratch)
        : pool(threads), index(index), scratch(scratch) {}
    WorkerPool pool;
    FilterHost host;
    std::thread thread;
    const int index;
    Pixel32* const scratch;
    Slot* running = nullptr;  // the frame being run, for the observer
  };
  void work(Instance& instance);
  void keepResult(Slot& slot, const FrameResult& r);

  std::vector<std::unique_ptr<Instance>> instances_;
  std::vector<Slot> slots_;
  Work work_;
  // The frames started and not yet taken by an instance, oldest first.
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
};
