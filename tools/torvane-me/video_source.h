// Frames from any file the FFmpeg libraries can demux and decode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame_io.h"

struct VideoStreamInfo {
  int streamIndex = -1;    // index in the file
  int streamCount = 0;     // streams of any kind in the file
  std::string container;   // demuxer name
  std::string codec;       // decoder name
  std::string codecLong;   // its description
  std::string pixelFormat; // decoder output format
  int32_t width = 0, height = 0;  // of the first frame
  FrameRate rate;
  bool rateKnown = false;
  int64_t frames = -1;     // -1: unknown
  bool framesEstimated = false;  // from the duration, not counted by the container
};

// Decodes one video stream (the first unless streamIndex >= 0) and converts
// every delivered frame once, with libswscale, to 32-bit pixels: blue bits 0-7,
// green 8-15, red 16-23, bits 24-31 zero. RGB sources come through unchanged.
// A frame whose size differs from the first frame's is scaled to the first
// size (with one warning). Decoding or demuxing that fails part-way ends the
// input there: read() returns false and finish() reports the frame number.
class VideoFrameSource : public FrameSource {
 public:
  VideoFrameSource(const std::string& path, int streamIndex);  // throws ToolError
  ~VideoFrameSource() override;

  int32_t width() const override;
  int32_t height() const override;
  bool read(Frame& frame) override;
  bool skip(Frame& scratch) override;
  void finish() override;
  FrameRate frameRate() const override;
  int64_t frameCount() const override;
  TimeBase timeBase() const override;
  TimeBase pixelAspect() const override;

  const VideoStreamInfo& info() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
