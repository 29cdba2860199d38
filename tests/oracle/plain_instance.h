// One filter instance whose frames run through the plain whole-frame stages in
// the driver's order: the oracle of the stage tests, the pipeline fuzzer and
// the real-footage test. The record comes from the module's own lifecycle
// callbacks (startProc, endProc), as a host's would.
#pragma once

#include <cstdint>
#include <vector>

#include "filter_settings.h"
#include "host/filter_interface.h"
#include "host/motion_filter_data.h"
#include "oracle/plain_stages.h"

class PlainInstance {
 public:
  enum class Search {
    Reference,  // the plain exhaustive scan with the scalar kernels
    Product,    // the product's search with the kernel table in use (for speed)
  };
  explicit PlainInstance(Search search = Search::Reference);
  ~PlainInstance();
  PlainInstance(const PlainInstance&) = delete;
  PlainInstance& operator=(const PlainInstance&) = delete;

  void applySettings(const FilterSettings& settings);
  // startProc for frames of width x height; false if the run got no buffers.
  bool start(int32_t width, int32_t height);
  void end();
  // One frame: src and dst are width x height pixels, rows packed (one buffer
  // may be both).
  void run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame);

  MotionFilterData& record() { return *reinterpret_cast<MotionFilterData*>(storage_.data()); }
  const PlainReferencePlanes& planes() const { return planes_; }

 private:
  Search search_;
  std::vector<unsigned char> storage_;
  FilterStateInfo state_{};
  FilterActivation fa_{};
  PlainReferencePlanes planes_;
  bool running_ = false;
};
