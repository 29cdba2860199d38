#include "video_source.h"

#include <cstring>

#include "av_util.h"
#include "progress.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

struct VideoFrameSource::Impl {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* converted = nullptr;  // BGR0 at the first frame's size, aligned rows
  SwsContext* scaler = nullptr;
  VideoStreamInfo info;
  bool pending = false;   // `decoded` holds a frame not yet delivered
  bool draining = false;  // the demuxer is at its end; the decoder is being flushed
  bool ended = false;
  int64_t delivered = 0;  // frames handed out or skipped: the next frame's index
  std::string corruption; // the first failure part-way, for finish()
  bool sizeWarned = false;
  AvErrorWatch watch;    // errors the decoder logs
  bool strict = false;   // any logged decoder error counts as damage
  int errorsSeen = 0;

  ~Impl() {
    sws_freeContext(scaler);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  std::string where() const { return displayPath(path, false); }

  void fail(int64_t frameNumber, const std::string& what) {
    ended = true;
    if (corruption.empty())
      corruption = "input " + where() + " is corrupt at frame " + std::to_string(frameNumber) +
                   " (" + what + "); the output holds the " + std::to_string(frameNumber) +
                   " frames before it";
  }

  // Decodes the next frame into `decoded`; false at the end or at a failure.
  bool decodeNext() {
    if (ended) return false;
    for (;;) {
      int r = avcodec_receive_frame(decoder, decoded);
      if (r == 0) {
        const int errors = watch.errors.load();
        const bool logged = strict && errors != errorsSeen;
        errorsSeen = errors;
        if (decoded->flags & AV_FRAME_FLAG_CORRUPT || decoded->decode_error_flags != 0 || logged) {
          av_frame_unref(decoded);
          fail(delivered, "the decoder reported damaged data");
          return false;
        }
        return true;
      }
      if (r == AVERROR_EOF) {
        ended = true;
        return false;
      }
      if (r != AVERROR(EAGAIN)) {
        fail(delivered, avErrorText(r));
        return false;
      }
      if (draining) {  // a decoder that wants input after the flush: nothing more comes
        ended = true;
        return false;
      }
      r = av_read_frame(format, packet);
      if (r == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(decoder, nullptr);
        continue;
      }
      if (r < 0) {
        // Whatever the decoder still holds was read intact; deliver it first.
        draining = true;
        avcodec_send_packet(decoder, nullptr);
        if (avcodec_receive_frame(decoder, decoded) == 0) {
          deferredError = avErrorText(r);
          return true;
        }
        fail(delivered, avErrorText(r));
        return false;
      }
      if (packet->stream_index != stream->index) {
        av_packet_unref(packet);
        continue;
      }
      const bool damaged = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
      r = damaged ? AVERROR_INVALIDDATA : avcodec_send_packet(decoder, packet);
      av_packet_unref(packet);
      if (r < 0 && r != AVERROR(EAGAIN)) {
        fail(delivered, damaged ? "a damaged packet" : avErrorText(r));
        return false;
      }
    }
  }
  std::string deferredError;

  bool next() {
    if (pending) {
      pending = false;
      return true;
    }
    if (!deferredError.empty()) {
      // After a read failure the decoder is flushed; take what it still has.
      if (avcodec_receive_frame(decoder, decoded) == 0) return true;
      fail(delivered, deferredError);
      return false;
    }
    return decodeNext();
  }

  void convert(Frame& frame) {
    const int w = info.width, h = info.height;
    if ((decoded->width != w || decoded->height != h) && !sizeWarned) {
      sizeWarned = true;
      toolWarning("input " + where() + " changes its frame size at frame " +
                  std::to_string(delivered) + " from " + std::to_string(w) + "x" +
                  std::to_string(h) + " to " + std::to_string(decoded->width) + "x" +
                  std::to_string(decoded->height) + "; every frame is scaled to " +
                  std::to_string(w) + "x" + std::to_string(h));
    }
    const auto srcFormat = AVPixelFormat(decoded->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(srcFormat);
    const bool rgb = desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool sameSize = decoded->width == w && decoded->height == h;
    // Same-size RGB: point sampling, so each pixel maps to itself exactly.
    const int flags = (rgb && sameSize ? SWS_POINT : SWS_BICUBIC) | SWS_ACCURATE_RND |
                      SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
    scaler = sws_getCachedContext(scaler, decoded->width, decoded->height, srcFormat, w, h,
                                  AV_PIX_FMT_BGR0, flags, nullptr, nullptr, nullptr);
    if (scaler == nullptr)
      throw ToolError("cannot convert the " + std::string(desc ? desc->name : "unknown") +
                      " pictures of input " + where() + " to 32-bit RGB");
    if (!rgb) {
      // Follow the stream's own matrix and range where it states them.
      int* invTable;
      int srcRange;
      int* table;
      int dstRange, brightness, contrast, saturation;
      if (sws_getColorspaceDetails(scaler, &invTable, &srcRange, &table, &dstRange, &brightness,
                                   &contrast, &saturation) >= 0) {
        if (decoded->colorspace != AVCOL_SPC_UNSPECIFIED && decoded->colorspace != AVCOL_SPC_RGB &&
            decoded->colorspace < AVCOL_SPC_NB)
          invTable = const_cast<int*>(sws_getCoefficients(int(decoded->colorspace)));
        if (decoded->color_range == AVCOL_RANGE_JPEG) srcRange = 1;
        sws_setColorspaceDetails(scaler, invTable, srcRange, table, 1, brightness, contrast,
                                 saturation);
      }
    }
    sws_scale(scaler, decoded->data, decoded->linesize, 0, decoded->height, converted->data,
              converted->linesize);
    frame.width = w;
    frame.height = h;
    frame.pixels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(converted->data[0] +
                                                          ptrdiff_t(y) * converted->linesize[0]);
      Pixel32* out = frame.pixels.data() + size_t(y) * size_t(w);
      for (int x = 0; x < w; ++x) out[x] = row[x] & 0x00FFFFFFu;
    }
  }
};

VideoFrameSource::VideoFrameSource(const std::string& path, int streamIndex)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.path = path;
  const std::string where = m.where();
  // "-" is standard input, as for raw frames.
  int r = avformat_open_input(&m.format, path == "-" ? "pipe:0" : path.c_str(), nullptr, nullptr);
  if (r < 0) {
    if (r == AVERROR_INVALIDDATA)
      throw ToolError("input " + where + " is not a video the FFmpeg libraries can read");
    throw ToolError("cannot open input " + where + ": " + avErrorText(r));
  }
  r = avformat_find_stream_info(m.format, nullptr);
  if (r < 0) throw ToolError("cannot read the streams of input " + where + ": " + avErrorText(r));
  m.info.streamCount = int(m.format->nb_streams);
  m.info.container = m.format->iformat->name;
  if (streamIndex >= 0) {
    if (streamIndex >= int(m.format->nb_streams))
      throw ToolError("input " + where + " has no stream " + std::to_string(streamIndex) +
                      " (it has " + std::to_string(m.format->nb_streams) + ")");
    if (m.format->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
      throw ToolError("stream " + std::to_string(streamIndex) + " of input " + where +
                      " is not a video stream");
  } else {
    for (unsigned i = 0; i < m.format->nb_streams; ++i) {
      const AVStream* s = m.format->streams[i];
      if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        streamIndex = int(i);
        break;
      }
    }
    if (streamIndex < 0) throw ToolError("input " + where + " has no video stream");
  }
  m.stream = m.format->streams[streamIndex];
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (int(i) != streamIndex) m.format->streams[i]->discard = AVDISCARD_ALL;
  m.info.streamIndex = streamIndex;

