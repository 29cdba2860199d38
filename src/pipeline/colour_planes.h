// The frame store around the banded conversion: the top and bottom borders of
// the current luma, and keeping of the previous frame. (The conversion itself
// is StageKernels::convertRows; its formula is in sample_formulas.h.)
#pragma once

#include "base/pixel_view.h"
#include "pipeline/run_state.h"

// Fills the top and bottom borders of curLuma from its first and last picture rows.
void replicateBorderRows(RunState* run);
// The top border alone (from the first row), or the bottom one (from the last).
void replicateTopBorderRows(RunState* run);
void replicateBottomBorderRows(RunState* run);

// curLuma, curU, curV and the source pixels become the previous frame's planes.
void keepPreviousFrame(const ConstPixelView& source, RunState* run);
