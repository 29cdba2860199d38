/*
 * Measures how well a motion-compensated frame predicts the current one and formats the results.
 * Bands of a frame can be handed to the meter as they are finished, from several threads; each
 * band stores its sums per row and marks them done. The final measurement computes whatever no
 * band covered, adds everything up and clears the marks for the next frame, so it must run after
 * all bands of its frame have ended. The resulting record feeds the running means and the CSV or
 * JSON lines.
 */
#include "prediction_stats.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>
#include <algorithm>
#include <cctype>
#include <utility>

#include "frame_io.h"
#include "pipeline/kernel_table.h"
#include "pipeline/stage_kernels.h"
#include "options.h"
#include "vectors_json.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double psnrOf(uint64_t squares, int64_t samples) {
  // Identical planes have no error to divide by and count as infinite. An average squared error of
  // 1 gives 48.13 dB.
  if (squares == 0 || samples <= 0) return kInf;
  const double mse = double(squares) / double(samples);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The constants of an 8x8 window's SSIM, the usual ones for 8-bit samples.
constexpr double windowC1() { return double(int64_t(.01 * .01 * 255 * 255 * 64 + .5)); }
// Adding .5 before the cut to an integer rounds to the nearest: 235963 here, 416 for windowC1.
constexpr double windowC2() { return double(int64_t(.03 * .03 * 255 * 255 * 64 * 63 + .5)); }

double lengthInPixels(const BlockVector& v) {
  const HalfPelVector h = inHalfPels(v);
  // Half-pel components (3, 4) have length 5 in half pixels, so 2.5 pixels.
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
  // JSON has no literal for infinity or NaN, so both become null.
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

// The CSV header, the CSV rows and the JSON keys are all built from this list, so a column added
// or moved here changes in the three together. zeroTieMovedShare is left out: it only feeds the
// means.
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

// The squared differences of one channel (shift 16, 8, 0) of a against b, n pixels.
uint64_t channelSquares(const Pixel32* a, const Pixel32* b, size_t n, int shift) {
  uint64_t squares = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
    squares += uint64_t(d * d);
  }
  return squares;
}

}  // namespace

namespace {

// The gain from the PSNRs, the SAD and the vector shares, into s.
void completeRecord(const FrameResult& r, bool rgb, PredictionStats& s) {
  // RGB averages the three channels' PSNRs; YUV uses the luma alone.
  const double predicted = rgb ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0];
  const double previous =
      rgb ? (s.psnrPrevious[0] + s.psnrPrevious[1] + s.psnrPrevious[2]) / 3.0 : s.psnrPrevious[0];
  // Identical either way: compensation gains nothing.
  s.gain = std::isinf(predicted) && std::isinf(previous) ? 0.0 : predicted - previous;
  s.meanSad = r.statistics.averageError;
  const int32_t blocks = r.blockRows * r.blockCols;
  double split = 0.0, zero = 0.0, half = 0.0, length = 0.0;
  // Vectors are weighted by the share of a block they cover. With four blocks, one of them split
  // and two of its quarters at full-pel (0, 0), zero is 0.5 and the share 0.125 if no other block
  // is zero.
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
  // A frame without blocks gets shares of 0 instead of a division by zero.
  const double q = blocks > 0 ? 1.0 / double(blocks) : 0.0;
  s.splitShare = split * q;
  s.zeroShare = zero * q;
  s.halfPelShare = half * q;
  s.meanLength = length * q;
}

PredictionStats recordOf(const FrameResult& r, double time) {
  // All other fields start at zero and stay so for a frame without a prediction, which the
  // formatters write as empty or null.
  PredictionStats s{};
  s.frame = r.sourceFrame;
  s.time = time;
  s.predicted = r.frameCount > 0;
  return s;
}

}  // namespace

