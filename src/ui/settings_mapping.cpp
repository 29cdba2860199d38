/*
 * Carries the settings between the instance record and the dialog's controls, one function for
 * each direction. Loading reduces the picture flags to one radio button; storing reads each flag
 * back from its own control. The log path crosses through a local buffer that is always
 * terminated.
 */
#include "ui/settings_mapping.h"

#include <cstring>

// Several picture flags may be set at once; kDialogPrecedence decides which one shows. Source
// leaves the switch and shares the final return.
int initialModeButton(const MotionFilterData& mfd) {
  switch (flaggedPicture(pictureFlags(mfd), kDialogPrecedence)) {
    case Picture::ResidualAfter: return kIdShowResidualAfter;
    case Picture::Compensated: return kIdShowCompensated;
    case Picture::ResidualBefore: return kIdShowResidualBefore;
    case Picture::Source: break;
  }
  return kIdShowSource;
}

void loadSettingsIntoDialog(const MotionFilterData& mfd, DialogControls& controls) {
  // The range runs from 1005 to 1008, so the four mode ids must stay consecutive, with these two
  // at the ends.
  controls.checkRadioButton(kIdShowSource, kIdShowCompensated, initialModeButton(mfd));
  controls.checkButton(kIdShowVectors, mfd.showVectors != 0);
  controls.checkButton(kIdRgbArithmetic, mfd.rgbArithmetic != 0);
  controls.checkButton(kIdDrawNothing, mfd.drawNothing != 0);
  controls.checkButton(kIdWriteLog, mfd.writeLog != 0);
  // The record may come from anywhere: show at most its 49 characters.
  char name[kLogPathSize];
  std::memcpy(name, mfd.logPath, kLogPathSize);
  name[kLogPathSize - 1] = '\0';
  controls.setItemText(kIdLogPath, name);
}

void storeSettingsFromDialog(MotionFilterData& mfd, DialogControls& controls) {
  auto flag = [&](int id) { return uint8_t(controls.isButtonChecked(id) ? 1 : 0); };
  mfd.showResidualAfter = flag(kIdShowResidualAfter);
  mfd.showResidualBefore = flag(kIdShowResidualBefore);
  mfd.showCompensated = flag(kIdShowCompensated);
  mfd.showSource = flag(kIdShowSource);
  mfd.showVectors = flag(kIdShowVectors);
  mfd.rgbArithmetic = flag(kIdRgbArithmetic);
  mfd.writeLog = flag(kIdWriteLog);
  mfd.drawNothing = flag(kIdDrawNothing);
  // Zeroed first because the whole array is copied into the record, including bytes after the
  // text.
  char name[kLogPathSize] = {};
  controls.getItemText(kIdLogPath, name, kLogPathSize);
  name[kLogPathSize - 1] = '\0';
  std::memcpy(mfd.logPath, name, kLogPathSize);
}
