/*
 * Measures swscale's chroma filter taps once per picture size, checks that integer row kernels
 * built on them give swscale's own pixels, and then converts bands of rows with those kernels.
 * prepare() must succeed first, then matches() must return true, because it also sets the colour
 * coefficients that convertRows() uses. A band filters each chroma row it needs to full width,
 * then mixes a few of these rows with the luma of each output row. convertRows() changes nothing
 * in the object, so bands can run side by side, each with its own scratch, while no prepare() or
 * matches() is running.
 */
#include "exact_yuv420.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "search/cpu_dispatch.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// The measuring windows, the test conversion and handles() share this one set: the taps and the
// rounding hold for exactly these flags.
constexpr int kReaderFlags =
    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
// Pictures below this in either direction take other paths in swscale (two-tap
// vertical filters); they cost nothing to convert there anyway.
constexpr int kLeastSide = 16;
// Bounds the row pointer arrays in convertRows() and the four tap pairs of the AVX2 row;
// measureTaps() refuses wider filters.
constexpr int kMostTaps = 8;
// Zeros after an unpacked chroma row, for the vector forms' whole registers.
constexpr int kChromaPad = 16;

// A conversion of 8-bit 4:2:0 pictures to 16-bit 4:4:4 in the same range, as a
// window on the chroma filters: `line` (n values) becomes the U plane's one row
// (horizontal) or one column (vertical) and the 16-bit U plane comes back.
class ChromaWindow {
 public:
  // Chroma sizes round up, so a width of 17 has 9 chroma columns. A 2-wide or 2-high window has a
  // single chroma column or row, which is the line that run() fills.
  ChromaWindow(int w, int h) : w_(w), h_(h), cw_((w + 1) / 2), ch_((h + 1) / 2) {
    ctx_ = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_YUV444P16LE, kReaderFlags,
                          nullptr, nullptr, nullptr);
    if (ctx_ == nullptr) return;
    int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
    // Both ranges are set to 0 and brightness, contrast and saturation to neutral, so no range
    // conversion is mixed into the measured samples.
    if (sws_getColorspaceDetails(ctx_, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                 &saturation) < 0 ||
        sws_setColorspaceDetails(ctx_, inv, 0, table, 0, 0, 1 << 16, 1 << 16) < 0) {
      // Cleared as well as freed, so that ok() reports the failure and the destructor does not
      // free the context twice.
      sws_freeContext(ctx_);
      ctx_ = nullptr;
    }
    // Room past the ends: swscale's vector code reads and writes whole registers.
    y_.assign(size_t(w) * h + 64, 128);
    u_.assign(size_t(cw_) * ch_ + 64, 128);
    v_.assign(u_.size(), 128);
    // Three 16-bit planes in one buffer, each with its own 64 samples of room; run() steps between
    // them by the same size.
    out_.assign(3 * (size_t(w) * h + 64), 0);
  }
  ~ChromaWindow() { sws_freeContext(ctx_); }
  ChromaWindow(const ChromaWindow&) = delete;
  ChromaWindow& operator=(const ChromaWindow&) = delete;
  bool ok() const { return ctx_ != nullptr; }

  // U samples from `line` along the rows (w x 2) or the columns (2 x h); the
  // 16-bit U samples along the same direction.
  std::vector<int> run(const std::vector<int>& line, bool alongRows) {
    const size_t n = line.size();
    // The line must cover the whole chroma row or column: samples it leaves out would keep their
    // values from the run before.
    for (size_t k = 0; k < n; ++k) u_[alongRows ? k : k * size_t(cw_)] = uint8_t(line[k]);
    const uint8_t* src[3] = {y_.data(), u_.data(), v_.data()};
    const int srcStride[3] = {w_, cw_, cw_};
    const size_t plane = size_t(w_) * h_ + 64;
    uint8_t* dst[3] = {reinterpret_cast<uint8_t*>(out_.data()),
                       reinterpret_cast<uint8_t*>(out_.data() + plane),
                       reinterpret_cast<uint8_t*>(out_.data() + 2 * plane)};
    // Strides are in bytes, two per sample, while out_ is indexed in samples below.
    const int dstStride[3] = {w_ * 2, w_ * 2, w_ * 2};
    sws_scale(ctx_, src, srcStride, 0, h_, dst, dstStride);
    const int m = alongRows ? w_ : h_;
    std::vector<int> r(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i)
      r[size_t(i)] = out_[plane + (alongRows ? size_t(i) : size_t(i) * w_)];
    return r;
  }

 private:
  int w_, h_, cw_, ch_;
  SwsContext* ctx_ = nullptr;
  std::vector<uint8_t> y_, u_, v_;
  std::vector<uint16_t> out_;
};

