#include "banded_scaler.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/worker_pool.h"
#include "exact_yuv420.h"
#include "host/processor_count.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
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

// Destinations that one context cannot convert band by band. Error diffusion
// carries each row's rounding into the next one (RGB of fewer than 8 bits a
// component). And these libraries convert a band of a destination with
// vertically subsampled chroma (4:2:0, NV12) wrongly: only the first half of
// its luma rows is right (those go in bands with margins where they can).
bool rowsIndependent(int dstFormat) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(dstFormat));
  if (d == nullptr || d->log2_chroma_h != 0) return false;
  if (!(d->flags & AV_PIX_FMT_FLAG_RGB)) return true;
  for (int i = 0; i < d->nb_components; ++i)
    if (d->comp[i].depth < 8) return false;
  return true;
}

// Destinations with vertically halved chroma from a source whose rows are
// independent (packed RGB, 4:4:4) at the same size and an even height: each
// band is converted as a picture of its own, with kMarginRows of the picture
// above and below it (as far as the picture goes), and keeps its own rows. In
// such a picture every row of the band is filtered as in the whole picture:
// the filters reach a few rows, and upsampling by exactly 2 puts each chroma
// row's taps where the whole picture has them.
constexpr int kMarginRows = 16;
constexpr int kLeastMarginBandRows = 64;

bool bandsWithMargins(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat) {
  const AVPixFmtDescriptor* s = av_pix_fmt_desc_get(AVPixelFormat(srcFormat));
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(dstFormat));
  return s != nullptr && d != nullptr && s->log2_chroma_h == 0 &&
         !(s->flags & AV_PIX_FMT_FLAG_PAL) && d->log2_chroma_h == 1 &&
         !(d->flags & AV_PIX_FMT_FLAG_RGB) && srcW == dstW && srcH == dstH && dstH % 2 == 0;
}

// The rows plane p of a picture of this format holds for `rows` picture rows.
int planeRows(const AVPixFmtDescriptor* d, int p, int rows) {
  return (p == 1 || p == 2) ? AV_CEIL_RSHIFT(rows, d->log2_chroma_h) : rows;
}

}  // namespace

struct BandedScaler::MarginBand {
  int first = 0, rows = 0, above = 0, below = 0;  // its rows, and the margins' rows
  AVFrame* picture = nullptr;                     // its converted rows and margins
};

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
  for (MarginBand& b : margins_) av_frame_free(&b.picture);
  margins_.clear();
  prepared_ = false;
  exactPrepared_ = false;
}

bool BandedScaler::prepare(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat,
                           int flags) {
  const int key[7] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags};
  if (prepared_ && std::equal(key, key + 7, key_)) return true;
  freeContexts();
  if (bandsWithMargins(srcW, srcH, srcFormat, dstW, dstH, dstFormat) &&
      std::min(threads(), dstH / kLeastMarginBandRows) > 1 &&
      prepareMargins(dstW, dstH, srcFormat, dstFormat, flags)) {
    std::copy(key, key + 7, key_);
    prepared_ = true;
    return true;
  }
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

bool BandedScaler::prepareMargins(int w, int h, int srcFormat, int dstFormat, int flags) {
  const int bands = std::min(threads(), h / kLeastMarginBandRows);
  // Bands start on multiples of 16 rows: 8 of the halved chroma.
  const int units = h / 16;
  for (int b = 0; b < bands; ++b) {
    MarginBand band;
    band.first = int(int64_t(units) * b / bands) * 16;
    const int end = b + 1 < bands ? int(int64_t(units) * (b + 1) / bands) * 16 : h;
    band.rows = end - band.first;
    band.above = std::min(kMarginRows, band.first);
    band.below = std::min(kMarginRows, h - end);
    const int rows = band.above + band.rows + band.below;
    SwsContext* c = makeContext(w, rows, srcFormat, w, rows, dstFormat, flags);
    band.picture = av_frame_alloc();
    if (band.picture != nullptr) {
      band.picture->width = w;
      band.picture->height = rows;
      band.picture->format = dstFormat;
    }
    if (c == nullptr || band.picture == nullptr || av_frame_get_buffer(band.picture, 0) < 0) {
      sws_freeContext(c);
      av_frame_free(&band.picture);
      freeContexts();
      return false;
    }
    contexts_.push_back(c);
    margins_.push_back(band);
  }
  if (!pool_) pool_ = std::make_unique<Pool>(threads_);
  return true;
}

void BandedScaler::runMarginBand(void* jobPtr, int32_t band) {
  Job& job = *static_cast<Job*>(jobPtr);
  const MarginBand& b = job.scaler->margins_[size_t(band)];
  SwsContext* c = job.scaler->contexts_[size_t(band)];
  const AVFrame* src = job.src;
  AVFrame* dst = job.dst;
  const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(AVPixelFormat(src->format));
  const AVPixFmtDescriptor* dd = av_pix_fmt_desc_get(AVPixelFormat(dst->format));
  const uint8_t* from[4] = {};
  for (int p = 0; p < 4 && src->data[p] != nullptr; ++p)
    from[p] = src->data[p] + ptrdiff_t(planeRows(sd, p, b.first - b.above)) * src->linesize[p];
  const int rows = b.above + b.rows + b.below;
  const int r = sws_scale(c, from, src->linesize, 0, rows, b.picture->data, b.picture->linesize);
  if (r < 0) {
    int none = 0;
    job.error.compare_exchange_strong(none, r);
    return;
  }
  // The band's own rows of each plane (the margins' rows of halved chroma are
  // whole rows too: the band and its margins start on even rows).
  for (int p = 0; p < 4 && dst->data[p] != nullptr; ++p) {
    const int bytes = av_image_get_linesize(AVPixelFormat(dst->format), dst->width, p);
    const int skip = planeRows(dd, p, b.above);
    const int at = planeRows(dd, p, b.first);
    const int count = planeRows(dd, p, b.first + b.rows) - at;
    for (int y = 0; y < count; ++y)
      std::memcpy(dst->data[p] + ptrdiff_t(at + y) * dst->linesize[p],
                  b.picture->data[p] + ptrdiff_t(skip + y) * b.picture->linesize[p], size_t(bytes));
  }
  if (job.done != nullptr) job.done(job.doneCtx, b.first, b.rows);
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
  if (!margins_.empty()) {
    pool_->workers.run(int32_t(margins_.size()), runMarginBand, &job);
    return job.error.load();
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
