// The one-line summary the host shows after the filter's name.
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

constexpr int kSummaryTextSize = 60;  // " logging: " + up to 49 characters + NUL

// Writes " logging: <logPath>" when writeLog is set, " logging: No" otherwise.
void formatSummaryText(const MotionFilterData* mfd, char* buf);

void TORVANE_CDECL stringProc(const FilterActivation* fa, const FilterFunctions* ff, char* buf);
