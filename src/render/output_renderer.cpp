#include "render/output_renderer.h"

#include <cstddef>

#include "render/vector_overlay.h"

namespace {

inline int clampByte(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline Pixel32 pack(int r, int g, int b) {
  return (Pixel32(r) << 16) | (Pixel32(g) << 8) | Pixel32(b);
}

// Inverse colour conversion, each operation rounded to double, in this order.
inline Pixel32 yuvToPixel(double y, double u, double v) {
  const double r = y + 1.14 * v;
  const double g = (y - 0.395 * u) - 0.581 * v;
  const double b = y + 2.032 * u;
  return pack(toChannel(r), toChannel(g), toChannel(b));
}

inline int rgbResidualChannel(Pixel32 cur, Pixel32 ref, int shift) {
  const int c = int((cur >> shift) & 0xFF), r = int((ref >> shift) & 0xFF);
  return clampByte(kResidualGain * (c - r) + kResidualOffset);
}

void renderYuv(const FilterActivation* fa, const MotionFilterData* m, OutputPicture picture) {
  const int32_t w = m->width, h = m->height;
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  const bool after = picture == OutputPicture::ResidualAfter;
  for (int32_t y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * fa->src.pitch);
    const ptrdiff_t row = ptrdiff_t(y) * w;
    const ptrdiff_t paddedRow = ptrdiff_t(y + kBorder) * m->paddedWidth + kBorder;
    for (int32_t x = 0; x < w; ++x) {
      const ptrdiff_t i = row + x;
      if (picture == OutputPicture::Compensated) {
        dst[x] = yuvCompensatedPixel(m->compLuma[i], m->compU[i], m->compV[i]);
      } else if (after) {
        dst[x] = yuvResidualPixel(m->curLuma[paddedRow + x], m->curU[i], m->curV[i],
                                  m->compLuma[i], m->compU[i], m->compV[i]);
      } else {
        dst[x] = yuvResidualPixel(m->curLuma[paddedRow + x], m->curU[i], m->curV[i],
                                  m->prevLuma[paddedRow + x], m->prevU[i], m->prevV[i]);
      }
    }
  }
}

void renderRgb(const FilterActivation* fa, const MotionFilterData* m, OutputPicture picture) {
  const int32_t w = m->width, h = m->height;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const Pixel32*>(srcBase + y * fa->src.pitch);
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * fa->src.pitch);
    const Pixel32* comp = m->compRgb + ptrdiff_t(y) * w;
    const Pixel32* prev = m->prevRgb + ptrdiff_t(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      if (picture == OutputPicture::Compensated) dst[x] = comp[x] & 0x00FFFFFFu;
      else dst[x] = rgbResidualPixel(src[x], picture == OutputPicture::ResidualAfter ? comp[x] : prev[x]);
    }
  }
}

}  // namespace

OutputPicture chooseOutputPicture(const MotionFilterData* mfd) {
  if (mfd->showResidualBefore) return OutputPicture::ResidualBefore;
  if (mfd->showResidualAfter) return OutputPicture::ResidualAfter;
  if (mfd->showCompensated) return OutputPicture::Compensated;
  return OutputPicture::Source;
}

int toChannel(double value) {
  // Out-of-range values clamp before the conversion so it never overflows.
  if (!(value < 256.0)) return 255;
  if (!(value > -1.0)) return 0;
  return clampByte(int(value));
}

Pixel32 yuvResidualPixel(int curY, int curU, int curV, int refY, int refU, int refV) {
  const int dY = kResidualGain * (curY - refY);
  const int dU = kResidualGain * (curU - refU);
  const int dV = kResidualGain * (curV - refV);
  return yuvToPixel(double(dY) + 128.5, double(dU), double(dV));
}

Pixel32 yuvCompensatedPixel(int y, int u, int v) {
  return yuvToPixel(double(y) + 0.5, double(u), double(v));
}

Pixel32 rgbResidualPixel(Pixel32 cur, Pixel32 ref) {
  return pack(rgbResidualChannel(cur, ref, 16), rgbResidualChannel(cur, ref, 8),
              rgbResidualChannel(cur, ref, 0));
}

void renderOutput(const FilterActivation* fa) {
  const auto* m = static_cast<const MotionFilterData*>(fa->filter_data);
  const OutputPicture picture = chooseOutputPicture(m);
  if (picture != OutputPicture::Source) {
    if (m->rgbArithmetic) renderRgb(fa, m, picture);
    else renderYuv(fa, m, picture);
  }
  if (m->showVectors) drawMotionVectors(fa);
}
