// Hosts the filter module the way the video editor does: registers it through
// its entry point with our own service table, allocates an instance record of
// inst_data_size bytes, and calls its callbacks in the host's order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/filter_interface.h"
#include "filter_settings.h"
#include "host/motion_filter_data.h"

class FilterHost {
 public:
  FilterHost();  // loads the module; throws std::runtime_error if it refuses
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  // Writes the settings into the record as the dialog's OK would.
  void applySettings(const FilterSettings& settings);

  // The block-row runner every later run gets in place of the threads the
  // module would start itself (nullptr: the module's own choice).
  void setRowRunner(BlockRowRunner runner, void* runnerCtx);
  // false: nobody reads the output pictures of later runs, only their vectors
  // and log, so the filter may leave the output unwritten (analysisOnly).
  void setPictureWanted(bool wanted) { pictureWanted_ = wanted; }

  // startProc for frames of width x height; false if the run got no buffers.
  bool start(int32_t width, int32_t height);
  // runProc on one frame: src and dst are width x height pixels, rows packed.
  void run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame);
  void end();
  bool hasRunBuffers();

  MotionFilterData& record() { return *reinterpret_cast<MotionFilterData*>(instance_.data()); }
  std::string summaryText();

 private:
  const FilterFunctions* functions_ = nullptr;
  FilterDefinition* definition_ = nullptr;
  std::vector<unsigned char> instance_;
  FilterActivation activation_{};
  FilterStateInfo state_{};
  bool running_ = false;
  BlockRowRunner runner_ = nullptr;
  void* runnerCtx_ = nullptr;
  bool pictureWanted_ = true;
};
