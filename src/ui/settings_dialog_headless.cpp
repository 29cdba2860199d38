// Builds without a window system have no dialog to show.
#include "ui/settings_dialog.h"

int TORVANE_CDECL configProc(FilterActivation* fa, const FilterFunctions* ff, void* parentWindow) {
  (void)fa;
  (void)ff;
  (void)parentWindow;
  return -1;  // what the dialog service returns when it cannot show a dialog
}