// SSIM works on whole 4x4 cells, so up to three columns and rows at the right and bottom edges are
// left out of it. Windows span two cells each way and step by one: 18x16 pixels give 4x4 cells and
// 3x3 windows. Block rows are rounded up instead, so a partial one at the bottom counts.
PredictionMeter::PredictionMeter(int32_t width, int32_t height, bool rgb,
                                 const KernelTable& kernels)
    : k_(&kernels),
      rgb_(rgb),
      width_(width),
      height_(height),
      cellCols_(width / 4),
      cellRows_(height / 4),
      rowSquares_(size_t(height) * 6),
      windows_(cellCols_ > 1 && cellRows_ > 1 ? size_t(cellCols_ - 1) * size_t(cellRows_ - 1) : 0),
      rowDone_(size_t(height)),
      cellRowDone_(size_t(cellRows_)),
      blockRowTies_(size_t((height + kBlockSize - 1) / kBlockSize)),
      blockRowMoved_(blockRowTies_.size()),
      blockRowDone_(blockRowTies_.size()),
      windowRows_(windows_.empty() ? 0 : cellRows_ - 1) {
  for (std::vector<uint32_t>& c : cells_) c.resize(size_t(cellCols_) * size_t(cellRows_));
  windowRowDone_.reset(new std::atomic<uint8_t>[size_t(windowRows_)]);
  windowRowPending_.reset(new std::atomic<int32_t>[size_t(windowRows_)]);
  for (int32_t wy = 0; wy < windowRows_; ++wy) {
    windowRowDone_[wy].store(0, std::memory_order_relaxed);
    // The number of cell rows a window row still waits for: its upper and its lower one.
    windowRowPending_[wy].store(2, std::memory_order_relaxed);
  }
}

// Adds finished window rows strictly from the top, stopping at the first unfinished one.
// Floating-point sums depend on their order, so this gives the same total however bands are cut or
// scheduled. If rows 0 and 2 are done only row 0 is added; whoever finishes row 1 then adds 1 and
// 2. The acquire load pairs with the release store that marks a row, making its values visible
// here.
void PredictionMeter::addWindowRows() {
  const std::lock_guard<std::mutex> hold(sumLock_);
  const size_t cw = size_t(cellCols_);
  for (; rowsSummed_ < windowRows_ &&
         windowRowDone_[rowsSummed_].load(std::memory_order_acquire) != 0;
       ++rowsSummed_) {
    const double* row = &windows_[size_t(rowsSummed_) * (cw - 1)];
    for (size_t cx = 0; cx + 1 < cw; ++cx) windowSum_ += row[cx];
  }
}

void PredictionMeter::squaresOfRow(const FrameResult& r, int32_t y) {
  const FramePlanes &cur = r.current, &prev = r.previous, &comp = r.compensated;
  const int32_t w = width_;
  const ptrdiff_t row = ptrdiff_t(y) * w;
  // Six sums per picture row: three planes of the prediction, then the same three of the previous
  // frame.
  uint64_t* sq = &rowSquares_[size_t(y) * 6];
  if (rgb_) {
    for (int p = 0; p < 3; ++p) {
      // Red, green and blue sit at bits 16, 8 and 0, matching the order of the column names.
      const int shift = 16 - 8 * p;
      sq[p] = channelSquares(comp.rgb + row, cur.rgb + row, size_t(w), shift);
      sq[3 + p] = channelSquares(prev.rgb + row, cur.rgb + row, size_t(w), shift);
    }
    return;
  }
  // Per plane: the prediction's sum, then the previous frame's.
  uint64_t sums[3][2] = {};
  // Luma planes have strides of their own; the chroma planes are packed, w samples to a row at
  // full width.
  k_->stages.squareSums8(cur.luma + ptrdiff_t(y) * cur.lumaStride,
                         comp.luma + ptrdiff_t(y) * comp.lumaStride,
                         prev.luma + ptrdiff_t(y) * prev.lumaStride, w, sums[0]);
  k_->stages.squareSums16(cur.u + row, comp.u + row, prev.u + row, w, sums[1]);
  k_->stages.squareSums16(cur.v + row, comp.v + row, prev.v + row, w, sums[2]);
  for (int p = 0; p < 3; ++p) {
    sq[p] = sums[p][0];
    sq[3 + p] = sums[p][1];
  }
}

