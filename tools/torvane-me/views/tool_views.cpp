#include "tool_views.h"

#include "render/vector_overlay.h"

ViewSettings viewSettings(const CliOptions& o) {
  ViewSettings s;
  s.view = o.view;
  s.picture = o.settings.picture;
  s.rgbArithmetic = o.settings.rgbArithmetic;
  s.gain = o.gain;
  s.legend = o.legend;
  s.vectors = o.settings.showVectors;
  if (o.settings.drawNothing) s.view = ToolView::Filter, s.gain = kDefaultGain;
  return s;
}

bool toolDraws(const ViewSettings& s) {
  return s.view != ToolView::Filter || s.gain != kDefaultGain;
}

void drawToolView(const PixelView& out, const FrameResult& r, const ViewSettings& s) {
  switch (s.view) {
    case ToolView::Flow: drawFlowView(out, r); break;
    case ToolView::Error: drawErrorView(out, r); break;
    case ToolView::Filter: drawResidualView(out, r, s.picture, s.rgbArithmetic, s.gain); break;
  }
  if (s.vectors) drawMotionVectors(out, r.vectors, r.blockRows, r.blockCols);
  if (s.view == ToolView::Flow && s.legend) drawFlowLegend(out);
  if (s.view == ToolView::Error && s.legend) drawErrorScale(out);
}
