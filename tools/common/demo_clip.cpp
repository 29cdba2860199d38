/*
 * Draws each frame from its number alone: scene picks the topmost object at a half-pixel position,
 * texture colours it from hashed noise, and demoFrame averages four such samples for each pixel.
 * No frame depends on an earlier one, so the source's only state is the counter that read and skip
 * share, and skipping draws nothing.
 */
#include "demo_clip.h"

#include <cstdint>

namespace {

uint32_t hash(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  return h;
}

// Smooth value noise on a lattice of `cell` half-pixels, 0..255, plus fine grain.
int noise(int32_t u, int32_t v, int cell, uint32_t seed) {
  // Division truncates towards zero, so negative coordinates are shifted to round down. For u = -1
  // and cell 24, cu is -1 and fu 23; fu stays within 0..cell-1, with no seam at zero.
  const int32_t cu = u >= 0 ? u / cell : (u - cell + 1) / cell;
  const int32_t cv = v >= 0 ? v / cell : (v - cell + 1) / cell;
  const int fu = u - cu * cell, fv = v - cv * cell;
  auto at = [&](int32_t a, int32_t b) { return int(hash(uint32_t(a), uint32_t(b), seed) & 0xFF); };
  const int top = at(cu, cv) * (cell - fu) + at(cu + 1, cv) * fu;
  const int bottom = at(cu, cv + 1) * (cell - fu) + at(cu + 1, cv + 1) * fu;
  // The weights add up to cell * cell, so the result stays in 0..255.
  return (top * (cell - fv) + bottom * fv) / (cell * cell);
}

struct Rgb {
  int r, g, b;
};

Rgb texture(int32_t u, int32_t v, uint32_t seed) {
  const int grain = int(hash(uint32_t(u), uint32_t(v), seed ^ 0x5A5A) & 31) - 16;
  auto channel = [&](uint32_t s) {
    // Grain adds -8..7, so c can leave the byte range and needs the clamp.
    const int c = (noise(u, v, 24, seed + s) * 3 + noise(u, v, 6, seed + s + 7)) / 4 + grain / 2;
    return c < 0 ? 0 : (c > 255 ? 255 : c);
  };
  return Rgb{channel(1), channel(2), channel(3)};
}

// The scene at twice the resolution, frame n, half-pixel coordinates (u, v).
Rgb scene(int64_t n, int32_t u, int32_t v) {
  // Disc: centre moves by (+1, +3) half-pixels a frame, radius 28 pixels.
  const int32_t discX = 2 * 200 + int32_t(n) * 1 - 60, discY = 2 * 40 + int32_t(n) * 3;
  // The disc is tested first and so covers the square.
  const int32_t du = u - discX, dv = v - discY;
  if (du * du + dv * dv < 56 * 56) return texture(du, dv, 303);
  // Square: top-left moves by (+6, -4) half-pixels a frame, 64 pixels wide.
  const int32_t sqX = 2 * 40 + int32_t(n) * 6, sqY = 2 * 170 - int32_t(n) * 4;
  if (u >= sqX && u < sqX + 128 && v >= sqY && v < sqY + 128) {
    const Rgb t = texture(u - sqX, v - sqY, 202);
    return Rgb{t.r / 2 + 120, t.g / 2 + 40, t.b / 3};
  }
  // Background pans right by 2 half-pixels a frame.
  return texture(u - int32_t(n) * 2, v, 101);
}

}  // namespace

Frame demoFrame(int64_t n) {
  Frame f;
  f.width = DemoClipSource::kWidth;
  f.height = DemoClipSource::kHeight;
  f.index = n;
  f.pixels.resize(size_t(f.width) * size_t(f.height));
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      int r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        // Bit 0 of k picks the column and bit 1 the row.
        const Rgb c = scene(n, 2 * x + (k & 1), 2 * y + (k >> 1));
        r += c.r;
        g += c.g;
        b += c.b;
      }
      // Adding 2 rounds to nearest: a sum of 42 gives 11.
      f.pixels[size_t(y) * size_t(f.width) + size_t(x)] =
          Pixel32((r + 2) / 4) << 16 | Pixel32((g + 2) / 4) << 8 | Pixel32((b + 2) / 4);
    }
  }
  return f;
}

bool DemoClipSource::read(Frame& frame) {
  if (next_ >= kFrames) return false;
  frame = demoFrame(next_++);
  return true;
}
