#include "frame_threads.h"

#include <algorithm>
#include <string>
#include <utility>

#include "frame_io.h"

namespace {

// Threads per frame in flight the default aims at.
constexpr int kThreadsPerFrame = 5;
// The run buffers the frames in flight may hold in all, in bytes per pixel of
// a frame: an analysis run's instance maps some 12 bytes a pixel (the lumas,
// the search's sums), a picture run's some 45 (the colour planes, the
// compensated frame, the RGB copies). 1080p: 4 analyses or 2 picture runs in
// flight over 80 and 180 MB; 4K: 2 analyses, 1 picture run.
constexpr int64_t kAnalysisBytesPerPixel = 12, kPictureBytesPerPixel = 45;
constexpr int64_t kFramesBudgetBytes = int64_t(200) << 20;

}  // namespace

int defaultFrameThreads(int threads, int32_t width, int32_t height, bool pictures) {
  const int byThreads = std::max(1, (threads + kThreadsPerFrame / 2) / kThreadsPerFrame);
  const int64_t instanceBytes = int64_t(width) * int64_t(height) *
                                (pictures ? kPictureBytesPerPixel : kAnalysisBytesPerPixel);
  const int64_t byMemory =
      std::max<int64_t>(1, kFramesBudgetBytes / std::max<int64_t>(1, instanceBytes));
  return int(std::min<int64_t>({byThreads, byMemory, threads}));
}

int threadsOfInstance(int threads, int instances, int k) {
  return threads / instances + (k < threads % instances ? 1 : 0);
}

FrameThreads::FrameThreads(int instances, int threads, int32_t width, int32_t height,
                           const Setup& setup) {
  for (int k = 0; k < instances; ++k) {
    instances_.push_back(std::make_unique<Instance>(threadsOfInstance(threads, instances, k)));
    Instance& in = *instances_.back();
    in.host.setRowRunner(in.pool.rowRunner());
    setup(in.host, k);
    // The frame's result, kept for the caller to take in order; its planes
    // are the run's working buffers, which the next frame reuses.
    in.host.addFrameObserver([&in](const FrameResult& r) {
      in.result = r;
      in.result.current = in.result.previous = in.result.compensated = FramePlanes{};
    });
    if (!in.host.start(width, height))
      throw ToolError("cannot allocate the filter's buffers for " + std::to_string(width) + "x" +
                      std::to_string(height) + " frames (frame " + std::to_string(k + 1) + " of " +
                      std::to_string(instances) + " in flight; --frame-threads sets fewer)");
  }
  // Only once every instance has its buffers: a failed start leaves no thread to stop.
  for (const auto& in : instances_) in->thread = std::thread(work, in.get());
}

FrameThreads::~FrameThreads() {
  for (const auto& in : instances_) {
    {
      std::lock_guard<std::mutex> lock(in->mutex);
      in->stopping = true;
    }
    in->changed.notify_all();
    if (in->thread.joinable()) in->thread.join();
  }
}

void FrameThreads::start(int64_t frameCount, const Pixel32* previous, const Pixel32* source,
                         Pixel32* output, int32_t sourceFrame) {
  Instance& in = *instances_[size_t(instanceOf(frameCount))];
  {
    std::lock_guard<std::mutex> lock(in.mutex);
    in.frameCount = frameCount;
    in.previous = previous;
    in.source = source;
    in.output = output;
    in.sourceFrame = sourceFrame;
    in.error = nullptr;
    in.started = true;
    in.done = false;
  }
  in.changed.notify_all();
}

const FrameResult& FrameThreads::finish(int k) {
  Instance& in = *instances_[size_t(k)];
  std::unique_lock<std::mutex> lock(in.mutex);
  in.changed.wait(lock, [&] { return in.done || !in.started; });
  in.started = false;
  if (in.error) std::rethrow_exception(std::exchange(in.error, nullptr));
  return in.result;
}

void FrameThreads::work(Instance* in) {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(in->mutex);
      in->changed.wait(lock, [&] { return in->stopping || (in->started && !in->done); });
      if (in->stopping) break;
    }
    try {
      if (in->previous != nullptr) in->host.prime(in->previous, int32_t(in->frameCount));
      in->host.run(in->source, in->output, in->sourceFrame);
    } catch (...) {
      in->error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(in->mutex);
      in->done = true;
    }
    in->changed.notify_all();
  }
  in->host.end();
}
