/*
 * Computes a frame with simple loops over whole planes. The source is split into a bordered luma
 * plane and packed U and V planes, the previous frame is filtered into half-pel copies, and the
 * block vectors pick the compensated picture's samples from those copies. The result is then shown
 * or subtracted from the frame. The stages pass data on through the record's planes and the
 * caller's half-pel planes, so they must run in that order, with the vectors searched before
 * compensation.
 */
#include "oracle/plain_stages.h"

#include <cstddef>
#include <cstring>

#include "oracle/plain_half_pel.h"
#include "base/plane_geometry.h"
#include "base/sample_formulas.h"
#include "host/frame_callback.h"
#include "render/output_renderer.h"
#include "render/vector_overlay.h"

namespace {

void renderYuv(const FilterActivation* fa, const MotionFilterData* m, Picture picture) {
  const int32_t w = m->run.width, h = m->run.height;
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  const bool after = picture == Picture::ResidualAfter;
  for (int32_t y = 0; y < h; ++y) {
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * fa->src.pitch);
    const ptrdiff_t row = ptrdiff_t(y) * w;
    // Luma rows carry the border while the U, V and compensated planes are packed, so two offsets
    // are needed: with a border of 48, pixel (0, 0) is sample 48 of padded row 48, but sample 0
    // elsewhere.
    const ptrdiff_t paddedRow = ptrdiff_t(y + kBorder) * m->run.paddedWidth + kBorder;
    for (int32_t x = 0; x < w; ++x) {
      const ptrdiff_t i = row + x;
      if (picture == Picture::Compensated) {
        dst[x] = yuvCompensatedPixel(m->run.compLuma[i], m->run.compU[i], m->run.compV[i]);
      } else if (after) {
        dst[x] = yuvResidualPixel(m->run.curLuma[paddedRow + x], m->run.curU[i], m->run.curV[i],
                                  m->run.compLuma[i], m->run.compU[i], m->run.compV[i]);
      } else {
        // Any picture other than Compensated and ResidualAfter ends here, as the difference from
        // the previous frame at the same position, with no motion applied.
        dst[x] = yuvResidualPixel(m->run.curLuma[paddedRow + x], m->run.curU[i], m->run.curV[i],
                                  previousLuma(m->run)[FullPel][paddedRow + x], m->run.prevU[i],
                                  m->run.prevV[i]);
      }
    }
  }
}

void renderRgb(const FilterActivation* fa, const MotionFilterData* m, Picture picture) {
  const int32_t w = m->run.width, h = m->run.height;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const Pixel32*>(srcBase + y * fa->src.pitch);
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * fa->src.pitch);
    const Pixel32* comp = m->run.compRgb + ptrdiff_t(y) * w;
    const Pixel32* prev = m->run.prevRgb + ptrdiff_t(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      // The mask clears the top byte, so only the three colour bytes reach the output.
      if (picture == Picture::Compensated) dst[x] = comp[x] & 0x00FFFFFFu;
      else dst[x] = rgbResidualPixel(src[x], picture == Picture::ResidualAfter ? comp[x] : prev[x]);
    }
  }
}

}  // namespace

void convertSourceFrame(const FilterActivation* fa, MotionFilterData* mfd) {
  const int32_t w = mfd->run.width;
  const int32_t h = mfd->run.height;
  const ptrdiff_t pitch = fa->src.pitch;
  const auto* srcBase = reinterpret_cast<const uint8_t*>(fa->src.data);
  auto* dstBase = reinterpret_cast<uint8_t*>(fa->dst.data);
  for (int32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const Pixel32*>(srcBase + y * pitch);
    auto* dst = reinterpret_cast<Pixel32*>(dstBase + y * pitch);
    // The rows above and below the picture are not written here; replicateBorderRows has to follow
    // before the search.
    uint8_t* luma = mfd->run.curLuma + ptrdiff_t(y + kBorder) * mfd->run.paddedWidth;
    int16_t* u = mfd->run.curU + ptrdiff_t(y) * w;
    int16_t* v = mfd->run.curV + ptrdiff_t(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      const YuvSample s = convertPixel(src[x]);
      luma[x + kBorder] = uint8_t(s.luma);
      u[x] = int16_t(s.u);
      v[x] = int16_t(s.v);
      // Written after src[x] has been converted, so source and output may be one buffer. The copy
      // is also the finished output when the source picture is chosen.
      dst[x] = src[x];
    }
    // Side borders: column 0 fills padded columns 0..48, column W-1 fills W+47..W+95.
    std::memset(luma, luma[kBorder], kBorder);
    // With w = 64 the last picture sample is at 111 and this fills 112 to 159.
    std::memset(luma + w + kBorder, luma[w - 1 + kBorder], kBorder);
  }
}

