/*
 * Spreads the one chosen picture over four separate flags, at most one of them true, and fills the
 * rest of the record's settings beside them.
 */
#include "filter_settings.h"

#include <cstring>

void writeSettingsIntoRecord(const FilterSettings& s, MotionFilterData& m) {
  m.showResidualAfter = s.picture == Picture::ResidualAfter;
  m.showResidualBefore = s.picture == Picture::ResidualBefore;
  m.showCompensated = s.picture == Picture::Compensated;
  m.showSource = s.picture == Picture::Source;
  m.showVectors = s.showVectors;
  m.rgbArithmetic = s.rgbArithmetic;
  m.writeLog = s.writeLog;
  m.drawNothing = s.drawNothing;
  // Zeroes the whole array first, so the last byte, which strncpy is not given, stays a
  // terminator.
  std::memset(m.logPath, 0, sizeof(m.logPath));
  std::strncpy(m.logPath, s.logPath.c_str(), sizeof(m.logPath) - 1);
}
