/*
 * Drives one filter record through the plain stages a frame at a time. The record lives in a raw
 * byte buffer that the lifecycle callbacks set up and tear down, and run needs a start that
 * returned true. Each frame is searched against the previous one, compensated, drawn and logged,
 * then kept as the reference for the next call.
 */
#include "oracle/plain_instance.h"

#include "host/frame_callback.h"
#include "host/instance_lifecycle.h"
#include "host/run_settings.h"
#include "log/motion_log.h"
#include "pipeline/colour_planes.h"
#include "pipeline/kernel_table.h"
#include "search/block_search.h"

// Filled with 0xCD rather than zeros, so a field that nothing sets does not pass for a cleared
// one.
PlainInstance::PlainInstance(Search search)
    : search_(search), storage_(sizeof(MotionFilterData), 0xCD) {
  fa_.filter_data = storage_.data();
  fa_.pfsi = &state_;
  initProc(&fa_, nullptr);
}

PlainInstance::~PlainInstance() { end(); }

void PlainInstance::applySettings(const FilterSettings& settings) {
  writeSettingsIntoRecord(settings, record());
}

bool PlainInstance::start(int32_t width, int32_t height) {
  end();
  fa_.dst = VFBitmap{nullptr, width, height, ptrdiff_t(width) * 4};
  fa_.src = fa_.dst;
  startProc(&fa_, nullptr);
  // Set even when the buffers are missing, so that end still pairs this startProc with endProc.
  running_ = true;
  return hasRunBuffers(&record());
}

void PlainInstance::end() {
  if (running_) endProc(&fa_, nullptr);
  running_ = false;
}

void PlainInstance::run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame) {
  fa_.src.data = const_cast<Pixel32*>(src);
  fa_.dst.data = dst;
  state_.lCurrentSourceFrame = sourceFrame;
  MotionFilterData* m = &record();
  convertSourceFrame(&fa_, m);
  replicateBorderRows(&m->run);
  // The first frame has no predecessor, so it serves as its own before the reference planes are
  // built.
  if (m->run.frameCount == 0) keepPreviousFrame(frameViewsOf(&fa_, m->run).source, &m->run);
  buildReferencePlanes(m, planes_);
  if (search_ == Search::Reference)
    searchBlockMotionReference(
        m->run.curLuma, previousLuma(m->run)[FullPel], previousLuma(m->run)[HalfVertical],
        previousLuma(m->run)[HalfHorizontal], previousLuma(m->run)[HalfDiagonal], m->run.width,
        m->run.height, m->run.vectors, m->run.config.tieRule);
  else
    searchBlockMotion(m->run.curLuma, previousLuma(m->run)[FullPel],
                      previousLuma(m->run)[HalfVertical], previousLuma(m->run)[HalfHorizontal],
                      previousLuma(m->run)[HalfDiagonal], m->run.width, m->run.height,
                      m->run.vectors, m->run.searchWorkspace, *m->run.config.kernels,
                      SearchMode::Fast, m->run.config.tieRule, RowRunner{});
  buildCompensatedFrame(m, planes_);
  if (!m->drawNothing) renderOutput(&fa_);
  if (m->writeLog) {
    FrameResult r{};
    r.frameCount = m->run.frameCount;
    r.sourceFrame = sourceFrame;
    r.vectors = m->run.vectors;
    r.statistics = measureFrame(m->run.vectors, m->run.blockRows * m->run.blockCols);
    writeRecordLog(m, r);
  }
  // Kept last, because compensation and the residual against the previous frame read the older
  // planes above.
  keepPreviousFrame(frameViewsOf(&fa_, m->run).source, &m->run);
  ++m->run.frameCount;
  ++state_.lCurrentFrame;
}
