/*
 * Turns the chosen view into one picture, or four for the mosaic, and has them filled in parallel
 * before anything is drawn on top. Each task gets a band of one block row, made to look like a
 * small frame of its own, so the fill functions need no knowledge of threads. Bands do not
 * overlap, so tasks write separate pixels. Vectors, legends and labels cross block rows and
 * therefore follow on the calling thread.
 */
#include "tool_views.h"

#include "render/vector_overlay.h"

namespace {

// What fills a picture of the frame's size.
enum class Fill { Source, ResidualBefore, ResidualAfter, Flow, Error };

struct Part {
  PixelView out;
  Fill fill;
};

// The block rows [first, first + count) of a frame's result as a result of
// their own: the rows of pixels they cover (up to the frame's last), their
// planes and block records.
FrameResult bandOf(const FrameResult& r, int32_t first, int32_t count) {
  FrameResult band = r;
  const int32_t y0 = first * kBlockSize;
  // The last block row may be only partly inside the frame: with blocks of 16 rows, a frame 100
  // high has its seventh band start at 96 and keep 4 rows.
  band.height = count * kBlockSize < r.height - y0 ? count * kBlockSize : r.height - y0;
  band.blockRows = count;
  band.vectors = r.vectors + ptrdiff_t(first) * r.blockCols;
  // Planes that are null stay null, since moving them would turn a missing plane into a pointer
  // that looks valid.
  for (FramePlanes* p : {&band.current, &band.previous, &band.compensated}) {
    const ptrdiff_t packed = ptrdiff_t(y0) * r.width;
    if (p->luma != nullptr) p->luma += ptrdiff_t(y0) * p->lumaStride;
    if (p->u != nullptr) p->u += packed;
    if (p->v != nullptr) p->v += packed;
    if (p->rgb != nullptr) p->rgb += packed;
  }
  return band;
}

void fillPicture(const PixelView& out, const FrameResult& r, Fill fill, const ViewSettings& s) {
  switch (fill) {
    case Fill::Source: drawSourceView(out, r); break;
    case Fill::ResidualBefore:
      drawResidualView(out, r, Picture::ResidualBefore, s.rgbArithmetic, s.gain);
      break;
    case Fill::ResidualAfter:
      drawResidualView(out, r, Picture::ResidualAfter, s.rgbArithmetic, s.gain);
      break;
    case Fill::Flow: drawFlowView(out, r); break;
    case Fill::Error: drawErrorView(out, r); break;
  }
}

// Each part's picture in bands of one block row, a task each.
struct FillJob {
  const Part* parts;
  const FrameResult* r;
  const ViewSettings* s;
  static void task(void* ctx, int32_t t) {
    const auto* job = static_cast<const FillJob*>(ctx);
    const FrameResult& r = *job->r;
    // Tasks are numbered part by part: with 10 block rows, task 23 is row 3 of part 2.
    const Part& part = job->parts[t / r.blockRows];
    const FrameResult band = bandOf(r, t % r.blockRows, 1);
    const PixelView rows{pixelRow(part.out, (t % r.blockRows) * kBlockSize), part.out.pitch,
                         part.out.width, band.height};
    fillPicture(rows, band, part.fill, *job->s);
  }
};

}  // namespace

ViewSettings viewSettings(const CliOptions& o) {
  ViewSettings s;
  s.view = o.view;
  s.picture = o.settings.picture;
  s.rgbArithmetic = o.settings.rgbArithmetic;
  s.gain = o.gain;
  s.legend = o.legend;
  s.vectors = o.settings.showVectors;
  s.arrows = o.arrows;
  // When nothing is to be drawn, the view and gain options are overridden, so neither of them
  // makes toolDraws true.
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
  // The arrowed overlay draws the plain vector lines itself, so the two calls are alternatives.
  if (s.arrows) drawArrowedVectors(out, r);
  else if (s.vectors) drawMotionVectors(out, r.vectors, r.blockRows, r.blockCols);
  if (view == ToolView::Flow && s.legend) drawFlowLegend(out);
  if (view == ToolView::Error && s.legend) drawErrorScale(out);
}

void drawToolView(const PixelView& out, const FrameResult& r, const ViewSettings& s,
                  const RowRunner& runner) {
  Part parts[4];
  int count = 0;
  switch (s.view) {
    case ToolView::Flow: parts[count++] = {out, Fill::Flow}; break;
    case ToolView::Error: parts[count++] = {out, Fill::Error}; break;
    case ToolView::Mosaic: {
      // The order must match the quadrant numbers used by mosaicLabel and by the overlay loop
      // below, where 3 is flow.
      const Fill fills[4] = {Fill::Source, Fill::ResidualBefore, Fill::ResidualAfter, Fill::Flow};
      for (int q = 0; q < 4; ++q) parts[count++] = {mosaicQuadrant(out, r, q), fills[q]};
      break;
    }
    case ToolView::Filter:
      // At the filter's own gain its picture stays as it drew it.
      if (s.gain != kDefaultGain)
        parts[count++] = {
            out, s.picture == Picture::ResidualAfter ? Fill::ResidualAfter : Fill::ResidualBefore};
      break;
  }
  const FillJob job{parts, &r, &s};
  // The job and its parts live on this stack frame and the overlays need finished pictures, so
  // every task must have ended when runRows returns. For the filter's own picture count is 0 and
  // no fill is asked for.
  runRows(runner, count * r.blockRows, FillJob::task, const_cast<FillJob*>(&job));
  if (s.view != ToolView::Mosaic) {
    drawViewOverlays(out, r, s, s.view);
    return;
  }
  for (int q = 0; q < 4; ++q) {
    // Only the flow quadrant is passed as a view with a legend. The label comes last, so it covers
    // any vectors running through its corner.
    drawViewOverlays(parts[q].out, r, s, q == 3 ? ToolView::Flow : ToolView::Filter);
    drawMosaicLabel(parts[q].out, q, s.gain);
  }
}
