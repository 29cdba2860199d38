// The settings dialog on Windows: dialog resource 9 of this module, run modally
// on the instance record.
#include <windows.h>
#include <shellapi.h>

#include "host/motion_filter_data.h"
#include "ui/settings_dialog.h"
#include "ui/settings_mapping.h"

#ifndef TORVANE_HOMEPAGE_URL
#define TORVANE_HOMEPAGE_URL "https://torvane.example/video"
#endif

namespace {

constexpr const char* kHomepageUrl = TORVANE_HOMEPAGE_URL;

// The dialog window's user-data slot holds the record pointer. A 32-bit module
// keeps it with GetWindowLongA/SetWindowLongA at DWL_USER (8); a pointer does
// not fit in 32 bits on 64-bit Windows, whose slot is DWLP_USER, reached with
// the pointer-sized GetWindowLongPtrA/SetWindowLongPtrA.
#if defined(_WIN64)
MotionFilterData* recordOf(HWND dialog) {
  return reinterpret_cast<MotionFilterData*>(GetWindowLongPtrA(dialog, DWLP_USER));
}
void keepRecord(HWND dialog, LPARAM record) { SetWindowLongPtrA(dialog, DWLP_USER, record); }
#else
constexpr int kDwlUser = 8;  // DWL_USER
MotionFilterData* recordOf(HWND dialog) {
  return reinterpret_cast<MotionFilterData*>(GetWindowLongA(dialog, kDwlUser));
}
void keepRecord(HWND dialog, LPARAM record) { SetWindowLongA(dialog, kDwlUser, LONG(record)); }
#endif

// The settings mapping's view of the dialog's controls.
class Win32DialogControls : public DialogControls {
 public:
  explicit Win32DialogControls(HWND dialog) : dialog_(dialog) {}
  void checkRadioButton(int firstId, int lastId, int checkId) override {
    CheckRadioButton(dialog_, firstId, lastId, checkId);
  }
  void checkButton(int id, bool checked) override {
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  bool isButtonChecked(int id) override { return IsDlgButtonChecked(dialog_, id) != 0; }
  void setItemText(int id, const char* text) override { SetDlgItemTextA(dialog_, id, text); }
  void getItemText(int id, char* buf, int maxCount) override {
    buf[0] = '\0';
    GetDlgItemTextA(dialog_, id, buf, maxCount);
  }

 private:
  HWND dialog_;
};

INT_PTR CALLBACK settingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  MotionFilterData* mfd = recordOf(dialog);  // null until WM_INITDIALOG has stored it
  switch (message) {
    case WM_INITDIALOG: {
      keepRecord(dialog, lParam);
      mfd = reinterpret_cast<MotionFilterData*>(lParam);
      Win32DialogControls controls(dialog);
      loadSettingsIntoDialog(*mfd, controls);
      return TRUE;  // the dialog manager focuses the first tab stop
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: {
          Win32DialogControls controls(dialog);
          storeSettingsFromDialog(*mfd, controls);
          EndDialog(dialog, 0);
          return TRUE;
        }
        case IDCANCEL: EndDialog(dialog, 1); return FALSE;
        case kIdHomepage:
          ShellExecuteA(nullptr, nullptr, kHomepageUrl, nullptr, nullptr, SW_HIDE);
          return TRUE;
        default: return TRUE;
      }
    default: return FALSE;
  }
}

}  // namespace

int TORVANE_CDECL configProc(FilterActivation* fa, const FilterFunctions* ff, void* parentWindow) {
  (void)ff;
  const HINSTANCE module = static_cast<HINSTANCE>(fa->filter->module->hInstModule);
  return int(DialogBoxParamA(module, MAKEINTRESOURCEA(kSettingsDialogId),
                             static_cast<HWND>(parentWindow), settingsDialogProc,
                             reinterpret_cast<LPARAM>(fa->filter_data)));
}
