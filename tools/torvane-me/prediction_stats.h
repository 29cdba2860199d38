// How well each frame's motion-compensated prediction matches the frame: PSNR
// and SSIM of the prediction against the current frame, the same PSNR of the
// previous frame taken as it is (no compensation), and the vectors' shares.
// One record per frame, written as CSV or JSON lines (--stats).
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/frame_result.h"
#include "text_output.h"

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

// 10 * log10(255^2 / MSE) of a and of b against cur, w x h planes (strides in
// samples; the 16-bit planes' rows packed); +inf for identical planes.
struct PsnrPair {
  double first, second;
};
PsnrPair planePsnrs(const uint8_t* cur, int32_t curStride, const uint8_t* a, int32_t aStride,
                    const uint8_t* b, int32_t bStride, int32_t w, int32_t h);
PsnrPair planePsnrs(const int16_t* cur, const int16_t* a, const int16_t* b, int32_t w, int32_t h);
// One channel (shift 16, 8, 0) of two w x h pixel planes, rows packed.
double channelPsnr(const Pixel32* a, const Pixel32* b, int32_t w, int32_t h, int shift);
// The mean SSIM of two luma planes over 8x8 windows at every fourth sample in
// both directions, from sums over 4x4 cells; 1 for planes smaller than 8x8.
double planeSsim(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t w,
                 int32_t h);

// The record of a frame whose result carries its compensated planes.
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
