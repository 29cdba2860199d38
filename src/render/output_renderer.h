// The picture written into the output: residual after or before compensation,
// the compensated frame, or the source, in YUV or RGB arithmetic. The banded
// stages render it (StageKernels::renderRows; the formulas of its pixels are in
// base/sample_formulas.h).
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

enum class OutputPicture { ResidualBefore, ResidualAfter, Compensated, Source };

// The picture the flags choose, in order of precedence.
OutputPicture chooseOutputPicture(const MotionFilterData* mfd);
