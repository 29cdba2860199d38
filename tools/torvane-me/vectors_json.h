// Every block's vector as JSON lines, one object a frame (--vectors-json):
//   {"frame":F,"time":T,"grid":{"rows":R,"cols":C},"blocks":[B, ...]}
// blocks row-major, each {"x":X,"y":Y,"plane":K,"sad":S,"split":false} with
// the vector in half pels, or with "split":true and "quarters":[Q, Q, Q, Q]
// (top left, top right, bottom left, bottom right) of the same form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "pipeline/frame_result.h"

// A vector in half pels: its whole-sample offset doubled, plus the half
// sample of its plane in each direction.
struct HalfPelVector {
  int32_t x, y;
};
HalfPelVector inHalfPels(const BlockVector& v);

// The frame's line, with its LF.
std::string formatVectorsJson(const FrameResult& frame, double time);

class VectorsJson {
 public:
  explicit VectorsJson(const std::string& path);  // throws ToolError
  ~VectorsJson();
  void writeFrame(const FrameResult& frame, double time);  // throws ToolError
  void close();                                            // throws ToolError
  uint64_t bytes() const { return bytes_; }                // written whole so far

 private:
  std::string path_;
  FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
};
