// Whether a video stream's frames come at one constant rate, and their
// average rate (frames over duration), from the timestamps of its packets.
#pragma once

#include <cstdint>
#include <string>

#include "frame_io.h"

extern "C" {
#include <libavformat/avformat.h>
}

struct InputTiming {
  bool measured = false;  // the packets were read
  bool variable = false;  // more than a few steps between frames differ from the usual one
  int64_t frames = 0;     // packets of the stream
  double seconds = 0;     // from the first frame's start to the last one's end
  FrameRate average;      // frames over seconds, when measured
  // A constant rate with frames missing: every step is the usual one (the
  // median, within a quarter) or at least about twice it, and such gaps are
  // at most one step in 16. Steps in stream time base units.
  bool steadyWithGaps = false;
  int64_t usualStep = 0;
};

// Reads every packet of stream `index` of the file `path` (without decoding)
// when `opened`, the input's own context, is a seekable file of a container
// that stores each frame's time (Matroska, MP4/MOV, MPEG-TS, NUT, FLV, ASF,
// Ogg); the others are written at a constant rate and are not measured.
InputTiming measureInputTiming(const std::string& path, const AVFormatContext* opened, int index);
