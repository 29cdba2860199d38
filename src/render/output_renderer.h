// The picture written into the output: residual after or before compensation,
// the compensated frame, or the source, in YUV or RGB arithmetic. The banded
// stages render it (StageKernels::renderRows; the formulas of its pixels are in
// base/sample_formulas.h).
#pragma once

enum class OutputPicture { ResidualBefore, ResidualAfter, Compensated, Source };

// The picture the output-mode flags choose, in order of precedence.
OutputPicture chooseOutputPicture(bool residualBefore, bool residualAfter, bool compensated);
