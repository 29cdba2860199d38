#include "frame_threads.h"

#include <algorithm>
#include <string>
#include <utility>

#include "frame_io.h"

namespace {

// The pixels of a frame per thread of its instance below which the default
// keeps more frames in flight. Within one frame the threads wait for each
// other at the end of every job, a cost of each frame: on a small frame it is
// a large part of the frame's work, on a large one it is not, and each frame
// in flight beyond the first costs its priming and the caches. Measured with
// bench/compare-peer at 15 threads against 15 one-thread copies: at 768x576 5
// frames in flight against one gave 0.76 of the copies instead of 0.68 on the
// clean clip, 0.86 instead of 0.94 with grain, 0.94 instead of 0.98 on noise;
// at 1920x1080 one frame in flight did best on both (clean 0.82 against 0.79
// with 3, grain 0.98 against 0.90).
constexpr int64_t kPixelsPerThread = 150000;
// The frames of a run each frame in flight beyond the first needs to pay for
// itself: its instance's buffers are touched for the first time, and the run
// starts with every instance filling and ends with them draining. Over a short
// run that costs more than it saves (the 30 clean and 10 grain or noise frames
// of bench/compare-peer's defaults at 768x576, 15 threads: 0.61, 0.87 and 0.82
// of the copies with 5 in flight, 0.78, 1.07 and 1.05 with one), and 60 grain
// frames still did better with one (0.92 against 0.84), while 300 clean ones
// did best with 5 (0.85 against 0.80 with 4 and 0.73 with one).
constexpr int64_t kFramesPerInstance = 48;
// What each frame in flight beyond the first adds to the peak memory, in
// bytes per pixel of a frame (measured at 1920x1080: some 55 MB an analysis
// run's instance, its lumas, half-pel planes and box sums, and the frames it
// holds; some 130 MB a picture run's, its colour planes, compensated frame and
// RGB copies too), and what they may add in all: an analysis of 1080p frames
// takes some 180 MB with one frame at a time and stays within 300 MB (3 frames
// in flight: 292 MB); a picture run (some 840 MB with an H.264 output, whose
// encoder takes most) within 250 MB more (2 frames: 974 MB).
constexpr int64_t kAnalysisBytesPerPixel = 30, kPictureBytesPerPixel = 70;
constexpr int64_t kMoreAnalysesBytes = int64_t(128) << 20, kMorePicturesBytes = int64_t(250) << 20;

// A wait for another thread's frame: the frames follow each other within a
// millisecond or two, so it looks a while (giving its time slice to others
// between looks) before it sleeps.
constexpr int kYieldRounds = 200;

}  // namespace

int defaultFrameThreads(int threads, int32_t width, int32_t height, bool pictures, int64_t frames) {
  const int64_t pixels = std::max<int64_t>(1, int64_t(width) * int64_t(height));
  const int64_t byWork = std::max<int64_t>(1, (threads * kPixelsPerThread + pixels / 2) / pixels);
  const int64_t instanceBytes = int64_t(width) * int64_t(height) *
                                (pictures ? kPictureBytesPerPixel : kAnalysisBytesPerPixel);
  const int64_t byMemory = 1 + (pictures ? kMorePicturesBytes : kMoreAnalysesBytes) /
                                   std::max<int64_t>(1, instanceBytes);
  const int64_t byLength = frames < 0 ? threads : std::max<int64_t>(1, frames / kFramesPerInstance);
  // At least 3 threads each: more instances did no better on the smallest
  // frames, and each holds up to kFramesEach frames that a stop drops.
  const int64_t byThreads = std::max(1, threads / 3);
  return int(std::min<int64_t>({byWork, byMemory, byLength, byThreads}));
}

int threadsOfInstance(int threads, int instances, int k) {
  return threads / instances + (k < threads % instances ? 1 : 0);
}

