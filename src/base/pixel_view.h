// A picture of 32-bit pixels someone else owns: its first pixel, the bytes
// from one row to the next, and its size. The frame's source and output are
// handed to the processing code as these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel.h"

struct PixelView {
  Pixel32* pixels;
  ptrdiff_t pitch;
  int32_t width;
  int32_t height;
};

struct ConstPixelView {
  const Pixel32* pixels;
  ptrdiff_t pitch;
  int32_t width;
  int32_t height;
};

// One frame's pictures: the source read, the output written (the same buffer
// when the host filters in place).
struct FrameViews {
  ConstPixelView source;
  PixelView output;
};

inline const Pixel32* pixelRow(const ConstPixelView& v, int32_t y) {
  return reinterpret_cast<const Pixel32*>(reinterpret_cast<const uint8_t*>(v.pixels) + y * v.pitch);
}
inline Pixel32* pixelRow(const PixelView& v, int32_t y) {
  return reinterpret_cast<Pixel32*>(reinterpret_cast<uint8_t*>(v.pixels) + y * v.pitch);
}
