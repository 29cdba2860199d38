#include "prediction_stats.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <algorithm>
#include <cctype>
#include <utility>

#include "frame_io.h"
#include "options.h"
#include "pipeline/kernel_table.h"
#include "vectors_json.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double psnrOf(uint64_t squares, int64_t samples) {
  if (squares == 0 || samples <= 0) return kInf;
  const double mse = double(squares) / double(samples);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The SSIM of one 8x8 window from its sums (s1, s2: samples of each plane; ss:
// squares of both; s12: products), with the usual constants for 8-bit samples.
double windowSsim(int64_t s1, int64_t s2, int64_t ss, int64_t s12) {
  const double c1 = double(int64_t(.01 * .01 * 255 * 255 * 64 + .5));
  const double c2 = double(int64_t(.03 * .03 * 255 * 255 * 64 * 63 + .5));
  const double vars = double(ss * 64 - s1 * s1 - s2 * s2);
  const double covar = double(s12 * 64 - s1 * s2);
  return (double(2 * s1 * s2) + c1) * (2.0 * covar + c2) /
         ((double(s1 * s1 + s2 * s2) + c1) * (vars + c2));
}

double lengthInPixels(const BlockVector& v) {
  const HalfPelVector h = inHalfPels(v);
  return 0.5 * std::sqrt(double(h.x) * double(h.x) + double(h.y) * double(h.y));
}

// "inf" / "-inf" in CSV, the value with 4 decimals otherwise.
void appendCsvNumber(std::string& out, double v, int decimals) {
  char buf[64];
  if (std::isinf(v)) std::snprintf(buf, sizeof buf, ",%s", v > 0 ? "inf" : "-inf");
  else std::snprintf(buf, sizeof buf, ",%.*f", decimals, v);
  out += buf;
}

void appendJsonNumber(std::string& out, const char* name, double v, int decimals) {
  char buf[96];
  if (!std::isfinite(v)) std::snprintf(buf, sizeof buf, ",\"%s\":null", name);
  else std::snprintf(buf, sizeof buf, ",\"%s\":%.*f", name, decimals, v);
  out += buf;
}

const char* const kYuvPlanes[3] = {"y", "u", "v"};
const char* const kRgbPlanes[3] = {"r", "g", "b"};

// The columns after frame and time, in file order, with their decimals.
struct Column {
  std::string name;
  double value;
  int decimals;
};

std::vector<Column> columnsOf(const PredictionStats& s, bool rgb) {
  const char* const* planes = rgb ? kRgbPlanes : kYuvPlanes;
  std::vector<Column> c;
  for (int p = 0; p < 3; ++p) c.push_back({std::string("psnr_") + planes[p], s.psnr[p], 4});
  for (int p = 0; p < 3; ++p)
    c.push_back({std::string("psnr_previous_") + planes[p], s.psnrPrevious[p], 4});
  c.push_back({"gain", s.gain, 4});
  c.push_back({"ssim_y", s.ssim, 6});
  c.push_back({"mean_sad", s.meanSad, 2});
  c.push_back({"split_share", s.splitShare, 6});
  c.push_back({"zero_share", s.zeroShare, 6});
  c.push_back({"half_pel_share", s.halfPelShare, 6});
  c.push_back({"mean_length", s.meanLength, 4});
  c.push_back({"zero_tie_share", s.zeroTieShare, 6});
  return c;
}

std::string timeText(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", t);
  return buf;
}

}  // namespace

namespace {

// Samples summed in 32 bits at a time: a squared difference is below 2^17.
constexpr int32_t kChunk = 4096;

// The squared differences of a and of b against c over n samples, added to sa and sb.
template <typename T>
void addSquares(const T* c, const T* a, const T* b, int32_t n, uint64_t& sa, uint64_t& sb) {
  for (int32_t x0 = 0; x0 < n; x0 += kChunk) {
    const int32_t x1 = n - x0 < kChunk ? n : x0 + kChunk;
    // Differences fit 16 bits (samples are 8-bit luma or chroma within
    // -156..157): products of 16-bit values summed in 32, as pmaddwd does.
    int32_t ra = 0, rb = 0;
    for (int32_t x = x0; x < x1; ++x) {
      const int16_t da = int16_t(a[x] - c[x]), db = int16_t(b[x] - c[x]);
      ra += int32_t(da) * int32_t(da);
      rb += int32_t(db) * int32_t(db);
    }
    sa += uint64_t(ra);
    sb += uint64_t(rb);
  }
}

// Each column's sums over the four rows p[0..3] and q[0..3].
void columnSums(const uint8_t* const* p, const uint8_t* const* q, size_t n, uint32_t* c1,
                uint32_t* c2, uint32_t* css, uint32_t* c12) {
  for (size_t x = 0; x < n; ++x) {
    uint32_t s1 = 0, s2 = 0, ss = 0, s12 = 0;
    for (int k = 0; k < 4; ++k) {
      const uint32_t u = p[k][x], v = q[k][x];
      s1 += u;
      s2 += v;
      ss += u * u + v * v;
      s12 += u * v;
    }
    c1[x] = s1;
    c2[x] = s2;
    css[x] = ss;
    c12[x] = s12;
  }
}

}  // namespace

