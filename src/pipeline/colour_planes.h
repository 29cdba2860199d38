// Colour conversion into the current planes and keeping of the previous frame.
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

struct YuvSample {
  int luma;  // 0..255
  int u;     // -110..111
  int v;     // -156..157
};

// The colour conversion of one pixel (bits 24-31 ignored).
YuvSample convertPixel(Pixel32 pixel);

// Fills the picture area and the side borders of curLuma, fills curU and curV,
// and copies the source into the output.
void convertSourceFrame(const FilterActivation* fa, MotionFilterData* mfd);

// Fills the top and bottom borders of curLuma from its first and last picture rows.
void replicateBorderRows(MotionFilterData* mfd);
// The top border alone (from the first row), or the bottom one (from the last).
void replicateTopBorderRows(MotionFilterData* mfd);
void replicateBottomBorderRows(MotionFilterData* mfd);

// curLuma, curU, curV and the source pixels become the previous frame's planes.
void keepPreviousFrame(const FilterActivation* fa, MotionFilterData* mfd);
