#include "video_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "av_util.h"
#include "banded_scaler.h"
#include "output_timing.h"
#include "progress.h"
#include "base/worker_pool.h"
#include "host/processor_count.h"

#if defined(_WIN32)
#include <io.h>
#define TORVANE_ACCESS _access
#define TORVANE_W_OK 2
#else
#include <unistd.h>
#define TORVANE_ACCESS access
#define TORVANE_W_OK W_OK
#endif

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

std::string codecText(const AVCodec* codec) {
  return std::string(avcodec_get_name(codec->id)) + " video (encoder " + codec->name + ")";
}

// The directory a new file would go into must exist and take new files.
void checkOutputDirectory(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ToolError("cannot create output " + displayPath(path, true) + ": directory '" + dir +
                    "' does not exist");
  if (TORVANE_ACCESS(dir.c_str(), TORVANE_W_OK) != 0)
    throw ToolError("cannot create output " + displayPath(path, true) + ": directory '" + dir +
                    "' is not writable (" + std::strerror(errno) + ")");
}

bool fitsSubsampling(AVPixelFormat f, int32_t w, int32_t h) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  if (d == nullptr) return false;
  const int32_t cw = (1 << d->log2_chroma_w) - 1, ch = (1 << d->log2_chroma_h) - 1;
  return (w & cw) == 0 && (h & ch) == 0;
}

