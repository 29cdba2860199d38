// How well each frame's motion-compensated prediction matches the frame: PSNR
// and SSIM of the prediction against the current frame, the same PSNR of the
// previous frame taken as it is (no compensation), and the vectors' shares.
// One record per frame, written as CSV or JSON lines (--stats).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline/frame_result.h"
#include "text_output.h"

struct KernelTable;  // pipeline/kernel_table.h

struct PredictionStats {
  int32_t frame;  // absolute frame number in the input
  double time;    // presentation time in seconds
  // false for a run's first frame: it is compared with itself, and every
  // field below is meaningless (written empty / null, left out of the means).
  bool predicted;
  // Per plane: Y, U, V, or R, G, B with RGB arithmetic. +inf for identical planes.
  double psnr[3];          // the compensated prediction against the current frame
  double psnrPrevious[3];  // the previous frame against the current frame
  double gain;             // psnr - psnrPrevious on Y (on the mean of R, G, B)
  double ssim;             // of the prediction on luma, 8x8 windows every 4 samples
  double meanSad;          // SAD per 16x16 block (a split block's quarters summed)
  double splitShare;       // blocks split
  double zeroShare;        // picture area predicted by a zero vector (full-pel, 0, 0)
  double halfPelShare;     // picture area predicted by a half-pel vector
  double meanLength;       // vector length in pixels, half pels included, per area
  // Blocks whose best SAD (their 16x16 search's) equals the zero vector's:
  // all of them, and those that kept another vector of that SAD (under the
  // first-in-scan-order rule, (-32, -32) on a flat area).
  double zeroTieShare;
  double zeroTieMovedShare;
};

// Measures the record of each frame whose result carries its compensated
// planes: addBand as each band's compensated rows are built
// (FrameObserver::band, on the run's threads, different bands at once), then
// measure once the frame is done, which measures what no band did and adds
// the bands' sums up. The numbers are the same to the last bit whichever
// bands came, in whichever order, at every CPU level (the kernels' sums are
// exact integers, and the windows' SSIM is added up in scan order).
class PredictionMeter {
 public:
  PredictionMeter(int32_t width, int32_t height, bool rgb, const KernelTable& kernels);
  void addBand(const FrameResult& r, int32_t y0, int32_t y1);
  PredictionStats measure(const FrameResult& r, double time);  // ready for the next frame
  // The bands of a frame that is not measured forgotten: ready for the next frame.
  void forget();

 private:
  void squaresOfRow(const FrameResult& r, int32_t y);
  void cellRow(const FrameResult& r, int32_t cy);
  void windowRow(int32_t wy);
  // Adds the window rows done from the first one not yet added on, in order.
  void addWindowRows();

  // The zero vector's ties of block row i (its vectors final).
  void tiesOfBlockRow(const FrameResult& r, int32_t i);

  const KernelTable* k_;
  bool rgb_;
  int32_t width_, height_, cellCols_, cellRows_;
  // Per picture row: the squared differences of the prediction on each plane,
  // then of the previous frame.
  std::vector<uint64_t> rowSquares_;
  // The 4x4 cells' sums (cellSums' s1, s2, ss, s12), cell row after cell row;
  // per window row (8x8 windows every 4 samples), each window's SSIM.
  std::vector<uint32_t> cells_[4];
  std::vector<double> windows_;
  // What the bands of the frame measured already: rows, cell rows, window
  // rows. A window row's two cell rows may come from two bands on two
  // threads: each band takes its own off the row's pending count, and the one
  // that takes the last computes the row.
  std::vector<uint8_t> rowDone_, cellRowDone_;
  // Per block row: the blocks whose SAD ties with the zero vector's, those of
  // them with another vector, and whether a band counted them.
  std::vector<int32_t> blockRowTies_, blockRowMoved_;
  std::vector<uint8_t> blockRowDone_;
  std::unique_ptr<std::atomic<uint8_t>[]> windowRowDone_;
  std::unique_ptr<std::atomic<int32_t>[]> windowRowPending_;
  int32_t windowRows_;
  // The SSIM of the windows in scan order, added up as far as every window
  // row is done (by whichever band finds the next one done).
  std::mutex sumLock_;
  double windowSum_ = 0.0;
  int32_t rowsSummed_ = 0;
};

// One frame's record measured whole, after its stages (a meter of its own:
// for a frame now and then; a run's frames go through one PredictionMeter).
PredictionStats measurePrediction(const FrameResult& r, bool rgb, double time);

// The means of the predicted frames' PSNR of the prediction on Y (R, G, B mean
// with RGB arithmetic) and gain, over the frames whose value is finite, and
// of their share of blocks that tie with the zero vector but kept another.
struct PredictionMeans {
  double psnrSum = 0.0, gainSum = 0.0, zeroTieMovedSum = 0.0;
  int64_t psnrFrames = 0, gainFrames = 0, predictedFrames = 0;
  void add(const PredictionStats& s, bool rgb);
  double psnr() const { return psnrFrames > 0 ? psnrSum / double(psnrFrames) : 0.0; }
  double gain() const { return gainFrames > 0 ? gainSum / double(gainFrames) : 0.0; }
  double zeroTieMoved() const {
    return predictedFrames > 0 ? zeroTieMovedSum / double(predictedFrames) : 0.0;
  }
  bool any() const { return psnrFrames > 0 || gainFrames > 0; }
};

// The summary's line for a run whose blocks kept, on average over its
// predicted frames, another vector than (0, 0) of the same SAD in more than
// kZeroTieAdviceShare of the picture: what the tie rule did, and --ties
// nearest. Empty otherwise.
constexpr double kZeroTieAdviceShare = 0.10;
std::string zeroTieAdvice(const PredictionMeans& m);

// The --stats file: CSV with a header line, or JSON lines (a name ending in .jsonl).
class PredictionStatsFile {
 public:
  PredictionStatsFile(const std::string& path, bool rgb);  // throws ToolError
  void writeFrame(const PredictionStats& s);               // throws ToolError
  void close() { out_.close(); }                           // throws ToolError
  uint64_t bytes() const { return out_.bytes(); }          // written whole so far

 private:
  TextOutput out_;
  bool rgb_;
  bool json_;
};

// The record as its line (with LF) in the file's format.
std::string formatStatsCsv(const PredictionStats& s, bool rgb);
std::string formatStatsJson(const PredictionStats& s, bool rgb);
std::string statsCsvHeader(bool rgb);
