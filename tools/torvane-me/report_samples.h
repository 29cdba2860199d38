// The frames a report shows pictures of, chosen while the run goes on: the
// frames with the lowest gain so far, and frames evenly spaced over the run.
// Which frames have the lowest gain is known only at the end, so the choice
// keeps a bounded set of candidates whose pictures are made when they enter
// and dropped when they leave: at most kLowestGainSamples + kEvenSamples
// frames at any time.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kLowestGainSamples = 8;
constexpr int kEvenSamples = 16;

struct SampledFrame {
  int64_t index;  // the frame's position in the run, from 0
  double gain;
};

struct ReportSamples {
  // The lowest gains so far, a heap with the highest of them on top (the next to go).
  std::vector<SampledFrame> lowest;
  // Every stride-th predicted frame from the run's second (index 1, 1 + stride, ...).
  std::vector<SampledFrame> even;
  int64_t stride = 1;
};

// A choice for a run of about expectedFrames frames (-1: not known; the
// stride then starts at 1 and doubles whenever the even frames overflow).
ReportSamples startSamples(int64_t expectedFrames);

// What offering a frame changed: whether it is now sampled, and the frames
// that no longer are (in neither set).
struct SampleChange {
  bool entered = false;
  std::vector<int64_t> dropped;
};

// Offers the predicted frame at `index` (indices rising) with its gain; a NaN gain is never
// sampled.
SampleChange offerFrame(ReportSamples& s, int64_t index, double gain);

// Drops the frames from index `frames` on (a run cut back to its first frames).
std::vector<int64_t> keepFirstFrames(ReportSamples& s, int64_t frames);

// Whether the frame is among the lowest gains / sampled at all.
bool isLowestGain(const ReportSamples& s, int64_t index);
bool isSampled(const ReportSamples& s, int64_t index);

// Every sampled frame once, in run order.
std::vector<SampledFrame> sampledFrames(const ReportSamples& s);
