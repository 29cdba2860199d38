#include "render/output_renderer.h"

OutputPicture chooseOutputPicture(const MotionFilterData* mfd) {
  if (mfd->showResidualBefore) return OutputPicture::ResidualBefore;
  if (mfd->showResidualAfter) return OutputPicture::ResidualAfter;
  if (mfd->showCompensated) return OutputPicture::Compensated;
  return OutputPicture::Source;
}
