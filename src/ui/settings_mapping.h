// How the settings of the instance record map to the dialog's controls.
//
// The window system is reached only through DialogControls, so the mapping runs
// (and is tested) without any window: the Win32 dialog procedure passes an
// adapter over its dialog window, tests pass a recording fake.
#pragma once

#include "host/motion_filter_data.h"
#include "ui/resource_ids.h"

// Control ids of the settings dialog (resource_ids.h; 1 and 2 are Windows' IDOK, IDCANCEL).
enum SettingsControlId : int {
  kIdOk = 1,
  kIdCancel = 2,
  kIdRgbArithmetic = TORVANE_ID_RGB_ARITHMETIC,
  kIdShowSource = TORVANE_ID_SHOW_SOURCE,
  kIdShowResidualBefore = TORVANE_ID_SHOW_RESIDUAL_BEFORE,
  kIdShowResidualAfter = TORVANE_ID_SHOW_RESIDUAL_AFTER,
  kIdShowCompensated = TORVANE_ID_SHOW_COMPENSATED,
  kIdWriteLog = TORVANE_ID_WRITE_LOG,
  kIdLogPath = TORVANE_ID_LOG_PATH,
  kIdShowVectors = TORVANE_ID_SHOW_VECTORS,
  kIdHomepage = TORVANE_ID_HOMEPAGE,
  kIdDrawNothing = TORVANE_ID_DRAW_NOTHING,
};

constexpr int kSettingsDialogId = TORVANE_SETTINGS_DIALOG;
constexpr int kLogoIconId = TORVANE_LOGO_ICON;

class DialogControls {
 public:
  virtual ~DialogControls() = default;
  virtual void checkRadioButton(int firstId, int lastId, int checkId) = 0;
  virtual void checkButton(int id, bool checked) = 0;
  virtual bool isButtonChecked(int id) = 0;
  virtual void setItemText(int id, const char* text) = 0;
  // Copies at most maxCount - 1 characters and a terminating zero into buf.
  virtual void getItemText(int id, char* buf, int maxCount) = 0;
};

// WM_INITDIALOG: select the mode radio button by priority, set the four check
// boxes and show logPath.
void loadSettingsIntoDialog(const MotionFilterData& mfd, DialogControls& controls);

// IDOK: write the eight flags from the controls, then logPath from the edit
// field (at most 49 characters and the terminating zero).
void storeSettingsFromDialog(MotionFilterData& mfd, DialogControls& controls);

// The radio button selected when the dialog opens on this record.
int initialModeButton(const MotionFilterData& mfd);
