// Where frames come from and where the filtered frames go.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/filter_interface.h"

// A failure the tool reports as one line and a non-zero exit status.
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Frames per second as a fraction, num/den.
struct FrameRate {
  int32_t num = 25;
  int32_t den = 1;
  double value() const { return den != 0 ? double(num) / double(den) : 0.0; }
};

// The unit of a frame's timestamp, num/den seconds; 0/0 when the input has none.
struct TimeBase {
  int32_t num = 0;
  int32_t den = 0;
  bool valid() const { return num > 0 && den > 0; }
};

constexpr int64_t kNoTimestamp = INT64_MIN;

struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  int64_t index = 0;            // position in the input, from 0
  int64_t pts = kNoTimestamp;   // presentation time in the input's TimeBase
  std::vector<Pixel32> pixels;  // rows top to bottom, packed
  // The pixels in a source's own memory instead (a mapped raw file), valid
  // for as long as the source lives; pixels is then not written.
  const Pixel32* mapped = nullptr;
  // The input was damaged just before this frame or in it (a frame of one of
  // the reader's damaged stretches, each of which got one warning).
  bool damaged = false;
  const Pixel32* data() const { return mapped != nullptr ? mapped : pixels.data(); }
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // The next frame; false at the end of the input. Throws ToolError.
  virtual bool read(Frame& frame) = 0;
  // Steps over the next frame without delivering it; false at the end.
  virtual bool skip(Frame& scratch) { return read(scratch); }
  // After the last frame: throws ToolError if the input did not end cleanly.
  virtual void finish() {}
  // The input's own frame rate; raw frames and the demo clip say 25.
  virtual FrameRate frameRate() const { return FrameRate{}; }
  // Frames in the input if known, else -1.
  virtual int64_t frameCount() const { return -1; }
  // The unit of Frame::pts; none for raw frames and the demo clip.
  virtual TimeBase timeBase() const { return TimeBase{}; }
  // The shape of a pixel, width/height; 0/0 when unknown (square).
  virtual TimeBase pixelAspect() const { return TimeBase{}; }
  // Whether read hands the frames out in the source's own memory
  // (Frame::mapped): frames read ahead then cost no memory of their own.
  virtual bool framesMapped() const { return false; }
};

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void write(const Frame& frame) = 0;  // throws ToolError
  virtual void close() = 0;                    // throws ToolError
  // Before the first write of a piece of a run: the input timestamp of the
  // run's first frame, from which the output's times count.
  virtual void setTimeOrigin(int64_t pts) { (void)pts; }
  // For a piece: the frames before its first that the sink must be given
  // first, and codes without writing them, so that its bytes are the whole
  // run's (the rest of a group whose frames are coded from the ones before).
  virtual int64_t leadIn() const { return 0; }
};

// Raw frames of width x height 32-bit pixels; "-" is standard input.
// With `mapped`, a regular file is mapped into memory where the system allows
// it, and each frame is handed out in place (Frame::mapped) instead of being
// copied: one source at a time, on systems with mmap. A file that shrinks
// while it is read is an error, never a crash (see raw_frames.cpp).
class RawFrameSource : public FrameSource {
 public:
  RawFrameSource(const std::string& path, int32_t width, int32_t height, bool mapped = false);
  ~RawFrameSource() override;
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  bool read(Frame& frame) override;
  void finish() override;
  int64_t frameCount() const override;
  bool framesMapped() const override { return map_ != nullptr && !pastMap_; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
  int32_t width_, height_;
  int64_t framesRead_ = 0;
  size_t leftover_ = 0;
  const unsigned char* map_ = nullptr;  // the whole file, when mapped
  size_t mapBytes_ = 0;
  bool pastMap_ = false;  // every mapped frame is out: the rest is read
};

// Raw frames in the same layout; "-" is standard output.
class RawFrameSink : public FrameSink {
 public:
  explicit RawFrameSink(const std::string& path);
  ~RawFrameSink() override;
  void write(const Frame& frame) override;
  void close() override;

 private:
  std::string path_;
  FILE* file_ = nullptr;
  bool ownsFile_ = false;
};

// A readable name for a path in messages.
std::string displayPath(const std::string& path, bool output);

// The part of a file name after its last dot, in lower case ("" without one).
std::string lowerExtension(const std::string& path);
// True for the names that always mean raw frames: "-", NAME.bgra, NAME.raw and,
// outside Windows, an existing character device or FIFO (/dev/null).
bool isRawFramesName(const std::string& path);