// Sums one row of 4x4 cells, picture rows 4 * cy to 4 * cy + 3, so cy = 2 reads rows 8 to 11.
// Neighbouring windows share these sums instead of reading the pixels again.
void PredictionMeter::cellRow(const FrameResult& r, int32_t cy) {
  const uint8_t* a[4];
  const uint8_t* b[4];
  for (int k = 0; k < 4; ++k) {
    a[k] = r.compensated.luma + ptrdiff_t(4 * cy + k) * r.compensated.lumaStride;
    b[k] = r.current.luma + ptrdiff_t(4 * cy + k) * r.current.lumaStride;
  }
  const size_t at = size_t(cy) * size_t(cellCols_);
  k_->stages.cellSums(a, b, cellCols_, &cells_[0][at], &cells_[1][at], &cells_[2][at],
                      &cells_[3][at]);
}

// Needs the sums of cell rows wy and wy + 1 to be complete.
void PredictionMeter::windowRow(int32_t wy) {
  // The window at cx covers cells cx and cx + 1 of cell rows wy and wy + 1:
  // its SSIM from its sums (s1, s2: the samples of each plane; ss: the
  // squares of both; s12: the products). Those, and every integer the formula
  // forms of them, lie below 2^31 (s1, s2 <= 64 * 255, ss <= 128 * 255^2):
  // doubles hold them exactly, so forming them in double arithmetic gives the
  // same values as in integers (and vector lanes of doubles multiply fast).
  const size_t cw = size_t(cellCols_), up = size_t(wy) * cw, down = up + cw;
  const uint32_t *__restrict c1 = cells_[0].data(), *__restrict c2 = cells_[1].data(),
                             *__restrict css = cells_[2].data(), *__restrict c12 = cells_[3].data();
  double* __restrict out = &windows_[size_t(wy) * (cw - 1)];
  const double k1 = windowC1(), k2 = windowC2();
  for (size_t cx = 0; cx + 1 < cw; ++cx) {
    auto sum = [&](const uint32_t* __restrict c) {
      return double(int32_t(c[up + cx] + c[up + cx + 1] + c[down + cx] + c[down + cx + 1]));
    };
    const double s1 = sum(c1), s2 = sum(c2), ss = sum(css), s12 = sum(c12);
    // Both terms are scaled by 64 squared, which avoids dividing by the sample count. Flat windows
    // of 100 and 110 make both zero, leaving (2 * 6400 * 7040 + 416) / (6400^2 + 7040^2 + 416),
    // about 0.9955. Equal windows give exactly 1.
    const double vars = ss * 64.0 - s1 * s1 - s2 * s2;
    const double covar = s12 * 64.0 - s1 * s2;
    out[cx] = (2.0 * s1 * s2 + k1) * (2.0 * covar + k2) / ((s1 * s1 + s2 * s2 + k1) * (vars + k2));
  }
}

void PredictionMeter::tiesOfBlockRow(const FrameResult& r, int32_t i) {
  // The zero vector's SAD as the search scored it: both lumas are the run's
  // padded planes (of one stride), a partial block's samples past the picture
  // their replicated borders.
  const FramePlanes &cur = r.current, &prev = r.previous;
  int32_t ties = 0, moved = 0;
  for (int32_t j = 0; j < r.blockCols; ++j) {
    const BlockVector& v = r.vectors[ptrdiff_t(i) * r.blockCols + j];
    // The offset of the block's top left sample; it serves both planes, so their strides must be
    // equal.
    const ptrdiff_t at = ptrdiff_t(kBlockSize) * (ptrdiff_t(i) * cur.lumaStride + j);
    // Only blocks whose kept error equals that of the zero vector are ties. One that kept full-pel
    // (0, 0) is a tie too, but not a moved one.
    if (v.error != k_->sad16x16(cur.luma + at, prev.luma + at, cur.lumaStride)) continue;
    ++ties;
    if (v.dx != 0 || v.dy != 0 || v.kind != FullPel) ++moved;
  }
  blockRowTies_[size_t(i)] = ties;
  blockRowMoved_[size_t(i)] = moved;
}