// The 16-bit sample a tap c on input d away from mid-grey gives, for the
// horizontal taps (14-bit, to 19-bit sums shifted down 3, then kept as they
// are by a one-row vertical pass) and for the vertical ones (12-bit, on rows of
// 19-bit samples).
int windowSample(bool vertical, int d, int c) {
  // Mid-grey alone gives 2^30 >> 15 = 32768. A full vertical tap of 4096 with d = 64 adds 2^29 >>
  // 15 = 16384, giving 49152, which is 192 * 256. A full horizontal tap of 16384 gives the same.
  if (vertical) return int((int64_t(128 * 2048) * 4096 + int64_t(d) * 2048 * c + (1 << 14)) >> 15);
  const int64_t x = (int64_t(128) * 16384 + int64_t(d) * c) >> 3;
  return int((x * 4096 + (1 << 14)) >> 15);
}

// Measures the taps that take n inputs to m outputs: impulses 64 above and
// below mid-grey, kSpacing apart, each tap the one value that explains both
// responses. False when a response is not one such tap explains.
bool measureTaps(ChromaWindow& window, int n, int m, bool vertical, Yuv420Taps& taps) {
  // One run measures many taps at once. The spacing is twice the widest filter accepted, so that
  // an output's window meets at most one impulse, and shifting the offset through 0 to 15 brings
  // an impulse to each input.
  constexpr int kSpacing = 16;
  const std::vector<int> grey(static_cast<size_t>(n), 128);
  const std::vector<int> base = window.run(grey, !vertical);
  // Flat grey must come back as 128 * 256 = 32768; otherwise the responses below have no known
  // zero point.
  for (int b : base)
    if (b != 32768) return false;
  std::vector<std::vector<int>> coef(static_cast<size_t>(m),
                                     std::vector<int>(static_cast<size_t>(n), 0));
  for (int offset = 0; offset < kSpacing && offset < n; ++offset) {
    std::vector<int> resp[2];
    for (int a = 0; a < 2; ++a) {
      std::vector<int> line = grey;
      for (int k = offset; k < n; k += kSpacing) line[size_t(k)] = a ? 192 : 64;
      resp[a] = window.run(line, !vertical);
    }
    for (int i = 0; i < m; ++i) {
      const int r1 = resp[1][size_t(i)] - 32768, r0 = resp[0][size_t(i)] - 32768;
      if (r1 == 0 && r0 == 0) continue;
      // The impulse nearest output i's place among the inputs.
      const double centre = (i + 0.5) * n / m - 0.5;
      // With 32 inputs, 64 outputs and offset 3, output 40 has its centre at 19.75; (19.75 - 3) /
      // 16 rounds to 1, so the response is credited to input 19. An impulse more than 6 inputs
      // from the centre is refused, as the output could then belong to either neighbour.
      const int k = offset + int(std::lround((centre - offset) / kSpacing)) * kSpacing;
      if (k < 0 || k >= n || std::abs(k - centre) > kSpacing / 2 - 2) return false;
      // A tap c moves a vertical sample by 4c and a horizontal one by c, in opposite directions
      // for the two impulses. For c = 1000 the differences are 8000 and 2000, and 8000 * 16 / 128
      // and 2000 * 64 / 128 both give 1000.
      const int estimate = int(std::lround((r1 - r0) * (vertical ? 16.0 : 64.0) / 128.0));
      int found = 0, value = 0;
      for (int c = estimate - 8; c <= estimate + 8; ++c)
        if (windowSample(vertical, 64, c) - 32768 == r1 &&
            windowSample(vertical, -64, c) - 32768 == r0) {
          value = c;
          ++found;
        }
      // No value, or more than one, means that swscale's arithmetic is not the modelled one, so
      // the measurement is given up.
      if (found != 1) return false;
      coef[size_t(i)][size_t(k)] = value;
    }
  }
  // The window of each output, all of one width.
  std::vector<int> lo(static_cast<size_t>(m)), hi(static_cast<size_t>(m));
  int count = 1;
  for (int i = 0; i < m; ++i) {
    int l = n, h = -1;
    for (int k = 0; k < n; ++k)
      if (coef[size_t(i)][size_t(k)] != 0) {
        l = std::min(l, k);
        h = std::max(h, k);
      }
    // An output that answered no impulse has no window to place.
    if (h < 0) return false;
    lo[size_t(i)] = l;
    hi[size_t(i)] = h;
    count = std::max(count, h - l + 1);
  }
  if (count > kMostTaps || count > n) return false;
  taps.count = count;
  taps.pos.assign(size_t(m), 0);
  taps.coefs.assign(size_t(m) * count, 0);
  for (int i = 0; i < m; ++i) {
    // Windows near the end move back so that all count inputs exist. With 32 inputs and 4 taps, an
    // output using inputs 30 and 31 starts at 28 and its first two taps are zero.
    const int p = std::min(lo[size_t(i)], n - count);
    taps.pos[size_t(i)] = p;
    for (int t = 0; t < count; ++t) {
      const int c = coef[size_t(i)][size_t(p + t)];
      if (c < INT16_MIN || c > INT16_MAX) return false;
      taps.coefs[size_t(i) * count + t] = int16_t(c);
    }
  }
  taps.byTap.assign(size_t(m) * count, 0);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < count; ++t)
      taps.byTap[size_t(t) * m + i] = taps.coefs[size_t(i) * count + t];
  taps.blockBase.clear();
  // Only whole blocks of 8 outputs get an entry; the AVX2 row leaves the remainder to the plain
  // form.
  for (int b = 0; b + 8 <= m; b += 8) {
    const auto first = taps.pos.begin() + b;
    const int base = *std::min_element(first, first + 8);
    const int last = *std::max_element(first, first + 8) + count - 1;
    // Starts from 10 to 14 with 4 taps end at input 17, within eight inputs of 10, so the base is
    // 10. A start of 15 would reach input 18 and give -1, which selects the slower gather.
    taps.blockBase.push_back(last - base < 8 ? base : -1);
  }
  return true;
}

