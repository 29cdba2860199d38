/*
 * Chooses which frames get pictures while the run is still going, in two overlapping sets: a
 * bounded heap of the lowest gains and a list on a regular stride. offerFrame updates both and
 * reports a frame as dropped only once neither set holds it, so a caller can keep pictures in step
 * with the choice. Frames must be offered in rising order, starting from the state startSamples
 * returns.
 */
#include "report_samples.h"

#include <algorithm>
#include <cmath>

namespace {

// The heap's order: the highest gain on top, of equal gains the latest frame
// (an earlier frame of the same gain stays).
bool keptBefore(const SampledFrame& a, const SampledFrame& b) {
  return a.gain < b.gain || (a.gain == b.gain && a.index < b.index);
}

bool holds(const std::vector<SampledFrame>& set, int64_t index) {
  return std::any_of(set.begin(), set.end(),
                     [&](const SampledFrame& f) { return f.index == index; });
}

// Counts from position 1, as position 0 has no prediction: a stride of 4 takes 1, 5, 9 and so on.
bool onStride(int64_t index, int64_t stride) { return (index - 1) % stride == 0; }

}  // namespace

// Rounds the stride up so that the expected run fits without thinning: 100 frames give 98 / 16 + 1
// = 7, hence positions 1, 8, ... 99, which are 15 frames.
ReportSamples startSamples(int64_t expectedFrames) {
  ReportSamples s;
  // The predicted frames are 1 .. expectedFrames - 1.
  if (expectedFrames > 1) s.stride = std::max<int64_t>(1, (expectedFrames - 2) / kEvenSamples + 1);
  return s;
}

SampleChange offerFrame(ReportSamples& s, int64_t index, double gain) {
  SampleChange change;
  // A NaN compares false with everything and would upset the heap's order.
  if (std::isnan(gain) || index < 1) return change;
  const SampledFrame frame{index, gain};
  if (int(s.lowest.size()) < kLowestGainSamples) {
    s.lowest.push_back(frame);
    std::push_heap(s.lowest.begin(), s.lowest.end(), keptBefore);
    change.entered = true;
  } else if (keptBefore(frame, s.lowest.front())) {
    // pop_heap moves the top to the back, where it is read and then overwritten by the new frame.
    std::pop_heap(s.lowest.begin(), s.lowest.end(), keptBefore);
    const int64_t out = s.lowest.back().index;
    s.lowest.back() = frame;
    std::push_heap(s.lowest.begin(), s.lowest.end(), keptBefore);
    change.entered = true;
    if (!holds(s.even, out)) change.dropped.push_back(out);
  }
  if (onStride(index, s.stride)) {
    s.even.push_back(frame);
    change.entered = true;
    // Too many: every other one goes, and the stride doubles.
    while (int(s.even.size()) > kEvenSamples) {
      // Positions on the doubled stride are a subset of the old ones: 1 to 17 at stride 1 become
      // 1, 3, ... 17, nine frames.
      s.stride *= 2;
      std::vector<SampledFrame> kept;
      for (const SampledFrame& f : s.even) {
        if (onStride(f.index, s.stride)) kept.push_back(f);
        else if (!holds(s.lowest, f.index)) change.dropped.push_back(f.index);
      }
      s.even = kept;
    }
  }
  // A frame that entered and left at once (the stride doubled past it) is no change.
  if (change.entered && !isSampled(s, index)) {
    change.entered = false;
    change.dropped.erase(std::remove(change.dropped.begin(), change.dropped.end(), index),
                         change.dropped.end());
  }
  return change;
}

std::vector<int64_t> keepFirstFrames(ReportSamples& s, int64_t frames) {
  std::vector<int64_t> dropped;
  // Collected before the cuts, while both sets still hold the frames.
  for (const SampledFrame& f : sampledFrames(s))
    if (f.index >= frames) dropped.push_back(f.index);
  auto cut = [&](std::vector<SampledFrame>& set) {
    set.erase(std::remove_if(set.begin(), set.end(),
                             [&](const SampledFrame& f) { return f.index >= frames; }),
              set.end());
  };
  cut(s.lowest);
  cut(s.even);
  // Erasing entries can break the heap order that the next offerFrame relies on.
  std::make_heap(s.lowest.begin(), s.lowest.end(), keptBefore);
  return dropped;
}

bool isLowestGain(const ReportSamples& s, int64_t index) { return holds(s.lowest, index); }

bool isSampled(const ReportSamples& s, int64_t index) {
  return holds(s.lowest, index) || holds(s.even, index);
}

std::vector<SampledFrame> sampledFrames(const ReportSamples& s) {
  std::vector<SampledFrame> all = s.lowest;
  for (const SampledFrame& f : s.even)
    if (!holds(s.lowest, f.index)) all.push_back(f);
  std::sort(all.begin(), all.end(),
            [](const SampledFrame& a, const SampledFrame& b) { return a.index < b.index; });
  return all;
}