// Measures picture rows y0 up to but not including y1. Calls may overlap in time, but the bands of
// one frame must not share rows: a cell row counted twice would upset the pending counts of its
// windows.
void PredictionMeter::addBand(const FrameResult& r, int32_t y0, int32_t y1) {
  // A frame refused here is measured entirely by measure().
  if (r.frameCount == 0 || r.compensated.luma == nullptr || r.width != width_ ||
      r.height != height_)
    return;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height_);
  for (int32_t y = y0; y < y1; ++y) {
    squaresOfRow(r, y);
    rowDone_[size_t(y)] = 1;
  }
  // The block rows that start in the band: its compensation used their vectors.
  for (int32_t i = (y0 + kBlockSize - 1) / kBlockSize; i * kBlockSize < y1 && i < r.blockRows;
       ++i) {
    // Rounding the start up gives each block row to the one band holding its first row. With a
    // kBlockSize of 16, the band 8 to 40 takes block rows 1 and 2.
    tiesOfBlockRow(r, i);
    blockRowDone_[size_t(i)] = 1;
  }
  // The cell rows all of whose rows are in the band, and the window rows both
  // of whose cell rows are.
  const int32_t cy0 = (y0 + 3) / 4, cy1 = std::min(y1 / 4, cellRows_);
  // The band 6 to 18 takes cell rows 2 and 3. Those cut by a band's edge, here 1 and 4, are left
  // to measure().
  for (int32_t cy = cy0; cy < cy1; ++cy) {
    cellRow(r, cy);
    cellRowDone_[size_t(cy)] = 1;
  }
  // Without a whole cell row the band cannot complete any window row.
  if (cy0 >= cy1 || windowRows_ == 0) return;
  // The window rows with a cell row of the band: from the one above its first
  // (whose lower cell row is the band's) to its last.
  for (int32_t wy = std::max(cy0 - 1, 0); wy < std::min(cy1, windowRows_); ++wy) {
    // How many of the window row's two cell rows this band did. With cell rows 2 and 3 done,
    // window row 2 gets 2 and is ready at once, while 1 and 3 get 1 and wait for a neighbour.
    const int32_t mine = (wy >= cy0 ? 1 : 0) + (wy + 1 < cy1 ? 1 : 0);
    // fetch_sub returns the count before the subtraction, so it equals `mine` just for the band
    // that brings it to zero, and one thread alone computes the row. The acquire-release order
    // lets that thread see the other band's cell sums.
    if (windowRowPending_[wy].fetch_sub(mine, std::memory_order_acq_rel) != mine) continue;
    windowRow(wy);
    windowRowDone_[wy].store(1, std::memory_order_release);
  }
  addWindowRows();
}

PredictionStats PredictionMeter::measure(const FrameResult& r, double time) {
  // A frame of another size gets a temporary meter; addBand refused its bands, so nothing held
  // here belongs to it.
  if (r.width != width_ || r.height != height_)
    return PredictionMeter(r.width, r.height, rgb_, *k_).measure(r, time);
  PredictionStats s = recordOf(r, time);
  if (s.predicted) {
    uint64_t total[6] = {};
    for (int32_t y = 0; y < height_; ++y) {
      // Rows are integer sums, so it makes no difference who computed them or in which order.
      if (!rowDone_[size_t(y)]) squaresOfRow(r, y);
      for (int k = 0; k < 6; ++k) total[k] += rowSquares_[size_t(y) * 6 + size_t(k)];
    }
    const int64_t samples = int64_t(width_) * height_;
    for (int p = 0; p < 3; ++p) {
      s.psnr[p] = psnrOf(total[p], samples);
      s.psnrPrevious[p] = psnrOf(total[3 + p], samples);
    }
    // The windows' SSIM added up in scan order: the rest of what no band did.
    s.ssim = 1.0;
    // A picture under 8 pixels in either direction has no window and keeps an SSIM of 1.
    if (windowRows_ > 0) {
      // Missing cell rows come first, since the window rows below read them.
      for (int32_t cy = 0; cy < cellRows_; ++cy)
        if (!cellRowDone_[size_t(cy)]) cellRow(r, cy);
      for (int32_t wy = 0; wy < windowRows_; ++wy)
        if (windowRowDone_[wy].load(std::memory_order_acquire) == 0) {
          // Window rows that rest on a cell row cut by a band edge end up here, as their pending
          // count never reached zero.
          windowRow(wy);
          windowRowDone_[wy].store(1, std::memory_order_release);
        }
      addWindowRows();
      s.ssim = windowSum_ / (double(cellCols_ - 1) * double(cellRows_ - 1));
    }
    completeRecord(r, rgb_, s);
    int32_t ties = 0, moved = 0;
    for (int32_t i = 0; i < r.blockRows; ++i) {
      if (!blockRowDone_[size_t(i)]) tiesOfBlockRow(r, i);
      ties += blockRowTies_[size_t(i)];
      moved += blockRowMoved_[size_t(i)];
    }
    const int32_t blocks = r.blockRows * r.blockCols;
    const double q = blocks > 0 ? 1.0 / double(blocks) : 0.0;
    s.zeroTieShare = double(ties) * q;
    s.zeroTieMovedShare = double(moved) * q;
  }
  // Also done for a frame without a prediction, so the next one always starts clear.
  forget();
  return s;
}

