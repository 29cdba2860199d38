#include "banded_scaler.h"

#include <algorithm>
#include <atomic>

#include "base/worker_pool.h"
#include "exact_yuv420.h"
#include "host/processor_count.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Bands below this many rows cost more in waking threads than they save.
constexpr int kLeastBandRows = 32;

SwsContext* makeContext(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                        int flags) {
  SwsContext* c = sws_alloc_context();
  if (c == nullptr) return nullptr;
  const bool set =
      av_opt_set_int(c, "srcw", srcW, 0) >= 0 && av_opt_set_int(c, "srch", srcH, 0) >= 0 &&
      av_opt_set_int(c, "src_format", srcFormat, 0) >= 0 &&
      av_opt_set_int(c, "dstw", dstW, 0) >= 0 && av_opt_set_int(c, "dsth", dstH, 0) >= 0 &&
      av_opt_set_int(c, "dst_format", dstFormat, 0) >= 0 &&
      av_opt_set_int(c, "sws_flags", flags, 0) >= 0 && av_opt_set_int(c, "threads", 1, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// Destinations converted in one piece. Error diffusion carries each row's
// rounding into the next one (RGB of fewer than 8 bits a component). And these
// libraries convert a band of a destination with vertically subsampled chroma
// (4:2:0, NV12) wrongly: only the first half of its luma rows is right.
bool rowsIndependent(int dstFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(dstFormat));
  if (d == nullptr || d->log2_chroma_h != 0) return false;
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) return true;
  for (int i = 0; i < d->nb_components; ++i)
    if (d->comp[i].depth < 8) return false;
  return true;
}

}  // namespace

struct BandedScaler::Pool {
  explicit Pool(int threads) : workers(threads) {}
  WorkerPool workers;
};

struct BandedScaler::Job {
  BandedScaler* scaler;
  AVFrame* dst;
  const AVFrame* src;
  BandDone done;
  void* doneCtx;
  std::atomic<int> error{0};
};

BandedScaler::BandedScaler(int threads) : threads_(std::max(threads, 1)) {}

BandedScaler::~BandedScaler() { freeContexts(); }

int BandedScaler::threads() const { return threads_; }

void BandedScaler::freeContexts() {
  for (SwsContext*& c : contexts_) sws_freeContext(c);
  contexts_.clear();
  bandStart_.clear();
  prepared_ = false;
  exactPrepared_ = false;
}

bool BandedScaler::prepare(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                           int flags) {
  const int key[7] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags};
  if (prepared_ && std::equal(key, key + 7, key_)) return true;
  freeContexts();
  SwsContext* first = makeContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags);
  if (first == nullptr) return false;
  contexts_.push_back(first);
  // Every band but the last starts on a multiple of the rows a slice must align to.
  const int align = std::max(1, int(sws_receive_slice_alignment(first)));
  // A height that is not a multiple of the alignment leaves a last band swscale
  // takes only as the whole picture.
  const int units = dstH / align;
  int bands = rowsIndependent(dstFormat) && dstH % align == 0
                  ? std::min(threads(), dstH / kLeastBandRows)
                  : 1;
  bands = std::max(1, std::min(bands, units));
  for (int b = 1; b < bands; ++b) {
    SwsContext* c = makeContext(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags);
    if (c == nullptr) break;  // fewer bands, the same bytes
    contexts_.push_back(c);
  }
  bands = int(contexts_.size());
  // The threads start with the first conversion that has bands to share out.
  if (bands > 1 && !pool_) pool_ = std::make_unique<Pool>(threads_);
  for (int b = 0; b < bands; ++b) bandStart_.push_back(int(int64_t(units) * b / bands) * align);
  bandStart_.push_back(dstH);
  std::copy(key, key + 7, key_);
  prepared_ = true;
  if (ExactYuv420::handles(srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags)) {
    if (!exact_) exact_ = std::make_unique<ExactYuv420>();
    exactPrepared_ = exact_->prepare(dstW, dstH, srcFormat);
    if (exactPrepared_) {
      // Its bands need no alignment: every row is converted on its own.
      const int exactBands = std::max(1, std::min(threads(), dstH / kLeastBandRows));
      exactStart_.clear();
      for (int b = 0; b <= exactBands; ++b)
        exactStart_.push_back(int(int64_t(dstH) * b / exactBands));
      exactScratch_.resize(size_t(exactBands));
      if (exactBands > 1 && !pool_) pool_ = std::make_unique<Pool>(threads_);
    }
  }
  return true;
}

void BandedScaler::runBand(void* jobPtr, int32_t band) {
  Job& job = *static_cast<Job*>(jobPtr);
  SwsContext* c = job.scaler->contexts_[size_t(band)];
  const int first = job.scaler->bandStart_[size_t(band)];
  const int rows = job.scaler->bandStart_[size_t(band) + 1] - first;
  if (rows <= 0) return;
  int r = sws_frame_start(c, job.dst, job.src);
  if (r >= 0) r = sws_send_slice(c, 0, unsigned(job.src->height));
  if (r >= 0) r = sws_receive_slice(c, unsigned(first), unsigned(rows));
  sws_frame_end(c);
  if (r < 0) {
    int none = 0;
    job.error.compare_exchange_strong(none, r);
    return;
  }
  if (job.done != nullptr) job.done(job.doneCtx, first, rows);
}

void BandedScaler::runExactBand(void* jobPtr, int32_t band) {
  Job& job = *static_cast<Job*>(jobPtr);
  BandedScaler& s = *job.scaler;
  const int first = s.exactStart_[size_t(band)];
  const int rows = s.exactStart_[size_t(band) + 1] - first;
  s.exact_->convertRows(job.src, job.dst->data[0], job.dst->linesize[0], first, rows,
                        s.exactScratch_[size_t(band)]);
  if (job.done != nullptr && rows > 0) job.done(job.doneCtx, first, rows);
}

int BandedScaler::convert(AVFrame* dst, const AVFrame* src, BandDone done, void* doneCtx) {
  if (!prepared_) return AVERROR(EINVAL);
  Job job{this, dst, src, done, doneCtx};
  tookExact_ = false;
  // The settings made on the contexts since prepare() are the ones it checks.
  if (exactPrepared_ && src->width == exact_->width() && src->height == exact_->height() &&
      exact_->matches(contexts_[0])) {
    const auto bands = int32_t(exactScratch_.size());
    if (bands > 1) pool_->workers.run(bands, runExactBand, &job);
    else runExactBand(&job, 0);
    tookExact_ = true;
    return 0;
  }
  if (contexts_.size() > 1) pool_->workers.run(int32_t(contexts_.size()), runBand, &job);
  else runBand(&job, 0);
  return job.error.load();
}

ExternalFrame::ExternalFrame(uint8_t* data, int linesize, int width, int height, int format) {
  frame = av_frame_alloc();
  if (frame == nullptr) return;
  frame->buf[0] = av_buffer_create(
      data, size_t(linesize) * size_t(height), [](void*, uint8_t*) {}, nullptr, 0);
  if (frame->buf[0] == nullptr) {
    av_frame_free(&frame);
    return;
  }
  frame->data[0] = data;
  frame->linesize[0] = linesize;
  frame->width = width;
  frame->height = height;
  frame->format = format;
}

ExternalFrame::~ExternalFrame() { av_frame_free(&frame); }
