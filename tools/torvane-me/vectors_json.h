// Every block's vector as JSON lines, one object a frame (--vectors-json):
//   {"frame":F,"time":T,"grid":{"rows":R,"cols":C},"blocks":[B, ...]}
// blocks row-major, each {"x":X,"y":Y,"plane":K,"sad":S,"split":false} with
// the vector in half pels, or with "split":true and "quarters":[Q, Q, Q, Q]
// (top left, top right, bottom left, bottom right) of the same form.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/frame_result.h"
#include "text_output.h"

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
  explicit VectorsJson(const std::string& path);           // throws ToolError
  void writeFrame(const FrameResult& frame, double time);  // throws ToolError
  void close() { out_.close(); }                           // throws ToolError
  uint64_t bytes() const { return out_.bytes(); }          // written whole so far

 private:
  TextOutput out_;
};
