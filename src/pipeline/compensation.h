// The motion-compensated prediction of the current frame.
#pragma once

#include "host/motion_filter_data.h"

// compLuma, compU, compV and compRgb from this frame's vectors and the sixteen
// reference planes; every read is clamped into the W x H picture.
void buildCompensatedFrame(MotionFilterData* mfd);
