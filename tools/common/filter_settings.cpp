/*
 * Copies the filter settings into the record, turning the single picture choice into four flags of
 * which at most one is set.
 */
#include "filter_settings.h"

#include <cstring>

void writeSettingsIntoRecord(const FilterSettings& s, MotionFilterData& m) {
  m.showResidualAfter = s.picture == FilterSettings::Picture::ResidualAfter;
  m.showResidualBefore = s.picture == FilterSettings::Picture::ResidualBefore;
  m.showCompensated = s.picture == FilterSettings::Picture::Compensated;
  m.showSource = s.picture == FilterSettings::Picture::Source;
  m.showVectors = s.showVectors;
  m.rgbArithmetic = s.rgbArithmetic;
  m.writeLog = s.writeLog;
  m.drawNothing = s.drawNothing;
  std::memset(m.logPath, 0, sizeof(m.logPath));
  // A longer path is cut; the last byte stays zero from the memset.
  std::strncpy(m.logPath, s.logPath.c_str(), sizeof(m.logPath) - 1);
}
