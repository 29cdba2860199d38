// The filter's settings as the command line gives them, and how a host writes
// them into the instance record, as the settings dialog's OK does.
#pragma once

#include <string>

#include "host/motion_filter_data.h"

struct FilterSettings {
  Picture picture = Picture::ResidualAfter;
  bool showVectors = false;
  bool rgbArithmetic = false;
  bool drawNothing = false;
  bool writeLog = false;
  std::string logPath = kDefaultLogPath;
};

// All eight flags and logPath (at most 49 characters, always terminated).
void writeSettingsIntoRecord(const FilterSettings& settings, MotionFilterData& record);