bool hasAlpha(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// True for the formats that hold every 32-bit RGB pixel exactly: RGB with at
// least 8 bits a colour (bgr0, rgb24, gbrp, 10-bit RGB, ...).
bool keepsRgbExactly(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  if (d == nullptr || !(d->flags & AV_PIX_FMT_FLAG_RGB) || (d->flags & AV_PIX_FMT_FLAG_PAL) ||
      d->nb_components < 3)
    return false;
  for (int c = 0; c < 3; ++c)
    if (d->comp[c].depth < 8) return false;
  return true;
}

bool usable(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d != nullptr &&
         !(d->flags &
           (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) &&
         sws_isSupportedOutput(f);
}

// The encoder's picture format. Lossless encoders get the closest format to
// 32-bit RGB they take (bgr0 itself where possible); lossy ones keep their own
// first choice (yuv420p for H.264), unless the frame size does not fit its
// chroma subsampling. Formats with alpha come last.
AVPixelFormat choosePixelFormat(const AVCodec* codec, const AVOutputFormat* container, int32_t w,
                                int32_t h, const std::string& forced, const std::string& where) {
  if (!forced.empty()) {
    const AVPixelFormat f = av_get_pix_fmt(forced.c_str());
    if (f == AV_PIX_FMT_NONE)
      throw ToolError("unknown pixel format '" + forced + "' for output " + where);
    if (codec->pix_fmts != nullptr) {
      bool listed = false;
      for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == f;
      if (!listed)
        throw ToolError("encoder " + std::string(codec->name) + " does not take pixel format '" +
                        forced + "' (output " + where + ")");
    }
    return f;
  }
  if (codec->pix_fmts == nullptr) {
    if (std::strcmp(container->name, "yuv4mpegpipe") == 0) return AV_PIX_FMT_YUV444P;
    // NUT names a raw picture's format; AVI and QuickTime label it by its bits
    // per pixel, which count bgr0's 24 bits of colour and not the 32 written
    // (read back as 24-bit pictures): there it goes as bgra, opaque.
    return std::strcmp(container->name, "nut") == 0 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGRA;
  }
  std::vector<AVPixelFormat> all;
  for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (usable(*p)) all.push_back(*p);
  if (all.empty())
    throw ToolError("encoder " + std::string(codec->name) +
                    " takes no picture format this tool can convert to (output " + where + ")");
  if (std::find(all.begin(), all.end(), AV_PIX_FMT_BGR0) != all.end()) return AV_PIX_FMT_BGR0;
  const bool lossless = keepsFramesExactly(codec);
  // VP8, VP9 and AV1 code an odd size in subsampled chroma as well.
  const bool anySize =
      codec->id == AV_CODEC_ID_VP8 || codec->id == AV_CODEC_ID_VP9 || codec->id == AV_CODEC_ID_AV1;
  for (int pass = 0; pass < 4; ++pass) {
    const bool allowAlpha = pass >= 2, allowMisfit = pass == 3 || anySize;
    std::vector<AVPixelFormat> fit;
    for (AVPixelFormat f : all)
      if ((allowAlpha || !hasAlpha(f)) && (allowMisfit || fitsSubsampling(f, w, h)))
        fit.push_back(f);
    if (fit.empty()) continue;
    if (!lossless) return fit.front();
    fit.push_back(AV_PIX_FMT_NONE);
    const AVPixelFormat best =
        avcodec_find_best_pix_fmt_of_list(fit.data(), AV_PIX_FMT_BGR0, 0, nullptr);
    if (best != AV_PIX_FMT_NONE) return best;
  }
  return all.front();
}

const AVCodec* chooseEncoder(const AVOutputFormat* container, const std::string& path,
                             const std::string& name, const std::string& where) {
  if (!name.empty()) {
    const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
    if (c == nullptr) {
      if (const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str()))
        c = avcodec_find_encoder(d->id);
    }
    if (c == nullptr)
      throw ToolError("unknown codec '" + name + "' for output " + where +
                      ": these FFmpeg libraries have no such encoder");
    if (c->type != AVMEDIA_TYPE_VIDEO)
      throw ToolError("codec '" + name + "' for output " + where + " is not a video encoder");
    return c;
  }
  const char* fmt = container->name;
  const AVCodec* c = nullptr;
  if (std::strcmp(fmt, "matroska") == 0) c = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  // H.264 in MPEG-TS too: MPEG-2, the container's usual codec, takes only a
  // fixed list of rates and no variable one.
  if (std::strcmp(fmt, "mp4") == 0 || std::strcmp(fmt, "mov") == 0 ||
      std::strcmp(fmt, "mpegts") == 0)
    c = avcodec_find_encoder_by_name("libx264");
  if (c == nullptr) {
    AVCodecID id = av_guess_codec(container, nullptr, path.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    if (id == AV_CODEC_ID_NONE) id = container->video_codec;
    c = avcodec_find_encoder(id);
  }
  if (c == nullptr)
    throw ToolError("no video encoder for the " + std::string(fmt) + " output " + where +
                    " in these FFmpeg libraries (name one with --codec)");
  return c;
}

// MPEG-TS and the MPEG program streams list no codecs, and write one they
// have no stream type for as data that no reader decodes.
bool isMpegSystem(const std::string& fmt) {
  return fmt == "mpegts" || fmt == "mpeg" || fmt == "vob" || fmt == "dvd" || fmt == "svcd" ||
         fmt == "vcd";
}

bool mpegSystemTakes(const std::string& fmt, AVCodecID id) {
  if (!isMpegSystem(fmt)) return false;
  static const AVCodecID kTypes[] = {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
                                     AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264, AV_CODEC_ID_HEVC};
  static const AVCodecID kTransportTypes[] = {AV_CODEC_ID_DIRAC, AV_CODEC_ID_CAVS, AV_CODEC_ID_VC1};
  for (AVCodecID t : kTypes)
    if (id == t) return true;
  if (fmt == "mpegts")
    for (AVCodecID t : kTransportTypes)
      if (id == t) return true;
  return false;
}

// The container must be able to hold what the encoder makes. True when the
// libraries know it does; false when only the container itself can tell (it
// lists no codecs), when it writes its header.
bool checkContainerTakes(const AVOutputFormat* container, const AVCodec* codec,
                         const std::string& where) {
  const std::string fmt = container->name;
  if ((fmt == "matroska" || fmt == "webm") && codec->id == AV_CODEC_ID_RAWVIDEO)
    throw ToolError(
        "the " + fmt + " container of output " + where +
        " holds no uncompressed video in these FFmpeg libraries: write .nut or .avi for "
        "rawvideo, or leave out --codec for lossless FFV1");
  // QuickTime Animation is read back by its bits per pixel, which Matroska does not keep.
  if ((fmt == "matroska" || fmt == "webm") && codec->id == AV_CODEC_ID_QTRLE)
    throw ToolError("the " + fmt + " container of output " + where +
                    " does not keep the bits per pixel that qtrle video is read back by: write "
                    ".mov for qtrle, or leave out --codec for lossless FFV1");
  const int r = mpegSystemTakes(fmt, codec->id)
                    ? 1
                    : avformat_query_codec(container, codec->id, FF_COMPLIANCE_NORMAL);
  if (r == 1 || codec->id == container->video_codec) return true;
  // Matroska stores the rest through its compatibility mode, as FFmpeg writes it.
  if (r == 0 && avformat_query_codec(container, codec->id, FF_COMPLIANCE_UNOFFICIAL) == 1)
    return true;
  if (r < 0 && !isMpegSystem(fmt)) return false;
  std::string usual;
  if (container->video_codec != AV_CODEC_ID_NONE)
    usual =
        "; it takes " + std::string(avcodec_get_name(container->video_codec)) + ", among others";
  throw ToolError("the " + fmt + " container of output " + where + " cannot hold " +
                  codecText(codec) + usual);
}

// The frames of a lossy 4:2:0 encoder at an odd size go in 4:4:4: say once that
// some players refuse it.
void warnAboutOddSize(const AVCodec* codec, AVPixelFormat chosen, int32_t w, int32_t h,
                      const std::string& where) {
  if (keepsFramesExactly(codec) || codec->pix_fmts == nullptr || codec->pix_fmts[0] == chosen ||
      fitsSubsampling(codec->pix_fmts[0], w, h))
    return;
  toolWarning("output " + where + " is " + std::to_string(w) + "x" + std::to_string(h) +
              ", an odd size that " + codec->name + " cannot write in " +
              av_get_pix_fmt_name(codec->pix_fmts[0]) + ": it is written in " +
              av_get_pix_fmt_name(chosen) +
              ", which some players do not play (an even size plays everywhere)");
}

}  // namespace

struct VideoFrameSink::Impl {
  std::string path;
  std::string where;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* staging = nullptr;  // the 32-bit frame, bits 24-31 set to padding or opaque
  AVFrame* picture = nullptr;  // in the encoder's format
  AVPacket* packet = nullptr;
  std::unique_ptr<BandedScaler> scaler;  // to the encoder's format, band by band
  bool direct = false;                   // the encoder takes bgr0: no conversion
  bool alpha = false;                    // the encoder's format carries alpha: write it opaque
  bool headerWritten = false;
  bool finished = false;
  bool keepTimestamps = false;  // pts follow the input's; else constant steps
  int64_t leastTicks = 1;       // of the container's clock between two frames
  AVRational inputTimeBase{0, 1};
  int64_t frameStep = 1;                 // one frame at the output rate, in the encoder's time base
  int64_t framesBefore = 0;              // the whole run's frames before the first (a piece)
  int64_t leadIn = 0;                    // frames before those that are coded but not written
  int64_t leadInLeft = 0;                // of those, the packets still to drop
  int64_t firstPts = kNoTimestamp;       // the first frame's, in the input's time base
  int64_t lastPts = kNoTimestamp;        // the last frame sent, in the encoder's time base
  int64_t lastStreamPts = kNoTimestamp;  // and in the container's
  // How long each frame sent shows (the next one's pts minus its own), by pts,
  // and the packets waiting for theirs: the container gets every duration.
  std::unordered_map<int64_t, int64_t> durations;
  std::deque<AVPacket*> waiting;
  VideoSinkDescription description;

  ~Impl() {
    for (AVPacket*& p : waiting) av_packet_free(&p);
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&staging);
    avcodec_free_context(&encoder);
    if (format != nullptr) {
      if (!(format->oformat->flags & AVFMT_NOFILE)) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // The libraries' own reason, when they gave one.
  std::string reason(int code) const {
    // On one line, without the sentences that name command-line options of
    // other programs ("Set -strict option to ...") or announce lines that follow.
    std::string said = firstAvMessage(), kept;
    std::replace(said.begin(), said.end(), '\n', ' ');
    for (size_t at = 0; at < said.size();) {
      size_t stop = said.find(". ", at);
      stop = stop == std::string::npos ? said.size() : stop + 2;
      const std::string sentence = said.substr(at, stop - at);
      const size_t last = sentence.find_last_not_of(' ');
      if (sentence.find(" -") == std::string::npos && last != std::string::npos &&
          sentence[last] != ':')
        kept += sentence;
      at = stop;
    }
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.')) kept.pop_back();
    return kept.empty() ? avErrorText(code) : kept + " (" + avErrorText(code) + ")";
  }

  // Writes the waiting packets, in order, as far as their durations are known.
  void writeWaiting() {
    // A packet whose pts matches no frame sent gets one frame step, rather than
    // holding up the rest.
    constexpr size_t kMostWaiting = 64;
    while (!waiting.empty()) {
      AVPacket* p = waiting.front();
      const auto d = durations.find(p->pts);
      if (d == durations.end() && waiting.size() < kMostWaiting) return;
      p->duration = d == durations.end() ? frameStep : d->second;
      if (d != durations.end()) durations.erase(d);
      waiting.pop_front();
      av_packet_rescale_ts(p, encoder->time_base, stream->time_base);
      p->stream_index = stream->index;
      clearAvMessage();
      const int r = av_interleaved_write_frame(format, p);
      av_packet_free(&p);
      if (r < 0) throw ToolError("cannot write output " + where + ": " + reason(r));
    }
  }

  void drain() {
    for (;;) {
      int r = avcodec_receive_packet(encoder, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) throw ToolError("cannot encode output " + where + ": " + avErrorText(r));
      AVPacket* p = av_packet_alloc();
      if (p == nullptr) throw ToolError("out of memory writing output " + where);
      av_packet_move_ref(p, packet);
      if (leadInLeft > 0) {
        // A frame coded only for the states it leaves (FFV1 codes each packet
        // as its frame comes, so the first packets are those frames').
        --leadInLeft;
        durations.erase(p->pts);
        av_packet_free(&p);
        continue;
      }
      if (p->pts == AV_NOPTS_VALUE) durations.emplace(p->pts, frameStep);
      waiting.push_back(p);
    }
    writeWaiting();
  }

  void finish() {
    if (finished) return;
    finished = true;
    // The last frame shows as long as the one before it (one frame step when it is the only one).
    if (lastPts != kNoTimestamp) durations.emplace(lastPts, frameStep);
    int r = avcodec_send_frame(encoder, nullptr);
    if (r < 0 && r != AVERROR_EOF)
      throw ToolError("cannot encode output " + where + ": " + avErrorText(r));
    drain();
    for (AVPacket* p : waiting) durations.emplace(p->pts, frameStep);
    writeWaiting();
    r = av_write_trailer(format);
    if (r < 0) throw ToolError("cannot write output " + where + ": " + avErrorText(r));
    if (!(format->oformat->flags & AVFMT_NOFILE)) {
      r = avio_closep(&format->pb);
      if (r < 0) throw ToolError("cannot write output " + where + ": " + avErrorText(r));
    }
  }

  // The frame's pts in the encoder's time base: the input's time from the first
  // frame on where kept, else constant steps; always increasing, in the
  // container's time base too.
  int64_t nextPts(const Frame& frame) {
    const AVRational enc = encoder->time_base, st = stream->time_base;
    int64_t pts = lastPts == kNoTimestamp ? framesBefore * frameStep : lastPts + frameStep;
    if (keepTimestamps && frame.pts != kNoTimestamp) {
      if (firstPts == kNoTimestamp) firstPts = frame.pts;
      pts = av_rescale_q(frame.pts - firstPts, inputTimeBase, enc);
      if (lastPts != kNoTimestamp && pts <= lastPts) {
        // The input's clock went back (two streams joined end to end): go on one
        // frame step after the last frame, and count the input's time from there.
        pts = lastPts + frameStep;
        firstPts = frame.pts - av_rescale_q(pts, enc, inputTimeBase);
      }
    }
    if (lastPts != kNoTimestamp) {
      pts = std::max(pts, lastPts + 1);
      // The next tick of the container after the last frame's.
      const int64_t next = av_rescale_q_rnd(lastStreamPts + leastTicks, st, enc, AV_ROUND_UP);
      pts = std::max(pts, next);
      if (av_rescale_q(pts, enc, st) <= lastStreamPts) pts = next + 1;
    }
    return pts;
  }
};

VideoFrameSink::VideoFrameSink(const std::string& path, int32_t width, int32_t height,
                               const VideoSinkOptions& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = path;
  m.where = displayPath(path, true);
  const bool sequence = classifyOutput(path) == OutputKind::ImageSequence;
  checkOutputDirectory(path);
  int r = avformat_alloc_output_context2(&m.format, nullptr, sequence ? "image2" : nullptr,
                                         path.c_str());
  if (r < 0 || m.format == nullptr) throw ToolError(unknownOutputMessage(path));
  m.format->flags |= AVFMT_FLAG_BITEXACT;
  const AVCodec* codec = chooseEncoder(m.format->oformat, path, options.codec, m.where);
  const bool containerTakesCodec = checkContainerTakes(m.format->oformat, codec, m.where);
  const AVPixelFormat pixFmt =
      choosePixelFormat(codec, m.format->oformat, width, height, options.pixelFormat, m.where);

  m.packet = av_packet_alloc();
  m.staging = av_frame_alloc();
  m.picture = av_frame_alloc();
  if (m.packet == nullptr || m.staging == nullptr || m.picture == nullptr)
    throw ToolError("out of memory opening output " + m.where);
  AVRational rate{options.rate.num, options.rate.den};
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  // The input's own timestamps where the container stores them and the
  // encoder takes a free rate; otherwise a constant rate, the average one of
  // a variable-rate input.
  const bool timed = options.timeBase.valid() && !sequence && storesTimestamps(m.format->oformat) &&
                     codec->supported_framerates == nullptr;
  std::string averageText;  // set when the average replaces the stated rate
  if (!timed && !sequence && options.rateVariable && !options.rateRequested &&
      options.averageRate.num > 0 && options.averageRate.den > 0) {
    rate = AVRational{options.averageRate.num, options.averageRate.den};
    char text[96];
    std::snprintf(text, sizeof(text), "%s frames/s (%.3f: %lld frames in %.3f s",
                  rateName(rate).c_str(), av_q2d(rate), (long long)options.timedFrames,
                  options.timedSeconds);
    averageText = text;
  }
  std::string rateWarning;
  const AVRational average = rate;
  rate = encoderRate(codec, m.format->oformat, rate, options.rateRequested, m.where, rateWarning);
  std::string averageNote;
  if (!averageText.empty()) {
    // One line, with the encoder's nearest rate where it takes only some.
    averageNote = "the input's frame rate is variable: output " + m.where + " is written at ";
    if (av_cmp_q(rate, average) == 0) {
      averageNote += "its average, " + averageText + ")";
    } else {
      // "encoder mpeg1video's nearest rate", "the mxf container's nearest rate (encoder ...)"
      std::string taker = rateTaker(codec, m.format->oformat);
      const size_t paren = std::min(taker.find(" ("), taker.size());
      taker = taker.substr(0, paren) + "'s nearest rate" + taker.substr(paren);
      averageNote += rateName(rate) + " frames/s, " + taker + " to its average of " + averageText;
      if (changesSpeed(average, rate)) averageNote += "; it plays " + speedChange(average, rate);
      averageNote += ")";
      rateWarning.clear();
    }
    averageNote += "; --fps sets another rate";
  }
  // A variable-rate input keeps its timestamps (at least the container's
  // shortest delay apart) rather than going at the fastest constant rate.
  std::string delayWarning;
  const AVRational shown =
      timed && options.rateVariable
          ? rate
          : containerRate(m.format->oformat, rate, options.rateRequested, m.where, delayWarning);
  const bool rateChanged = av_cmp_q(shown, rate) != 0;
  rate = shown;
  m.alpha = hasAlpha(pixFmt);
  m.direct = pixFmt == AV_PIX_FMT_BGR0;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixFmt);
  const bool yuv =
      desc != nullptr && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
  m.keepTimestamps = timed && !rateChanged;
  m.leastTicks = showsFrameDelays(m.format->oformat) ? 2 : 1;
  m.inputTimeBase = AVRational{options.timeBase.num, options.timeBase.den};
  bool oneThread = false;  // an encoder that fails with worker threads says why on one
  for (;;) {
    avcodec_free_context(&m.encoder);
    m.encoder = avcodec_alloc_context3(codec);
    if (m.encoder == nullptr) throw ToolError("out of memory opening output " + m.where);
    m.encoder->width = width;
    m.encoder->height = height;
    m.encoder->pix_fmt = pixFmt;
    m.encoder->time_base =
        m.keepTimestamps ? timestampTimeBase(codec, m.inputTimeBase) : av_inv_q(rate);
    m.encoder->framerate = rate;
    m.encoder->sample_aspect_ratio =
        options.pixelAspect.valid() ? AVRational{options.pixelAspect.num, options.pixelAspect.den}
                                    : AVRational{1, 1};
    if (yuv) {
      // The conversion below uses the ITU-R BT.601 matrix, in full range for the
      // JPEG-style yuvj formats and limited range otherwise.
      m.encoder->colorspace = AVCOL_SPC_SMPTE170M;
      m.encoder->color_range =
          std::strncmp(desc->name, "yuvj", 4) == 0 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    }
    configureEncoder(m.encoder, codec, options.quality, oneThread ? 1 : options.threads, m.where);
    if (oneThread) m.encoder->thread_count = 1;
    if (m.format->oformat->flags & AVFMT_GLOBALHEADER)
      m.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // No dates, random identifiers or version strings: the same frames give the same file.
    m.encoder->flags |= AV_CODEC_FLAG_BITEXACT;
    clearAvMessage();
    r = avcodec_open2(m.encoder, codec, nullptr);
    if (r >= 0) break;
    if (m.keepTimestamps) {
      // An encoder that limits its time base gets the constant rate.
      m.keepTimestamps = false;
      continue;
    }
    if (!oneThread && m.encoder->thread_count != 1) {
      oneThread = true;
      continue;
    }
    throw ToolError("cannot open encoder " + std::string(codec->name) + " for output " + m.where +
                    " (" + std::to_string(width) + "x" + std::to_string(height) + " " +
                    av_get_pix_fmt_name(pixFmt) + ", " + rateName(rate) +
                    " frames/s): " + m.reason(r));
  }
  m.frameStep = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), m.encoder->time_base));
  // FFV1 codes a frame after the first of its group from the states the frames
  // before it left: a piece that starts inside a group is given the group's
  // frames before its first too, and codes them without writing them.
  if (codec->id == AV_CODEC_ID_FFV1 && m.encoder->gop_size > 1)
    m.leadIn = m.leadInLeft = options.framesBefore % m.encoder->gop_size;
  // Where the container keeps no times (AVI, Y4M, ...) a piece's first frame
  // written is at 0: an offset there would be filled with empty frames.
  m.framesBefore =
      (storesTimestamps(m.format->oformat) && !sequence ? options.framesBefore : 0) - m.leadIn;
  // An image sequence's files take the whole run's numbers.
  if (sequence && options.framesBefore > 0)
    av_opt_set_int(m.format->priv_data, "start_number", 1 + options.framesBefore, 0);
  m.stream = avformat_new_stream(m.format, nullptr);
  if (m.stream == nullptr) throw ToolError("out of memory opening output " + m.where);
  r = avcodec_parameters_from_context(m.stream->codecpar, m.encoder);
  if (r < 0) throw ToolError("cannot set up output " + m.where + ": " + avErrorText(r));
  m.stream->time_base = m.encoder->time_base;
  m.stream->sample_aspect_ratio = m.encoder->sample_aspect_ratio;
  m.stream->avg_frame_rate = rate;
  m.stream->r_frame_rate = rate;

  m.staging->format = m.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
  m.staging->width = width;
  m.staging->height = height;
  m.picture->format = pixFmt;
  m.picture->width = width;
  m.picture->height = height;
  if (((m.direct || m.alpha) && (r = av_frame_get_buffer(m.staging, 0)) < 0) ||
      (!m.direct && (r = av_frame_get_buffer(m.picture, 0)) < 0))
    throw ToolError("cannot allocate frames for output " + m.where + ": " + avErrorText(r));
  if (!m.direct) {
    m.scaler =
        std::make_unique<BandedScaler>(options.threads > 0 ? options.threads : processorCount());
    if (!m.scaler->prepare(width, height, m.staging->format, width, height, pixFmt,
                           SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT))
      throw ToolError("cannot convert 32-bit RGB to " + std::string(av_get_pix_fmt_name(pixFmt)) +
                      " for output " + m.where);
  }

  if (!(m.format->oformat->flags & AVFMT_NOFILE)) {
    r = avio_open(&m.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw ToolError("cannot create output " + m.where + ": " + avErrorText(r));
  }
  try {
    clearAvMessage();
    r = avformat_write_header(m.format, nullptr);
    // Raw pictures are listed by containers (ASF) that then find no tag for them.
    if (r < 0 && (!containerTakesCodec || codec->id == AV_CODEC_ID_RAWVIDEO))
      throw ToolError("the " + std::string(m.format->oformat->name) + " container of output " +
                      m.where + " cannot hold " + codecText(codec) + ": " + m.reason(r));
    if (r < 0)
      throw ToolError("cannot write output " + m.where + " (" + m.format->oformat->name +
                      " container, " + codec->name + ", " + rateName(rate) +
                      " frames/s): " + m.reason(r));
    // The container's clock must tell one frame from the next.
    if (!m.keepTimestamps && av_cmp_q(m.stream->time_base, av_inv_q(rate)) > 0)
      throw ToolError(
          "the " + std::string(m.format->oformat->name) + " container of output " + m.where +
          " counts time in steps of " + rateName(m.stream->time_base) + " s: it cannot hold " +
          rateName(rate) + " frames/s (give --fps " +
          std::to_string(m.stream->time_base.den / std::max(1, m.stream->time_base.num)) +
          " or less)");
  } catch (const ToolError&) {
    // Nothing of this output is worth keeping.
    if (!(m.format->oformat->flags & AVFMT_NOFILE)) {
      avio_closep(&m.format->pb);
      std::remove(path.c_str());
    }
    throw;
  }
  m.headerWritten = true;
  m.description.container = m.format->oformat->name;
  m.description.codec = codec->name;
  m.description.pixelFormat = av_get_pix_fmt_name(pixFmt);
  if (!averageNote.empty()) toolWarning(averageNote);
  if (!rateWarning.empty()) toolWarning(rateWarning);
  if (!delayWarning.empty()) toolWarning(delayWarning);
  warnAboutOddSize(codec, pixFmt, width, height, m.where);
  if (!options.codec.empty() && keepsFramesExactly(codec) && !keepsRgbExactly(pixFmt))
    toolWarning("encoder " + std::string(codec->name) + " keeps its " +
                av_get_pix_fmt_name(pixFmt) + " pictures exactly, but not the RGB frames they " +
                "are converted from: output " + m.where + " is not lossless");
}

