// The per-frame callback: the stages of one frame in their fixed order.
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

int TORVANE_CDECL runProc(const FilterActivation* fa, const FilterFunctions* ff);
