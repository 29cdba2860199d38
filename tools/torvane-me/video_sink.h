// Writing the filtered frames as raw frames, an image sequence or a video file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoder_settings.h"
#include "frame_io.h"
#include "output_names.h"

struct VideoSinkOptions {
  std::string codec;           // encoder name; empty: the container's default
  FrameRate rate;              // frames per second of the output
  bool rateRequested = false;  // `rate` was asked for (--fps): never replaced by another
  // The unit of the frames' pts. When valid, a container that stores every
  // frame's time (Matroska, MP4, MOV, MPEG-TS, NUT, WebM, ...) keeps the
  // input's timestamps; other outputs are written at a constant `rate`.
  TimeBase timeBase;
  // The input's frames come at varying steps: a constant-rate output (not
  // `rateRequested`) is written at their average rate, the number of frames
  // over their duration, instead of `rate`.
  bool rateVariable = false;
  FrameRate averageRate;
  int64_t timedFrames = 0;
  double timedSeconds = 0;
  TimeBase pixelAspect;     // the input's pixel shape, width/height; invalid: square
  std::string pixelFormat;  // encoder picture format; empty: chosen from the encoder
  EncoderQuality quality;
  int threads = 0;  // the encoder's thread cap; 0: its defaults
  // A name no format claims is written as raw frames (the input is raw
  // frames, --raw); otherwise it is refused.
  bool rawForUnknownName = false;
  // The frames of the whole run before this one's first (a piece of it,
  // --chunk): its frames get the whole run's timestamps and image numbers. A
  // codec whose frames depend on earlier ones in groups (FFV1's) is given the
  // frames of the group before the piece's first too (leadIn()).
  int64_t framesBefore = 0;
};

// What an output will be written with, for messages and --info.
struct VideoSinkDescription {
  std::string container;
  std::string codec;
  std::string pixelFormat;
};

// A video file or image sequence through libavformat/libavcodec. Every picture
// is converted from the 32-bit frames with bits 24-31 as padding: a format that
// has an alpha channel gets it fully opaque.
class VideoFrameSink : public FrameSink {
 public:
  VideoFrameSink(const std::string& path, int32_t width, int32_t height,
                 const VideoSinkOptions& options);  // throws ToolError
  ~VideoFrameSink() override;                       // finishes the file if close() was not reached
  void write(const Frame& frame) override;
  void close() override;
  void setTimeOrigin(int64_t pts) override;
  int64_t leadIn() const override;
  const VideoSinkDescription& description() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The sink for OUTPUT: raw frames, or a VideoFrameSink.
std::unique_ptr<FrameSink> openFrameSink(const std::string& path, int32_t width, int32_t height,
                                         const VideoSinkOptions& options);
