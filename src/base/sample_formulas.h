// The per-sample arithmetic of the frame's stages, each formula once: the
// colour conversion into luma (also the overlay's brightness) and chroma and
// back, the residual pictures, and the half-pel filter taps. The scalar loops
// of every level use these functions; the vector forms use the same templates
// on lanes of doubles.
//
// Everything here has internal linkage: the header is included by files
// compiled for different CPU levels, whose copies must never be merged.
#pragma once

#include <cstdint>

#include "base/pixel.h"

namespace {

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline Pixel32 packChannels(int r, int g, int b) {
  return (Pixel32(r) << 16) | (Pixel32(g) << 8) | Pixel32(b);
}

inline int channelOf(Pixel32 p, int shift) { return int((p >> shift) & 0xFF); }

// ---- RGB to YUV ----

struct ColourWeights {
  double r, g, b;
};
constexpr ColourWeights kLumaWeights{0.299, 0.587, 0.114};
constexpr ColourWeights kUWeights{-0.147, -0.289, 0.436};
constexpr ColourWeights kVWeights{0.615, -0.515, -0.1};

// ((R * wr + 0.5) + G * wg) + B * wb, each step rounded, left to right; D is
// double or lanes of it, lift(c) makes a constant of D.
template <typename D, typename Lift>
inline D weighChannels(D r, D g, D b, const ColourWeights& w, Lift lift) {
  return ((r * lift(w.r) + lift(0.5)) + g * lift(w.g)) + b * lift(w.b);
}

inline double liftDouble(double c) { return c; }

struct YuvSample {
  int luma;  // 0..255
  int u;     // -110..111
  int v;     // -156..157
};

// One channel of the conversion of a pixel (bits 24-31 ignored), truncated
// toward zero.
inline int convertChannel(Pixel32 p, const ColourWeights& w) {
  return int(weighChannels(double(channelOf(p, 16)), double(channelOf(p, 8)),
                           double(channelOf(p, 0)), w, liftDouble));
}

inline YuvSample convertPixel(Pixel32 p) {
  return YuvSample{convertChannel(p, kLumaWeights), convertChannel(p, kUWeights),
                   convertChannel(p, kVWeights)};
}

// ---- YUV to RGB, and the residual pictures ----

constexpr int kResidualGain = 3;
constexpr int kResidualOffset = 128;

// The inverse conversion, each operation rounded, in this order.
template <typename D, typename Lift>
inline void yuvToChannels(D y, D u, D v, Lift lift, D& r, D& g, D& b) {
  r = y + lift(1.14) * v;
  g = (y - lift(0.395) * u) - lift(0.581) * v;
  b = y + lift(2.032) * u;
}

// Truncation toward zero, then clamping to 0..255 (for finite values; the
// clamp comes first, so no conversion overflows).
inline int toChannel(double v) {
  v = v < 0.0 ? 0.0 : v;
  v = v > 255.0 ? 255.0 : v;
  return int(v);
}

inline Pixel32 yuvToPixel(double y, double u, double v) {
  double r, g, b;
  yuvToChannels(y, u, v, liftDouble, r, g, b);
  return packChannels(toChannel(r), toChannel(g), toChannel(b));
}

// The residual of two YUV samples, amplified gain times around mid-grey.
inline Pixel32 yuvResidualPixelAt(int gain, int curY, int curU, int curV, int refY, int refU,
                                  int refV) {
  const int dY = gain * (curY - refY);
  const int dU = gain * (curU - refU);
  const int dV = gain * (curV - refV);
  return yuvToPixel(double(dY) + (kResidualOffset + 0.5), double(dU), double(dV));
}
inline Pixel32 yuvResidualPixel(int curY, int curU, int curV, int refY, int refU, int refV) {
  return yuvResidualPixelAt(kResidualGain, curY, curU, curV, refY, refU, refV);
}

inline Pixel32 yuvCompensatedPixel(int y, int u, int v) {
  return yuvToPixel(double(y) + 0.5, double(u), double(v));
}

inline Pixel32 rgbResidualPixelAt(int gain, Pixel32 cur, Pixel32 ref) {
  auto channel = [&](int shift) {
    return clampByte(gain * (channelOf(cur, shift) - channelOf(ref, shift)) + kResidualOffset);
  };
  return packChannels(channel(16), channel(8), channel(0));
}
inline Pixel32 rgbResidualPixel(Pixel32 cur, Pixel32 ref) {
  return rgbResidualPixelAt(kResidualGain, cur, ref);
}

// ---- The half-pel filter ----
//
// On a line of n samples, r[0] and r[n-2] are two-tap averages, r[1..n-3] the
// (-1, 5, 5, -1) / 8 filter, and s[n-1] keeps its value; each result is stored
// at the index of the lower of its two neighbours. Sums in 32-bit integers,
// shifts rounding toward minus infinity.

inline int halfPelAverage(int a, int b) { return (a + b) >> 1; }
inline int halfPelFourTap(int before, int a, int b, int after) {
  return (5 * (a + b) - before - after) >> 3;
}

// The filter on each sample type: 8-bit samples are clamped to 0..255, 16-bit
// ones are not, and pixels are filtered per channel (bits 24-31 become 0).
struct Luma8 {
  using T = uint8_t;
  static T avg(int a, int b) { return T(clampByte(halfPelAverage(a, b))); }
  static T tap(int p, int a, int b, int n) { return T(clampByte(halfPelFourTap(p, a, b, n))); }
};

struct Chroma16 {
  using T = int16_t;
  static T avg(int a, int b) { return T(halfPelAverage(a, b)); }
  static T tap(int p, int a, int b, int n) { return T(halfPelFourTap(p, a, b, n)); }
};

struct Rgb32 {
  using T = Pixel32;
  static T avg(T a, T b) {
    auto c = [&](int s) { return clampByte(halfPelAverage(channelOf(a, s), channelOf(b, s))); };
    return packChannels(c(16), c(8), c(0));
  }
  static T tap(T p, T a, T b, T n) {
    auto c = [&](int s) {
      return clampByte(
          halfPelFourTap(channelOf(p, s), channelOf(a, s), channelOf(b, s), channelOf(n, s)));
    };
    return packChannels(c(16), c(8), c(0));
  }
};

}  // namespace