PsnrPair planePsnrs(const uint8_t* cur, int32_t curStride, const uint8_t* a, int32_t aStride,
                    const uint8_t* b, int32_t bStride, int32_t w, int32_t h) {
  uint64_t sa = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y)
    addSquares(cur + ptrdiff_t(y) * curStride, a + ptrdiff_t(y) * aStride,
               b + ptrdiff_t(y) * bStride, w, sa, sb);
  return PsnrPair{psnrOf(sa, int64_t(w) * h), psnrOf(sb, int64_t(w) * h)};
}

PsnrPair planePsnrs(const int16_t* cur, const int16_t* a, const int16_t* b, int32_t w, int32_t h) {
  uint64_t sa = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y) {
    const ptrdiff_t row = ptrdiff_t(y) * w;
    addSquares(cur + row, a + row, b + row, w, sa, sb);
  }
  return PsnrPair{psnrOf(sa, int64_t(w) * h), psnrOf(sb, int64_t(w) * h)};
}

double channelPsnr(const Pixel32* a, const Pixel32* b, int32_t w, int32_t h, int shift) {
  uint64_t squares = 0;
  const size_t n = size_t(w) * size_t(h);
  for (size_t i = 0; i < n; ++i) {
    const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
    squares += uint64_t(d * d);
  }
  return psnrOf(squares, int64_t(n));
}

double planeSsim(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t w,
                 int32_t h) {
  const int32_t cw = w / 4, ch = h / 4;
  if (cw < 2 || ch < 2) return 1.0;
  struct Sums {
    int64_t s1, s2, ss, s12;
  };
  // Each column's sums over a cell row's four rows (below 2^20 each), then
  // two rows of 4x4 cells: a window row's upper and lower cells.
  const size_t cols = size_t(cw) * 4;
  std::vector<uint32_t> c1(cols), c2(cols), css(cols), c12(cols);
  std::vector<Sums> upper(static_cast<size_t>(cw)), lower(static_cast<size_t>(cw));
  auto cellRow = [&](int32_t cy, std::vector<Sums>& out) {
    const uint8_t* p[4];
    const uint8_t* q[4];
    for (int k = 0; k < 4; ++k) {
      p[k] = a + ptrdiff_t(4 * cy + k) * aStride;
      q[k] = b + ptrdiff_t(4 * cy + k) * bStride;
    }
    columnSums(p, q, cols, c1.data(), c2.data(), css.data(), c12.data());
    for (int32_t cx = 0; cx < cw; ++cx) {
      const size_t x = size_t(cx) * 4;
      out[size_t(cx)] =
          Sums{c1[x] + c1[x + 1] + c1[x + 2] + c1[x + 3], c2[x] + c2[x + 1] + c2[x + 2] + c2[x + 3],
               css[x] + css[x + 1] + css[x + 2] + css[x + 3],
               c12[x] + c12[x + 1] + c12[x + 2] + c12[x + 3]};
    }
  };
  double total = 0.0;
  cellRow(0, lower);
  for (int32_t cy = 0; cy + 1 < ch; ++cy) {
    std::swap(upper, lower);
    cellRow(cy + 1, lower);
    for (int32_t cx = 0; cx + 1 < cw; ++cx) {
      const Sums& a0 = upper[size_t(cx)];
      const Sums& a1 = upper[size_t(cx) + 1];
      const Sums& b0 = lower[size_t(cx)];
      const Sums& b1 = lower[size_t(cx) + 1];
      total += windowSsim(a0.s1 + a1.s1 + b0.s1 + b1.s1, a0.s2 + a1.s2 + b0.s2 + b1.s2,
                          a0.ss + a1.ss + b0.ss + b1.ss, a0.s12 + a1.s12 + b0.s12 + b1.s12);
    }
  }
  return total / (double(cw - 1) * double(ch - 1));
}