FrameThreads::FrameThreads(int instances, int threads, int32_t width, int32_t height,
                           const Setup& setup, const Work& work, std::vector<Pixel32*> scratch)
    : slots_(size_t(instances) * kFramesEach), work_(work) {
  for (int k = 0; k < instances; ++k) {
    instances_.push_back(
        std::make_unique<Instance>(threadsOfInstance(threads, instances, k), k,
                                   scratch.empty() ? nullptr : scratch[size_t(k)]));
    Instance& in = *instances_.back();
    // Without a way for one task to wait for another, the run builds no next
    // frame's reference during the search: the instance's next frame is
    // another one, primed afresh, whose reference that would not be.
    RowRunner runner = in.pool.rowRunner();
    runner.waitForValue = nullptr;
    in.host.setRowRunner(runner);
    setup(in.host, k);
    in.host.addFrameObserver([this, &in](const FrameResult& r) {
      work_(size_t(in.running - slots_.data()), in.index, r, in.pool.rowRunner());
      keepResult(*in.running, r);
    });
    if (!in.host.start(width, height))
      throw ToolError("cannot allocate the filter's buffers for " + std::to_string(width) + "x" +
                      std::to_string(height) + " frames (frame " + std::to_string(k + 1) + " of " +
                      std::to_string(instances) + " in flight; --frame-threads sets fewer)");
  }
  // Only once every instance has its buffers: a failed start leaves no thread to stop.
  for (const auto& in : instances_)
    in->thread = std::thread([this, i = in.get()] { this->work(*i); });
}

FrameThreads::~FrameThreads() {
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    stopping_ = true;
  }
  jobsChanged_.notify_all();
  for (const auto& in : instances_)
    if (in->thread.joinable()) in->thread.join();
}

void FrameThreads::start(int64_t frameCount, const Pixel32* previous, int32_t framesBefore,
                         const Pixel32* source, Pixel32* output, int32_t sourceFrame) {
  slots_[slotOf(frameCount)].done.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(Job{frameCount, previous, framesBefore, source, output, sourceFrame});
  }
  jobsChanged_.notify_one();
}

const FrameResult& FrameThreads::finish(int64_t frameCount) {
  Slot& slot = slots_[slotOf(frameCount)];
  for (int i = 0; i < kYieldRounds && !slot.done.load(std::memory_order_acquire); ++i)
    std::this_thread::yield();
  if (!slot.done.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneChanged_.wait(lock, [&] { return slot.done.load(std::memory_order_acquire); });
  }
  if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
  return slot.result;
}

// The result with the vectors copied (the run's own are the next frame's):
// the blocks, each with its four sub-records.
void FrameThreads::keepResult(Slot& slot, const FrameResult& r) {
  const size_t blocks = size_t(r.blockRows) * size_t(r.blockCols);
  if (slot.vectors.size() != blocks) {
    slot.vectors.assign(blocks, BlockVector());
    slot.subs.assign(4 * blocks, BlockVector());
    attachSubRecords(slot.vectors.data(), int32_t(blocks), slot.subs.data());
  }
  for (size_t b = 0; b < blocks; ++b) {
    BlockVector& v = slot.vectors[b];
    const BlockVector& from = r.vectors[b];
    v.dx = from.dx;
    v.dy = from.dy;
    v.kind = from.kind;
    v.error = from.error;
    v.split = from.split;
    for (int k = 0; k < 4; ++k) {
      BlockVector* sub = v.sub[k];
      *sub = *from.sub[k];
      sub->sub[0] = sub->sub[1] = sub->sub[2] = sub->sub[3] = nullptr;
    }
  }
  slot.result = r;
  slot.result.vectors = slot.vectors.data();
  // Its planes are the run's working buffers, which the next frame reuses.
  slot.result.current = slot.result.previous = slot.result.compensated = FramePlanes{};
}

void FrameThreads::work(Instance& in) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(jobsMutex_);
      jobsChanged_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) break;  // stopping, with every frame done
      job = jobs_.front();
      jobs_.pop_front();
    }
    Slot* const running = in.running = &slots_[slotOf(job.frameCount)];
    try {
      if (job.previous != nullptr) in.host.prime(job.previous, job.framesBefore);
      in.host.run(job.source, job.output != nullptr ? job.output : in.scratch, job.sourceFrame);
    } catch (...) {
      running->error = std::current_exception();
    }
    {
      // Under the lock: a finish that found it not done is asleep, or about to be.
      std::lock_guard<std::mutex> lock(doneMutex_);
      running->done.store(true, std::memory_order_release);
    }
    doneChanged_.notify_all();
  }
  in.host.end();
}
