// A swscale conversion run band by band on worker threads: the picture's rows
// are cut into bands, each converted by a SwsContext of its own, so a frame
// takes the time of its slowest band instead of the whole picture on one
// thread. The bytes are those of the same conversion done in one piece.
// A destination with vertically halved chroma (4:2:0) is cut into bands each
// converted as a picture of its own with a margin of rows above and below.
// 8-bit 4:2:0 pictures to 32-bit RGB take a route of the tool's own to the same
// bytes (exact_yuv420.h) where it has matched swscale.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "exact_yuv420.h"

struct AVFrame;
struct SwsContext;

class BandedScaler {
 public:
  // threads in all, the calling thread included (1: every band on the caller).
  explicit BandedScaler(int threads);
  ~BandedScaler();
  BandedScaler(const BandedScaler&) = delete;
  BandedScaler& operator=(const BandedScaler&) = delete;

  // Prepares the conversion of srcW x srcH pictures in srcFormat to dstW x
  // dstH in dstFormat (AVPixelFormat values) with the swscale flags given;
  // nothing is redone when these are the ones it already has. False when
  // swscale cannot make such a conversion.
  bool prepare(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, int flags);

  // The contexts of the bands, all alike: for settings made on each of them
  // (sws_setColorspaceDetails) after prepare().
  const std::vector<SwsContext*>& contexts() const { return contexts_; }

  // Called on a band's thread once rows [firstRow, firstRow + rows) of the
  // destination are converted, while they are still in that thread's cache.
  using BandDone = void (*)(void* ctx, int firstRow, int rows);

  // Converts src into dst. Both must hold reference-counted buffers (dst
  // writable, of the prepared size and format). Returns 0 or a negative
  // AVERROR from the first band that failed.
  int convert(AVFrame* dst, const AVFrame* src, BandDone done = nullptr, void* doneCtx = nullptr);

  // The threads it was given (a conversion in one piece runs on the caller alone).
  int threads() const;

  // Whether the prepared conversion runs in bands with margins.
  bool bandsHaveMargins() const { return !margins_.empty(); }

  // Whether the last convert() took the tool's own route (exact_yuv420.h).
  bool tookExactRoute() const { return tookExact_; }

 private:
  struct Job;
  static void runBand(void* job, int32_t band);
  static void runExactBand(void* job, int32_t band);
  static void runMarginBand(void* job, int32_t band);
  bool prepareMargins(int w, int h, int srcFormat, int dstFormat, int flags);
  void freeContexts();

  struct Pool;
  struct MarginBand;
  int threads_;
  std::unique_ptr<Pool> pool_;
  std::vector<SwsContext*> contexts_;
  std::vector<int> bandStart_;       // first destination row of each band; one more: the height
  std::vector<MarginBand> margins_;  // or bands converted with margins, one context each
  int key_[7] = {};                  // the prepared conversion
  bool prepared_ = false;
  std::unique_ptr<ExactYuv420> exact_;  // the faster route, when this conversion has one
  bool exactPrepared_ = false;          // its taps measured for the prepared size
  bool tookExact_ = false;
  std::vector<int> exactStart_;              // its bands' first rows; one more: the height
  std::vector<Yuv420Scratch> exactScratch_;  // one per band
};

// An AVFrame whose one plane is memory the caller owns (a frame's pixels),
// with a buffer reference that frees nothing, for BandedScaler::convert.
struct ExternalFrame {
  ExternalFrame(uint8_t* data, int linesize, int width, int height, int format);
  ~ExternalFrame();
  ExternalFrame(const ExternalFrame&) = delete;
  ExternalFrame& operator=(const ExternalFrame&) = delete;
  AVFrame* frame = nullptr;  // nullptr when it could not be made
};