// Rounds a value with 16 fraction bits to the nearest integer, halves upwards, and limits it to 16
// bits.
int roundedToInt16(int64_t f) {
  return int(std::clamp<int64_t>((f + (1 << 15)) >> 16, -32768, 32767));
}

// The matrix holds both green terms as positive numbers, hence the signs. For limited range, luma
// is stretched by 255/219 and its black level of 16 taken off; for full range, the chroma terms
// are reduced by 224/255 instead.
Yuv420Coefficients coefficientsOf(const int* inv, int srcRange, int brightness, int contrast,
                                  int saturation) {
  int64_t crv = inv[0], cbu = inv[1], cgu = -inv[2], cgv = -inv[3];
  int64_t cy = 1 << 16, oy = 0;
  if (srcRange == 0) {
    cy = cy * 255 / 219;
    oy = 16 << 16;
  } else {
    crv = crv * 224 / 255;
    cbu = cbu * 224 / 255;
    cgu = cgu * 224 / 255;
    cgv = cgv * 224 / 255;
  }
  cy = (cy * contrast) >> 16;
  // Contrast and saturation each have 16 fraction bits, so their product is shifted down by 32.
  // The products are 64-bit because the first factor is.
  crv = (crv * contrast * saturation) >> 32;
  cbu = (cbu * contrast * saturation) >> 32;
  cgu = (cgu * contrast * saturation) >> 32;
  cgv = (cgv * contrast * saturation) >> 32;
  oy -= 256LL * brightness;
  Yuv420Coefficients k;
  // In limited range cy is 76309, and 76309 / 8 rounds to a yCoeff of 9539. The yOffset becomes 16
  // * 512 = 8192, in the units of luma * 512 that the row kernel subtracts it from.
  k.yCoeff = roundedToInt16(cy * (1 << 13));
  k.yOffset = roundedToInt16(oy * (1 << 9));
  k.v2r = roundedToInt16(crv * (1 << 13));
  k.v2g = roundedToInt16(cgv * (1 << 13));
  k.u2g = roundedToInt16(cgu * (1 << 13));
  k.u2b = roundedToInt16(cbu * (1 << 13));
  return k;
}

