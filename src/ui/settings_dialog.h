// The settings dialog callback.
#pragma once

#include "host/filter_interface.h"

// Shows the modal settings dialog on the instance record: 0 after OK, 1 after
// Cancel, the platform's failure value when the dialog cannot be shown (always,
// on a platform without the dialog).
int TORVANE_CDECL configProc(FilterActivation* fa, const FilterFunctions* ff, void* parentWindow);
