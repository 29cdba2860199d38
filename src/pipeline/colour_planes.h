// The frame store around the banded conversion: the top and bottom borders of
// the current luma, and keeping of the previous frame. (The conversion itself
// is StageKernels::convertRows; its formula is in sample_formulas.h.)
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

// Fills the top and bottom borders of curLuma from its first and last picture rows.
void replicateBorderRows(MotionFilterData* mfd);
// The top border alone (from the first row), or the bottom one (from the last).
void replicateTopBorderRows(MotionFilterData* mfd);
void replicateBottomBorderRows(MotionFilterData* mfd);

// curLuma, curU, curV and the source pixels become the previous frame's planes.
void keepPreviousFrame(const FilterActivation* fa, MotionFilterData* mfd);