  const AVCodec* codec = avcodec_find_decoder(m.stream->codecpar->codec_id);
  if (codec == nullptr)
    throw ToolError("input " + where + ": no decoder for its " +
                    avcodec_get_name(m.stream->codecpar->codec_id) + " video");
  m.decoder = avcodec_alloc_context3(codec);
  m.packet = av_packet_alloc();
  m.decoded = av_frame_alloc();
  m.converted = av_frame_alloc();
  if (m.decoder == nullptr || m.packet == nullptr || m.decoded == nullptr || m.converted == nullptr)
    throw ToolError("out of memory opening input " + where);
  avcodec_parameters_to_context(m.decoder, m.stream->codecpar);
  m.decoder->pkt_timebase = m.stream->time_base;
  m.decoder->thread_count = 0;
  // Check every checksum the format carries. A lossless stream has no excuse
  // for damage, so any error its decoder logs ends the input there instead of
  // being concealed; other decoders report what they cannot repair.
  m.decoder->err_recognition |= AV_EF_CRCCHECK;
  if (const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
      d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY)) {
    m.decoder->opaque = &m.watch;
    m.decoder->thread_type = FF_THREAD_SLICE;  // errors are then logged on this context
    m.strict = true;
  }
  r = avcodec_open2(m.decoder, codec, nullptr);
  if (r < 0)
    throw ToolError("cannot open the " + std::string(codec->name) + " decoder for input " +
                    where + ": " + avErrorText(r));
  m.info.codec = codec->name;
  m.info.codecLong = codec->long_name ? codec->long_name : codec->name;

  AVRational rate = m.stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = m.stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    m.info.rate = FrameRate{rate.num, rate.den};
    m.info.rateKnown = true;
  }
  if (m.stream->nb_frames > 0) {
    m.info.frames = m.stream->nb_frames;
  } else if (m.info.rateKnown) {
    double seconds = -1;
    if (m.stream->duration > 0 && m.stream->duration != AV_NOPTS_VALUE)
      seconds = double(m.stream->duration) * av_q2d(m.stream->time_base);
    else if (m.format->duration > 0)
      seconds = double(m.format->duration) / AV_TIME_BASE;
    if (seconds > 0) {
      m.info.frames = int64_t(seconds * m.info.rate.value() + 0.5);
      m.info.framesEstimated = true;
    }
  }

  // The first frame fixes the size of every frame delivered.
  if (!m.decodeNext()) {
    if (!m.corruption.empty()) throw ToolError(m.corruption);
    throw ToolError("input " + where + " holds no decodable video frame");
  }
  m.pending = true;
  m.info.width = m.decoded->width;
  m.info.height = m.decoded->height;
  const char* pixName = av_get_pix_fmt_name(AVPixelFormat(m.decoded->format));
  m.info.pixelFormat = pixName ? pixName : "unknown";
  if (m.info.width <= 0 || m.info.height <= 0)
    throw ToolError("input " + where + " has frames of no size");
  m.converted->format = AV_PIX_FMT_BGR0;
  m.converted->width = m.info.width;
  m.converted->height = m.info.height;
  r = av_frame_get_buffer(m.converted, 0);
  if (r < 0) throw ToolError("cannot allocate frames for input " + where + ": " + avErrorText(r));
}