PredictionStats measurePrediction(const FrameResult& r, bool rgb, double time) {
  PredictionStats s{};
  s.frame = r.sourceFrame;
  s.time = time;
  s.predicted = r.frameCount > 0;
  if (!s.predicted) return s;
  const int32_t w = r.width, h = r.height;
  const FramePlanes &cur = r.current, &prev = r.previous, &comp = r.compensated;
  if (rgb) {
    for (int p = 0; p < 3; ++p) {
      const int shift = 16 - 8 * p;
      s.psnr[p] = channelPsnr(comp.rgb, cur.rgb, w, h, shift);
      s.psnrPrevious[p] = channelPsnr(prev.rgb, cur.rgb, w, h, shift);
    }
  } else {
    const PsnrPair planes[3] = {planePsnrs(cur.luma, cur.lumaStride, comp.luma, comp.lumaStride,
                                           prev.luma, prev.lumaStride, w, h),
                                planePsnrs(cur.u, comp.u, prev.u, w, h),
                                planePsnrs(cur.v, comp.v, prev.v, w, h)};
    for (int p = 0; p < 3; ++p) {
      s.psnr[p] = planes[p].first;
      s.psnrPrevious[p] = planes[p].second;
    }
  }
  const double predicted = rgb ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0];
  const double previous =
      rgb ? (s.psnrPrevious[0] + s.psnrPrevious[1] + s.psnrPrevious[2]) / 3.0 : s.psnrPrevious[0];
  // Identical either way: compensation gains nothing.
  s.gain = std::isinf(predicted) && std::isinf(previous) ? 0.0 : predicted - previous;
  s.ssim = planeSsim(comp.luma, comp.lumaStride, cur.luma, cur.lumaStride, w, h);
  s.meanSad = r.statistics.averageError;
  const int32_t blocks = r.blockRows * r.blockCols;
  double split = 0.0, zero = 0.0, half = 0.0, length = 0.0;
  auto add = [&](const BlockVector& v, double area) {
    if (v.dx == 0 && v.dy == 0 && v.kind == FullPel) zero += area;
    if (v.kind != FullPel) half += area;
    length += area * lengthInPixels(v);
  };
  for (int32_t b = 0; b < blocks; ++b) {
    const BlockVector& v = r.vectors[b];
    if (v.split) {
      split += 1.0;
      for (const BlockVector* q : v.sub) add(*q, 0.25);
    } else {
      add(v, 1.0);
    }
  }
  const double q = blocks > 0 ? 1.0 / double(blocks) : 0.0;
  s.splitShare = split * q;
  s.zeroShare = zero * q;
  s.halfPelShare = half * q;
  s.meanLength = length * q;
  // The zero vector's SAD as the search scored it: both lumas are the run's
  // padded planes (of one stride), a partial block's samples past the picture
  // their replicated borders.
  static const SadFn sad16x16 = kernelTable(detectCpuLevel()).sad16x16;
  int32_t ties = 0, moved = 0;
  for (int32_t i = 0; i < r.blockRows; ++i)
    for (int32_t j = 0; j < r.blockCols; ++j) {
      const BlockVector& v = r.vectors[ptrdiff_t(i) * r.blockCols + j];
      const ptrdiff_t at = ptrdiff_t(kBlockSize) * (ptrdiff_t(i) * cur.lumaStride + j);
      if (v.error != sad16x16(cur.luma + at, prev.luma + at, cur.lumaStride)) continue;
      ++ties;
      if (v.dx != 0 || v.dy != 0 || v.kind != FullPel) ++moved;
    }
  s.zeroTieShare = double(ties) * q;
  s.zeroTieMovedShare = double(moved) * q;
  return s;
}

void PredictionMeans::add(const PredictionStats& s, bool rgb) {
  if (!s.predicted) return;
  const double p = rgb ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0];
  if (std::isfinite(p)) {
    psnrSum += p;
    ++psnrFrames;
  }
  if (std::isfinite(s.gain)) {
    gainSum += s.gain;
    ++gainFrames;
  }
  zeroTieMovedSum += s.zeroTieMovedShare;
  ++predictedFrames;
}

std::string zeroTieAdvice(const PredictionMeans& m) {
  const double share = m.zeroTieMoved();
  if (!(share > kZeroTieAdviceShare)) return "";
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * share);
  return std::string(percent) +
         " of blocks kept a vector other than (0, 0) whose error (0, 0) matches: of equal errors "
         "the filter keeps the first in its search's order ((-32, -32) on a flat area); "
         "--ties nearest keeps the shortest";
}

std::string statsCsvHeader(bool rgb) {
  PredictionStats none{};
  std::string out = "frame,time";
  for (const Column& c : columnsOf(none, rgb)) out += "," + c.name;
  return out + "\n";
}

std::string formatStatsCsv(const PredictionStats& s, bool rgb) {
  std::string out = std::to_string(s.frame) + "," + timeText(s.time);
  for (const Column& c : columnsOf(s, rgb)) {
    if (s.predicted) appendCsvNumber(out, c.value, c.decimals);
    else out += ",";
  }
  return out + "\n";
}

std::string formatStatsJson(const PredictionStats& s, bool rgb) {
  std::string out = "{\"frame\":" + std::to_string(s.frame) + ",\"time\":" + timeText(s.time);
  for (const Column& c : columnsOf(s, rgb)) {
    if (s.predicted) appendJsonNumber(out, c.name.c_str(), c.value, c.decimals);
    else out += ",\"" + c.name + "\":null";
  }
  return out + "}\n";
}

PredictionStatsFile::PredictionStatsFile(const std::string& path, bool rgb)
    : out_(path, "statistics file"), rgb_(rgb), json_(hasExtension(path, ".jsonl")) {
  if (!json_) out_.write(statsCsvHeader(rgb_));
}

void PredictionStatsFile::writeFrame(const PredictionStats& s) {
  out_.write(json_ ? formatStatsJson(s, rgb_) : formatStatsCsv(s, rgb_));
}
