// The built-in synthetic clip: textured objects moving by known steps.
#pragma once

#include "frame_io.h"

// 320x240, 60 frames. The background pans right by 1 pixel a frame; a square
// moves by (+3, -2) whole pixels a frame; a disc moves by (+0.5, +1.5), half-pixel
// steps. Everything is drawn at twice the resolution and averaged 2x2, so a
// half-pixel step is exact. Integer arithmetic only: the same bytes everywhere.
class DemoClipSource : public FrameSource {
 public:
  static constexpr int32_t kWidth = 320;
  static constexpr int32_t kHeight = 240;
  static constexpr int64_t kFrames = 60;

  int32_t width() const override { return kWidth; }
  int32_t height() const override { return kHeight; }
  bool read(Frame& frame) override;
  int64_t frameCount() const override { return kFrames; }
  bool skip(Frame&) override { return next_ < kFrames && (++next_, true); }

 private:
  int64_t next_ = 0;
};

// The demo clip's frame n (0-based), for tests.
Frame demoFrame(int64_t n);
