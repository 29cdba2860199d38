// torvane-me.vdf loaded the way the video editor loads a plug-in: LoadLibrary,
// then its two exported entry points by name with GetProcAddress. The library
// is freed when this ends.
#pragma once

#include <windows.h>

#include <string>

#include "module_host.h"

class ModuleLibrary {
 public:
  // Throws ToolError when the module cannot be loaded or lacks an entry point.
  explicit ModuleLibrary(const std::string& path);
  ~ModuleLibrary();
  ModuleLibrary(const ModuleLibrary&) = delete;
  ModuleLibrary& operator=(const ModuleLibrary&) = delete;

  const ModuleEntry& entry() const { return entry_; }

 private:
  HMODULE library_ = nullptr;
  ModuleEntry entry_;
};
