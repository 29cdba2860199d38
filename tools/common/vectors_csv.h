// Every block's motion vector, one line a record, for researchers' own tools:
//   frame,row,col,sub,dx,dy,kind,error,split
// sub is -1 for a block's own record; a split block is followed by its four
// sub-records, sub 0..3. LF line ends.
#pragma once

#include <cstdio>
#include <string>

#include "host/motion_filter_data.h"

class VectorsCsv {
 public:
  explicit VectorsCsv(const std::string& path);  // throws ToolError
  ~VectorsCsv();
  void writeFrame(const FrameResult& frame);  // throws ToolError
  void close();                               // throws ToolError
  // The bytes written whole so far: the header and every frame written.
  uint64_t bytes() const { return bytes_; }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  uint64_t bytes_ = 0;
};