VideoFrameSink::~VideoFrameSink() {
  if (impl_->headerWritten && !impl_->finished) {
    try {
      impl_->finish();
    } catch (const ToolError&) {
      // Already failing; the caller reports the first error.
    }
  }
}

const VideoSinkDescription& VideoFrameSink::description() const { return impl_->description; }

void VideoFrameSink::write(const Frame& frame) {
  Impl& m = *impl_;
  if (m.finished) throw ToolError("output " + m.where + " is already closed");
  int r;
  // A conversion from bgr0 reads no padding bits: it takes the frame as it is.
  // Encoders of 32-bit RGB, and conversions that read alpha, get a copy with
  // bits 24-31 set to zero or opaque.
  const bool copy = m.direct || m.alpha;
  std::optional<ExternalFrame> pixels;
  AVFrame* out = m.staging;
  if (copy) {
    r = av_frame_make_writable(m.staging);
    if (r < 0)
      throw ToolError("cannot allocate frames for output " + m.where + ": " + avErrorText(r));
    const uint32_t top = m.alpha ? 0xFF000000u : 0u;
    for (int y = 0; y < frame.height; ++y) {
      auto* row =
          reinterpret_cast<uint32_t*>(m.staging->data[0] + ptrdiff_t(y) * m.staging->linesize[0]);
      const Pixel32* in = frame.pixels.data() + size_t(y) * size_t(frame.width);
      for (int x = 0; x < frame.width; ++x) row[x] = (in[x] & 0x00FFFFFFu) | top;
    }
  } else {
    pixels.emplace(reinterpret_cast<uint8_t*>(const_cast<Pixel32*>(frame.pixels.data())),
                   frame.width * int(sizeof(Pixel32)), frame.width, frame.height, AV_PIX_FMT_BGR0);
    if (pixels->frame == nullptr) throw ToolError("out of memory writing output " + m.where);
    out = pixels->frame;
  }
  if (!m.direct) {
    r = av_frame_make_writable(m.picture);
    if (r < 0)
      throw ToolError("cannot allocate frames for output " + m.where + ": " + avErrorText(r));
    r = m.scaler->convert(m.picture, out);
    if (r < 0)
      throw ToolError("cannot convert the frames of output " + m.where + ": " + avErrorText(r));
    out = m.picture;
  }
  const int64_t pts = m.nextPts(frame);
  if (m.lastPts != kNoTimestamp) {
    m.durations[m.lastPts] = pts - m.lastPts;
    m.frameStep = pts - m.lastPts;  // also the last frame's duration
  }
  m.lastPts = pts;
  m.lastStreamPts = av_rescale_q(pts, m.encoder->time_base, m.stream->time_base);
  out->pts = pts;
  r = avcodec_send_frame(m.encoder, out);
  if (r < 0) throw ToolError("cannot encode output " + m.where + ": " + avErrorText(r));
  m.drain();
}

