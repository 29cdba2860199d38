// Frames from any file the FFmpeg libraries can demux and decode.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_io.h"

struct VideoStreamInfo {
  int streamIndex = -1;           // index in the file
  int streamCount = 0;            // streams of any kind in the file
  std::string container;          // demuxer name
  std::string codec;              // decoder name
  std::string codecLong;          // its description
  std::string pixelFormat;        // decoder output format
  int32_t width = 0, height = 0;  // of the first frame, upright
  FrameRate rate;
  bool rateKnown = false;
  // The frames come at varying steps (measured from the packets' timestamps):
  // averageRate is their number over their duration, timedFrames and timedSeconds.
  bool rateVariable = false;
  FrameRate averageRate;
  int64_t timedFrames = 0;
  double timedSeconds = 0;
  int64_t frames = -1;               // -1: unknown
  bool framesEstimated = false;      // from the duration, or a header count the index contradicts
  std::string framesNote;            // how the estimate was made
  std::vector<std::string> streams;  // "video: h264, 640x480" for every stream, by index
  bool hasAudio = false;
  std::string matrix, range, rotation, fieldOrder;  // what the conversion uses, in words
};

struct VideoSourceOptions {
  int streamIndex = -1;       // -1: the first video stream
  int threads = 0;            // decoder threads; 0: one per core
  int lossyThreads = 1;       // a lossy decoder's frame threads, decoding ahead speculatively
                              // (1: one thread)
  bool stopOnDamage = false;  // end at the first damage instead of going on
  bool autorotate = true;     // turn the picture upright as its display matrix says
  int64_t startNumber = -1;   // an image sequence's first number; -1: searched as FFmpeg does
};

// Decodes one video stream (the first unless streamIndex >= 0) and converts
// every delivered frame once, with libswscale, to 32-bit pixels: blue bits 0-7,
// green 8-15, red 16-23, bits 24-31 zero. RGB sources come through unchanged.
// A frame whose size differs from the first frame's is scaled to the first
// size (with one warning). Damage part-way (a packet the decoder rejects, a
// frame it flags as concealed, an error it logs, a failed checksum) gives one
// warning per damaged stretch and decoding goes on, as FFmpeg's own tools do;
// with stopOnDamage the input ends there instead, after the frames the decoder
// still holds from before it: read() returns false and finish() reports it.
// The frames and the messages are the same for every thread count (a lossy
// decoder's frame threads decode speculatively, and at the first sign of
// damage the input is decoded again on one thread). Decoding runs ahead of
// read() on a thread of its own.
class VideoFrameSource : public FrameSource {
 public:
  VideoFrameSource(const std::string& path, int streamIndex);  // throws ToolError
  VideoFrameSource(const std::string& path, const VideoSourceOptions& options);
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
  // Damaged stretches met (each got one warning): asked once reading is over.
  int64_t damagedStretches() const;

 private:
  struct Impl;
  static std::unique_ptr<Impl> open(const std::string& path, const VideoSourceOptions& options,
                                    bool again);
  bool advance();  // the next frame into the reader's current one; false at the end
  void restartExactly();
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Impl> retired_;  // a speculative reader replaced, whose info() was handed out
  const VideoStreamInfo* info_ = nullptr;  // the first reader's, which stays
  TimeBase timeBase_, pixelAspect_;
};
