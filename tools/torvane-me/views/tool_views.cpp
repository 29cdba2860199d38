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
  s.arrows = o.arrows;
  if (o.settings.drawNothing) s.view = ToolView::Filter, s.gain = kDefaultGain;
  return s;
}

bool toolDraws(const ViewSettings& s) {
  return s.view != ToolView::Filter || s.gain != kDefaultGain || s.arrows;
}

ViewSize toolViewSize(const ViewSettings& s, int32_t width, int32_t height) {
  if (s.view == ToolView::Mosaic) return ViewSize{2 * width, 2 * height};
  return ViewSize{width, height};
}

void drawViewOverlays(const PixelView& out, const FrameResult& r, const ViewSettings& s,
                      ToolView view) {
  if (s.arrows) drawArrowedVectors(out, r);
  else if (s.vectors) drawMotionVectors(out, r.vectors, r.blockRows, r.blockCols);
  if (view == ToolView::Flow && s.legend) drawFlowLegend(out);
  if (view == ToolView::Error && s.legend) drawErrorScale(out);
}

void drawToolView(const PixelView& out, const FrameResult& r, const ViewSettings& s) {
  switch (s.view) {
    case ToolView::Flow: drawFlowView(out, r); break;
    case ToolView::Error: drawErrorView(out, r); break;
    case ToolView::Mosaic: drawMosaic(out, r, s); return;
    case ToolView::Filter:
      // At the filter's own gain its picture stays as it drew it.
      if (s.gain != kDefaultGain) drawResidualView(out, r, s.picture, s.rgbArithmetic, s.gain);
      break;
  }
  drawViewOverlays(out, r, s, s.view);
}