// Must not overlap an addBand call. The relaxed stores order nothing by themselves, so the next
// frame's bands have to be started through some other synchronisation.
void PredictionMeter::forget() {
  std::fill(rowDone_.begin(), rowDone_.end(), uint8_t(0));
  std::fill(cellRowDone_.begin(), cellRowDone_.end(), uint8_t(0));
  std::fill(blockRowDone_.begin(), blockRowDone_.end(), uint8_t(0));
  for (int32_t wy = 0; wy < windowRows_; ++wy) {
    windowRowDone_[wy].store(0, std::memory_order_relaxed);
    // Back to two, or the next frame's bands would miss the moment a window row is ready.
    windowRowPending_[wy].store(2, std::memory_order_relaxed);
  }
  windowSum_ = 0.0;
  rowsSummed_ = 0;
}

PredictionStats measurePrediction(const FrameResult& r, bool rgb, double time) {
  // No bands are given to this one-off meter, so measure() does all the work in the calling
  // thread.
  return PredictionMeter(r.width, r.height, rgb, kernelTable(detectCpuLevel())).measure(r, time);
}

void PredictionMeans::add(const PredictionStats& s, bool rgb) {
  if (!s.predicted) return;
  const double p = rgb ? (s.psnr[0] + s.psnr[1] + s.psnr[2]) / 3.0 : s.psnr[0];
  // One identical frame would make the whole mean infinite, so such frames are skipped and PSNR
  // and gain keep counts of their own. PSNRs of 40, infinity and 30 leave a sum of 70 over 2
  // frames.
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
  // Written as a negation so that a NaN share gives no advice either.
  if (!(share > kZeroTieAdviceShare)) return "";
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f%%", 100.0 * share);
  return std::string(percent) +
         " of blocks kept a vector other than (0, 0) whose error (0, 0) matches: of equal errors "
         "the filter keeps the first in its search's order ((-32, -32) on a flat area); "
         "--ties nearest keeps the shortest";
}

std::string statsCsvHeader(bool rgb) {
  // The header needs only the names, so an empty record will do.
  PredictionStats none{};
  std::string out = "frame,time";
  for (const Column& c : columnsOf(none, rgb)) out += "," + c.name;
  return out + "\n";
}

std::string formatStatsCsv(const PredictionStats& s, bool rgb) {
  std::string out = std::to_string(s.frame) + "," + timeText(s.time);
  for (const Column& c : columnsOf(s, rgb)) {
    // A frame without a prediction still gets a comma per column, so each row has as many fields
    // as the header.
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
  // JSON lines carry their names in each record, so only CSV starts with a header.
  if (!json_) out_.write(statsCsvHeader(rgb_));
}

void PredictionStatsFile::writeFrame(const PredictionStats& s) {
  out_.write(json_ ? formatStatsJson(s, rgb_) : formatStatsCsv(s, rgb_));
}