// A sum that has passed 2^31 reads as negative here and becomes 0, not the highest value. The
// signed compares of the AVX2 form do the same.
int32_t clip30(uint32_t x) {
  const auto s = int32_t(x);
  return s < 0 ? 0 : s > (1 << 30) - 1 ? (1 << 30) - 1 : s;
}

}  // namespace

void yuv420RgbRowC(const Yuv420RowArgs& a) {
  const Yuv420Coefficients& k = *a.k;
  for (int i = 0; i < a.width; ++i) {
    // Mid-grey chroma is 16384 after the horizontal pass, and vertical taps adding up to 4096 make
    // it 2^26 = 128 << 19. Taking that off centres the chroma on zero, and 1 << 9 rounds the shift
    // by 10.
    int32_t u = (1 << 9) - (128 << 19), v = u;
    for (int t = 0; t < a.taps; ++t) {
      u += int32_t(a.vcoefs[t]) * a.uRows[t][i];
      v += int32_t(a.vcoefs[t]) * a.vRows[t][i];
    }
    u >>= 10;
    v >>= 10;
    // Unsigned from here: the sums may wrap, and then clip as they wrapped.
    const uint32_t y =
        (uint32_t(a.luma[i]) * 512 - uint32_t(k.yOffset)) * uint32_t(k.yCoeff) + (1u << 21);
    // With neutral chroma and limited range, luma 235 gives (120320 - 8192) * 9539 + 2^21 =
    // 1071686144, just below the 2^30 limit, and the shift by 22 makes it 255.
    const int32_t r = clip30(y + uint32_t(v) * uint32_t(k.v2r));
    const int32_t g = clip30(y + uint32_t(v) * uint32_t(k.v2g) + uint32_t(u) * uint32_t(k.u2g));
    const int32_t b = clip30(y + uint32_t(u) * uint32_t(k.u2b));
    a.out[i] = uint32_t(b >> 22) | uint32_t(g >> 22) << 8 | uint32_t(r >> 22) << 16 | Yuv420Pad;
  }
}

// Also does the head and tail of the AVX2 row, so `from` may lie inside the row or equal `width`,
// which writes nothing.
void yuv420ChromaRowC(const Yuv420ChromaArgs& a) {
  const int n = a.taps->count;
  const int32_t* pos = a.taps->pos.data();
  const int16_t* c = a.taps->coefs.data() + size_t(a.from) * n;
  for (int i = a.from; i < a.width; ++i, c += n) {
    const int32_t* u = a.u + pos[i];
    const int32_t* v = a.v + pos[i];
    int32_t su = 0, sv = 0;
    for (int t = 0; t < n; ++t) {
      su += c[t] * u[t];
      sv += c[t] * v[t];
    }
    // Flat 255 gives 32640, but a sharp edge can overshoot the 16-bit maximum, so the top is
    // limited. Negative undershoot keeps its sign.
    a.uOut[i] = int16_t(std::min(su >> 7, 32767));
    a.vOut[i] = int16_t(std::min(sv >> 7, 32767));
  }
}

Yuv420Kernels yuv420KernelsC() { return {yuv420ChromaRowC, yuv420RgbRowC}; }

Yuv420Kernels yuv420KernelsForThisCpu() {
  // The AVX2 forms need all three: a build that has them, a cap that allows them and a CPU that
  // reports them.
  const CpuLevel cap = cpuLevelFromName(std::getenv("TORVANE_CPU"), CpuLevel::Avx2);
#if defined(TORVANE_EXACT_YUV420_AVX2)
  if (cap >= CpuLevel::Avx2 && __builtin_cpu_supports("avx2"))
    return {yuv420ChromaRowAvx2, yuv420RgbRowAvx2};
#endif
  (void)cap;
  return yuv420KernelsC();
}

// The flags must be equal, not merely include these, as any other flag may change swscale's
// rounding or filter.
bool ExactYuv420::handles(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                          int flags) {
  return (srcFormat == AV_PIX_FMT_YUV420P || srcFormat == AV_PIX_FMT_YUVJ420P ||
          srcFormat == AV_PIX_FMT_NV12) &&
         dstFormat == AV_PIX_FMT_BGR0 && srcW == dstW && srcH == dstH && flags == kReaderFlags &&
         srcW >= kLeastSide && srcH >= kLeastSide;
}

