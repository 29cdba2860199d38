/*
 * Reduces three flags that may be set together to one picture, falling back to the source.
 */
#include "render/output_renderer.h"

OutputPicture chooseOutputPicture(bool residualBefore, bool residualAfter, bool compensated) {
  if (residualBefore) return OutputPicture::ResidualBefore;
  if (residualAfter) return OutputPicture::ResidualAfter;
  if (compensated) return OutputPicture::Compensated;
  return OutputPicture::Source;
}