void buildReferencePlanes(MotionFilterData* mfd, PlainReferencePlanes& planes) {
  const size_t lumaBytes = size_t(mfd->run.paddedSize);
  const int32_t pw = mfd->run.paddedWidth, ph = mfd->run.paddedHeight, w = mfd->run.width,
                h = mfd->run.height;

  uint8_t* const* const ref = previousLuma(mfd->run);  // indexed by HalfPelKind
  std::memcpy(ref[HalfHorizontal], ref[FullPel], lumaBytes);
  std::memcpy(ref[HalfVertical], ref[FullPel], lumaBytes);
  std::memcpy(ref[HalfDiagonal], ref[FullPel], lumaBytes);
  // The luma filters run over the padded plane, borders included, so the search also finds
  // half-pel samples outside the picture.
  halfPelHorizontal8(ref[HalfHorizontal], pw, ph);
  halfPelVertical8(ref[HalfVertical], pw, ph);
  // Vertical first, then horizontal on that result. The first pass is stored back as 8-bit
  // samples, so swapping the passes could change the rounding.
  halfPelVertical8(ref[HalfDiagonal], pw, ph);
  halfPelHorizontal8(ref[HalfDiagonal], pw, ph);

  // Each copy is made whole from the full-pel plane, then filtered in place;
  // the diagonal plane vertically first.
  auto build = [&](auto& copies, const auto* fullPel, auto horizontal, auto vertical) {
    // Starts at 1 because the full-pel plane stays in the record. assign also resizes the copies
    // when the picture size changes.
    for (int k = 1; k < 4; ++k) copies[k].assign(fullPel, fullPel + mfd->run.pixelCount);
    // These planes have no border, so the line ends fall on the picture's edge: with w = 64,
    // columns 0 and 62 are two-tap averages and column 63 keeps its full-pel value.
    horizontal(copies[HalfHorizontal].data(), w, h);
    vertical(copies[HalfVertical].data(), w, h);
    vertical(copies[HalfDiagonal].data(), w, h);
    horizontal(copies[HalfDiagonal].data(), w, h);
  };
  build(planes.u, mfd->run.prevU, halfPelHorizontal16, halfPelVertical16);
  build(planes.v, mfd->run.prevV, halfPelHorizontal16, halfPelVertical16);
  build(planes.rgb, mfd->run.prevRgb, halfPelHorizontalRgb, halfPelVerticalRgb);
}

void buildCompensatedFrame(MotionFilterData* mfd, const PlainReferencePlanes& planes) {
  const int32_t w = mfd->run.width;
  const int32_t h = mfd->run.height;
  const ptrdiff_t pw = mfd->run.paddedWidth;
  uint8_t* const* const ref = previousLuma(mfd->run);  // indexed by HalfPelKind
  // Entry 0 is the full-pel plane in all four tables, so one kind selects matching luma, U, V and
  // RGB planes.
  const uint8_t* lumaPlanes[4] = {ref[0], ref[1], ref[2], ref[3]};
  const int16_t* uPlanes[4] = {mfd->run.prevU, planes.u[1].data(), planes.u[2].data(),
                               planes.u[3].data()};
  const int16_t* vPlanes[4] = {mfd->run.prevV, planes.v[1].data(), planes.v[2].data(),
                               planes.v[3].data()};
  const Pixel32* rgbPlanes[4] = {mfd->run.prevRgb, planes.rgb[1].data(), planes.rgb[2].data(),
                                 planes.rgb[3].data()};
  for (int32_t k = 0; k < h; ++k) {
    const BlockVector* blockRow = mfd->run.vectors + ptrdiff_t(k >> 4) * mfd->run.blockCols;
    // Picks the lower pair of 8x8 quarters for rows 8 to 15 of a block. Pixel k = 29, l = 20 lies
    // in block row 1, column 1; 29 & 15 = 13 gives q0 = 2, and 20 & 15 = 4 adds 0, so a split
    // block uses sub[2].
    const int q0 = (k & 15) >= 8 ? 2 : 0;
    for (int32_t l = 0; l < w; ++l) {
      const BlockVector* r = &blockRow[l >> 4];
      // The quarter's own entry replaces the block's, so displacement and kind both come from it.
      if (r->split) r = r->sub[q0 + ((l & 15) >= 8 ? 1 : 0)];
      const int kind = r->kind & 3;
      // Clamped to the picture even for luma, which has a border, so that all four planes are read
      // at the same position. With w = 64, l = 62 and dx = 5 give 67, which becomes 63.
      int32_t ky = k + r->dy;
      if (ky < 0) ky = 0;
      if (ky > h - 1) ky = h - 1;
      int32_t lx = l + r->dx;
      if (lx < 0) lx = 0;
      if (lx > w - 1) lx = w - 1;
      const ptrdiff_t out = ptrdiff_t(k) * w + l;
      const ptrdiff_t in = ptrdiff_t(ky) * w + lx;
      mfd->run.compLuma[out] = lumaPlanes[kind][(kBorder + ky) * pw + kBorder + lx];
      mfd->run.compU[out] = uPlanes[kind][in];
      mfd->run.compV[out] = vPlanes[kind][in];
      mfd->run.compRgb[out] = rgbPlanes[kind][in];
    }
  }
}

void renderOutput(const FilterActivation* fa) {
  const auto* m = static_cast<const MotionFilterData*>(fa->filter_data);
  const Picture picture = flaggedPicture(pictureFlags(*m), kRenderPrecedence);
  // The source picture needs no drawing, since convertSourceFrame has already copied it to the
  // output.
  if (picture != Picture::Source) {
    if (m->rgbArithmetic) renderRgb(fa, m, picture);
    else renderYuv(fa, m, picture);
  }
  // Drawn last, or the picture would cover the vectors.
  if (m->showVectors)
    drawMotionVectors(frameViewsOf(fa, m->run).output, m->run.vectors, m->run.blockRows,
                      m->run.blockCols);
}