VideoFrameSource::~VideoFrameSource() = default;

int32_t VideoFrameSource::width() const { return impl_->info.width; }
int32_t VideoFrameSource::height() const { return impl_->info.height; }
FrameRate VideoFrameSource::frameRate() const { return impl_->info.rate; }
int64_t VideoFrameSource::frameCount() const { return impl_->info.frames; }
TimeBase VideoFrameSource::pixelAspect() const {
  AVRational sar = av_guess_sample_aspect_ratio(impl_->format, impl_->stream, nullptr);
  if (sar.num <= 0 || sar.den <= 0) return TimeBase{};
  av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT32_MAX);
  return TimeBase{sar.num, sar.den};
}
TimeBase VideoFrameSource::timeBase() const {
  return TimeBase{impl_->stream->time_base.num, impl_->stream->time_base.den};
}
const VideoStreamInfo& VideoFrameSource::info() const { return impl_->info; }

bool VideoFrameSource::read(Frame& frame) {
  if (!impl_->next()) return false;
  impl_->convert(frame);
  const int64_t pts = impl_->decoded->best_effort_timestamp;
  frame.pts = pts == AV_NOPTS_VALUE ? kNoTimestamp : pts;
  av_frame_unref(impl_->decoded);
  frame.index = impl_->delivered++;
  return true;
}

bool VideoFrameSource::skip(Frame&) {
  if (!impl_->next()) return false;
  av_frame_unref(impl_->decoded);
  ++impl_->delivered;
  return true;
}

void VideoFrameSource::finish() {
  if (!impl_->corruption.empty()) throw ToolError(impl_->corruption);
}
