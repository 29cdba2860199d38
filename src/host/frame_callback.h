// The per-frame callback: the host's frame through the engine.
#pragma once

#include "base/pixel_view.h"
#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

int TORVANE_CDECL runProc(const FilterActivation* fa, const FilterFunctions* ff);

// The activation's source and output as the engine sees them: the run's size,
// both addressed with the source's pitch.
FrameViews frameViewsOf(const FilterActivation* fa, const RunState& run);