bool ExactYuv420::prepare(int w, int h, int format) {
  // A zero width marks the object as unprepared, so matches() refuses it after a failed
  // measurement. Clearing checked_ makes the next matches() test again with the new taps.
  w_ = h_ = 0;
  checked_ = matched_ = false;
  // The filter is separable, so two thin pictures are enough: for 1920x1080, one of 1920x2 takes
  // 960 inputs to 1920 outputs and one of 2x1080 takes 540 to 1080.
  ChromaWindow rows(w, 2), columns(2, h);
  if (!rows.ok() || !columns.ok()) return false;
  if (!measureTaps(rows, (w + 1) / 2, w, false, horizontal_) ||
      !measureTaps(columns, (h + 1) / 2, h, true, vertical_))
    return false;
  w_ = w;
  h_ = h;
  format_ = format;
  interleaved_ = format == AV_PIX_FMT_NV12;
  // This replaces any kernels set earlier, so useKernels() has effect only after prepare().
  kernels_ = yuv420KernelsForThisCpu();
  return true;
}

// Writes kChromaPad values beyond the row's samples, so u and v must each have room for them.
void ExactYuv420::unpackChromaRow(const AVFrame* src, int row, int32_t* u, int32_t* v) const {
  const int n = (w_ + 1) / 2;
  if (interleaved_) {
    const uint8_t* uv = src->data[1] + ptrdiff_t(row) * src->linesize[1];
    for (int i = 0; i < n; ++i) {
      u[i] = uv[2 * i];
      v[i] = uv[2 * i + 1];
    }
  } else {
    const uint8_t* su = src->data[1] + ptrdiff_t(row) * src->linesize[1];
    const uint8_t* sv = src->data[2] + ptrdiff_t(row) * src->linesize[2];
    for (int i = 0; i < n; ++i) {
      u[i] = su[i];
      v[i] = sv[i];
    }
  }
  std::fill(u + n, u + n + kChromaPad, 0);
  std::fill(v + n, v + n + kChromaPad, 0);
}

// dst is the start of the whole picture, not of the band: rows are addressed by their number in
// the picture.
void ExactYuv420::convertRows(const AVFrame* src, uint8_t* dst, int dstStride, int first, int rows,
                              Yuv420Scratch& scratch) const {
  if (rows <= 0) return;
  const int n = vertical_.count;
  // The chroma rows the band reads (the windows' starts need not rise row by
  // row: a window may begin with a zero tap).
  int lo = vertical_.pos[size_t(first)], hi = lo;
  for (int y = first; y < first + rows; ++y) {
    lo = std::min(lo, vertical_.pos[size_t(y)]);
    hi = std::max(hi, vertical_.pos[size_t(y)]);
  }
  // From the last window's start to its last row: starts up to 14 with 4 taps read chroma rows up
  // to 17. Adjacent bands may both filter the rows they share.
  hi += n - 1;
  const size_t stride = size_t(w_) + 16;  // room for the kernels' whole registers
  // Each chroma row takes two strides, U and then V. Pointers into the buffers are taken only
  // after the resizes, which may move them.
  scratch.filtered.resize(size_t(hi - lo + 1) * 2 * stride);
  const size_t chroma = size_t((w_ + 1) / 2 + kChromaPad);
  scratch.unpacked.resize(2 * chroma);
  int32_t* u32 = scratch.unpacked.data();
  int32_t* v32 = u32 + chroma;
  Yuv420ChromaArgs c{u32, v32, &horizontal_, 0, w_, nullptr, nullptr};
  for (int r = lo; r <= hi; ++r) {
    unpackChromaRow(src, r, u32, v32);
    c.uOut = scratch.filtered.data() + size_t(r - lo) * 2 * stride;
    c.vOut = c.uOut + stride;
    kernels_.chromaRow(c);
  }
  const int16_t* uRows[kMostTaps];
  const int16_t* vRows[kMostTaps];
  Yuv420RowArgs a{uRows, vRows, nullptr, n, nullptr, nullptr, w_, &k_};
  for (int y = first; y < first + rows; ++y) {
    const int p = vertical_.pos[size_t(y)];
    // Only pointers are gathered here; a filtered chroma row serves several output rows without
    // being copied.
    for (int t = 0; t < n; ++t) {
      uRows[t] = scratch.filtered.data() + size_t(p + t - lo) * 2 * stride;
      vRows[t] = uRows[t] + stride;
    }
    a.vcoefs = vertical_.coefs.data() + size_t(y) * n;
    a.luma = src->data[0] + ptrdiff_t(y) * src->linesize[0];
    a.out = reinterpret_cast<uint32_t*>(dst + ptrdiff_t(y) * dstStride);
    kernels_.rgbRow(a);
  }
}

