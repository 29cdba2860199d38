// Hosts torvane-me.vdf the way the video editor does: loads the DLL, registers
// its filter through the exported entry point with this program's own service
// table, allocates the instance record and calls the registered callbacks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filter_settings.h"
#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

class ModuleHost {
 public:
  // Loads the module and registers its filter; the instance record gets its
  // defaults from initProc. With refuseRegistration, addFilter returns no
  // handle. Throws ToolError when the module cannot be loaded or registered.
  ModuleHost(const std::string& modulePath, bool refuseRegistration);
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // Writes the settings into the record as the dialog's OK would.
  void applySettings(const FilterSettings& settings);

  bool start(int32_t width, int32_t height);  // false if the run got no buffers
  void run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame);
  void end();

  int config(HWND parent);  // configProc
  std::string summaryText();  // stringProc

  MotionFilterData& record() { return *reinterpret_cast<MotionFilterData*>(instance_.data()); }

 private:
  std::string path_;
  HMODULE library_ = nullptr;
  FilterModule module_{};
  FilterFunctions functions_{};
  FilterDefinition* definition_ = nullptr;
  std::vector<unsigned char> instance_;
  FilterActivation activation_{};
  FilterStateInfo state_{};
  bool running_ = false;
};

// The nine settings, one "name: value" line each.
std::string describeSettings(const MotionFilterData& record);
