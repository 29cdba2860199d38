// A faster route to swscale's own bytes for the commonest decoded pictures:
// 8-bit 4:2:0 YUV (yuv420p, yuvj420p, nv12) to the filter's 32-bit RGB with
// the reader's flags (bicubic, accurate rounding, full chroma), same size.
//
// The conversion is separable: each chroma row is filtered to full width
// (14-bit taps, the sum shifted down 7 bits to 15-bit samples), each output
// row takes its chroma from a few of those rows (12-bit taps, shifted down 10
// bits), and luma and chroma go to RGB with swscale's integer coefficients,
// clipped to 30 bits and shifted down 22. The taps are not computed here but
// measured from swscale itself at prepare time, with impulse pictures through
// a 16-bit conversion that shows every tap; the coefficients follow from the
// colour matrix, range, brightness, contrast and saturation. A conversion is
// used only after it has matched swscale bit for bit on a test picture of the
// same size and colour settings, so another library version that does it
// otherwise falls back to swscale.
#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

// The integer coefficients of the YUV to RGB step.
struct Yuv420Coefficients {
  int32_t yOffset, yCoeff, v2r, v2g, u2g, u2b;
};

// Taps of one direction: output i reads inputs pos[i] .. pos[i] + count - 1
// with coefs[i * count + t] (zero where an output has fewer taps); byTap holds
// the same taps tap by tap, byTap[t * outputs + i], for the vector forms, and
// blockBase, for each 8 outputs from 8 * b, the first input of the 8 inputs
// that hold all their windows (-1 where 8 do not).
struct Yuv420Taps {
  int count = 0;
  std::vector<int32_t> pos;
  std::vector<int16_t> coefs;
  std::vector<int32_t> byTap;
  std::vector<int32_t> blockBase;
};

// One chroma row filtered to full width: u and v (one sample each per chroma
// column, with zeros past the end for whole registers) to 15-bit samples.
struct Yuv420ChromaArgs {
  const int32_t* u;
  const int32_t* v;
  const Yuv420Taps* taps;
  int from, width;  // the outputs [from, width) of the row
  int16_t* uOut;
  int16_t* vOut;
};

// One output row from its chroma rows, filtered to full width: rows[t] are the
// U and V rows (15-bit samples) for vertical tap t, vcoefs[t] the tap.
struct Yuv420RowArgs {
  const int16_t* const* uRows;
  const int16_t* const* vRows;
  const int16_t* vcoefs;
  int taps;
  const uint8_t* luma;
  uint32_t* out;
  int width;
  const Yuv420Coefficients* k;
};

// Bits 24-31 of each pixel, as swscale writes them in BGR0.
constexpr uint32_t Yuv420Pad = 0xFF000000u;

// A band's working rows, reused from frame to frame.
struct Yuv420Scratch {
  std::vector<int16_t> filtered;  // the chroma rows it reads, filtered to full width
  std::vector<int32_t> unpacked;  // one chroma row's U and V samples
};

// The kernels of one CPU level: the plain C forms, and the AVX2 forms where
// the build and the CPU have them (TORVANE_CPU caps the level as for the filter).
struct Yuv420Kernels {
  void (*chromaRow)(const Yuv420ChromaArgs& a);
  void (*rgbRow)(const Yuv420RowArgs& a);
};
void yuv420ChromaRowC(const Yuv420ChromaArgs& a);
void yuv420RgbRowC(const Yuv420RowArgs& a);
void yuv420ChromaRowAvx2(const Yuv420ChromaArgs& a);
void yuv420RgbRowAvx2(const Yuv420RowArgs& a);
Yuv420Kernels yuv420KernelsC();
Yuv420Kernels yuv420KernelsForThisCpu();

class ExactYuv420 {
 public:
  // Whether a conversion of srcFormat to dstFormat with these sizes and flags
  // is one this route may take; then prepare() measures its taps.
  static bool handles(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                      int flags);
  // Measures the taps for w x h pictures of format (yuv420p, yuvj420p or nv12).
  // False when they cannot be measured as expected: swscale does it alone.
  bool prepare(int w, int h, int format);
  // Takes the colour settings of `reference` (a context of the same
  // conversion); true once this route has matched it bit for bit on a test
  // picture with those settings (checked once per settings).
  bool matches(SwsContext* reference);

  // Converts rows [first, first + rows) of src into dst (32-bit BGR0 rows). Any thread, any band:
  // scratch is the caller's own.
  void convertRows(const AVFrame* src, uint8_t* dst, int dstStride, int first, int rows,
                   Yuv420Scratch& scratch) const;
  // The kernels it uses (the CPU's by default).
  void useKernels(const Yuv420Kernels& k) { kernels_ = k; }

  int width() const { return w_; }
  int height() const { return h_; }

 private:
  // The U and V samples of one chroma row as 32-bit values, zeros past the end.
  void unpackChromaRow(const AVFrame* src, int row, int32_t* u, int32_t* v) const;
  int w_ = 0, h_ = 0, format_ = -1;
  bool interleaved_ = false;  // nv12: U and V alternate in one plane
  Yuv420Taps horizontal_, vertical_;
  Yuv420Coefficients k_{};
  Yuv420Kernels kernels_{};
  // The settings last checked, and whether they matched.
  int settings_[10] = {};
  bool checked_ = false, matched_ = false;
};
