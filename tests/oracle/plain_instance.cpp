#include "oracle/plain_instance.h"

#include "host/instance_lifecycle.h"
#include "log/motion_log.h"
#include "pipeline/colour_planes.h"
#include "search/block_search.h"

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
  replicateBorderRows(m);
  if (m->frameCount == 0) keepPreviousFrame(&fa_, m);
  buildReferencePlanes(m, planes_);
  if (search_ == Search::Reference)
    searchBlockMotionReference(m->curLuma, m->prevLuma, m->prevLumaV, m->prevLumaH, m->prevLumaD,
                               m->width, m->height, m->vectors);
  else
    searchBlockMotion(m->curLuma, m->prevLuma, m->prevLumaV, m->prevLumaH, m->prevLumaD, m->width,
                      m->height, m->vectors, m->searchWorkspace, *m->kernels, SearchMode::Fast,
                      RowRunner{});
  buildCompensatedFrame(m, planes_);
  if (!m->drawNothing) renderOutput(&fa_);
  if (m->writeLog) writeMotionLog(&fa_, m->vectors);
  keepPreviousFrame(&fa_, m);
  ++m->frameCount;
  ++state_.lCurrentFrame;
}