void VideoFrameSink::setTimeOrigin(int64_t pts) {
  if (impl_->keepTimestamps && pts != kNoTimestamp) impl_->firstPts = pts;
}

int64_t VideoFrameSink::leadIn() const { return impl_->leadIn; }

void VideoFrameSink::close() {
  if (impl_->headerWritten) impl_->finish();
}

std::unique_ptr<FrameSink> openFrameSink(const std::string& path, int32_t width, int32_t height,
                                         const VideoSinkOptions& options) {
  const OutputKind kind = classifyOutput(path);
  if (kind == OutputKind::Unknown && !options.rawForUnknownName)
    throw ToolError(unknownOutputMessage(path));
  if (kind == OutputKind::Raw || kind == OutputKind::Unknown) {
    if (!options.codec.empty())
      throw ToolError("--codec " + options.codec + " does not apply to raw frames " +
                      displayPath(path, true) + " (give a .mkv, .mp4, .avi, .mov or .y4m name)");
    if (options.quality.crf || options.quality.bitrate > 0)
      throw ToolError(std::string(options.quality.crf ? "--crf" : "--bitrate") +
                      " does not apply to raw frames " + displayPath(path, true));
    return std::make_unique<RawFrameSink>(path);
  }
  return std::make_unique<VideoFrameSink>(path, width, height, options);
}
