// The picture written into the output: residual after or before compensation,
// the compensated frame, or the source, in YUV or RGB arithmetic.
#pragma once

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

enum class OutputPicture { ResidualBefore, ResidualAfter, Compensated, Source };

constexpr int kResidualGain = 3;
constexpr int kResidualOffset = 128;

// The picture the flags choose, in order of precedence.
OutputPicture chooseOutputPicture(const MotionFilterData* mfd);

// Truncation toward zero, then clamping to 0..255.
int toChannel(double value);

// One output pixel of each arithmetic, from the samples at one position.
Pixel32 yuvResidualPixel(int curY, int curU, int curV, int refY, int refU, int refV);
Pixel32 yuvCompensatedPixel(int y, int u, int v);
Pixel32 rgbResidualPixel(Pixel32 cur, Pixel32 ref);

void renderOutput(const FilterActivation* fa);