bool ExactYuv420::matches(SwsContext* reference) {
  if (w_ == 0) return false;
  int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
  if (sws_getColorspaceDetails(reference, &inv, &srcRange, &table, &dstRange, &brightness,
                               &contrast, &saturation) < 0)
    return false;
  // The matrix is compared by value, since inv points to storage that swscale owns.
  const int settings[10] = {inv[0],   inv[1],     inv[2],   inv[3],     srcRange,
                            dstRange, brightness, contrast, saturation, format_};
  if (checked_ && std::equal(settings, settings + 10, settings_)) return matched_;
  // Recorded before the test with matched_ false, so a failed allocation also counts as a mismatch
  // until the settings change or prepare() runs again.
  std::copy(settings, settings + 10, settings_);
  checked_ = true;
  matched_ = false;
  k_ = coefficientsOf(inv, srcRange, brightness, contrast, saturation);

  // A test picture: random samples, half the chroma at its extremes (where the
  // sums clip), converted both ways.
  AVFrame* src = av_frame_alloc();
  AVFrame* want = av_frame_alloc();
  // yuvj420p is yuv420p in full range to swscale, which the settings state.
  const AVPixelFormat same =
      format_ == AV_PIX_FMT_YUVJ420P ? AV_PIX_FMT_YUV420P : AVPixelFormat(format_);
  // The reference is only asked for its settings; the test runs on a separate context that is
  // given the same ones.
  SwsContext* plain = sws_getContext(w_, h_, same, w_, h_, AV_PIX_FMT_BGR0, kReaderFlags, nullptr,
                                     nullptr, nullptr);
  bool ok = src != nullptr && want != nullptr && plain != nullptr;
  if (ok) {
    src->width = want->width = w_;
    src->height = want->height = h_;
    src->format = format_;
    want->format = AV_PIX_FMT_BGR0;
    ok = av_frame_get_buffer(src, 0) >= 0 && av_frame_get_buffer(want, 0) >= 0 &&
         sws_setColorspaceDetails(plain, inv, srcRange, table, dstRange, brightness, contrast,
                                  saturation) >= 0;
  }
  if (ok) {
    // Seeded from the size, so a given size is tested with the same picture on each run.
    std::mt19937 rng(uint32_t(w_ * 131 + h_));
    // nv12 has no third plane, which ends the loop after two; its interleaved row is covered
    // because x runs over the whole linesize.
    for (int p = 0; p < 3 && src->data[p] != nullptr; ++p) {
      const int rows = p == 0 ? h_ : (h_ + 1) / 2;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < src->linesize[p]; ++x) {
          // In chroma, bit 8 picks an extreme and bit 0 which one: 0x101 gives 255, 0x100 gives 0,
          // and 0x0A5 keeps its low byte, 165.
          const uint32_t r = rng();
          src->data[p][ptrdiff_t(y) * src->linesize[p] + x] =
              uint8_t(p > 0 && (r & 0x100) ? (r & 1 ? 255 : 0) : r);
        }
    }
    ok = sws_scale(plain, src->data, src->linesize, 0, h_, want->data, want->linesize) == h_;
  }
  if (ok) {
    std::vector<uint8_t> got(size_t(w_) * 4 * h_);
    Yuv420Scratch scratch;
    // The whole picture goes through as one band, with the kernels now in use.
    convertRows(src, got.data(), w_ * 4, 0, h_, scratch);
    matched_ = true;
    for (int y = 0; y < h_ && matched_; ++y) {
      const auto* a = reinterpret_cast<const uint32_t*>(got.data() + size_t(y) * w_ * 4);
      const auto* b =
          reinterpret_cast<const uint32_t*>(want->data[0] + ptrdiff_t(y) * want->linesize[0]);
      // Whole 32-bit pixels are compared, so the padding byte must match too.
      for (int x = 0; x < w_; ++x)
        if (a[x] != b[x]) {
          matched_ = false;
          break;
        }
    }
  }
  // Reached on success and failure alike; these calls accept null for whatever was not allocated.
  sws_freeContext(plain);
  av_frame_free(&src);
  av_frame_free(&want);
  return matched_;
}
