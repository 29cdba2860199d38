#include "encoder_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "av_util.h"
#include "frame_io.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

// libx264's bytes depend on its thread count: fixed, for the same file on
// every machine and at every --threads.
constexpr int kX264Threads = 8;

bool hasOption(AVCodecContext* encoder, const char* name) {
  return encoder->priv_data != nullptr &&
         av_opt_find(encoder->priv_data, name, nullptr, 0, 0) != nullptr;
}

// The crf scales of the encoders whose option does not state its own range.
double highestCrf(const AVCodec* codec, const AVOption* o) {
  static const struct {
    const char* name;
    double highest;
  } kScales[] = {{"libx264", 51},    {"libx265", 51},    {"libvpx", 63},
                 {"libvpx-vp9", 63}, {"libaom-av1", 63}, {"libsvtav1", 63}};
  for (const auto& k : kScales)
    if (std::strcmp(codec->name, k.name) == 0) return std::min(k.highest, o->max);
  return o->max;
}

void setCrf(AVCodecContext* encoder, const AVCodec* codec, double crf, const std::string& where) {
  const AVOption* o = av_opt_find(encoder->priv_data, "crf", nullptr, 0, 0);
  const double lowest = std::max(o->min, 0.0), highest = highestCrf(codec, o);
  if (crf < lowest || crf > highest) {
    char range[64];
    std::snprintf(range, sizeof(range), "%g to %g", lowest, highest);
    throw ToolError("encoder " + std::string(codec->name) + " takes --crf from " + range +
                    " (output " + where + ")");
  }
  av_opt_set_double(encoder->priv_data, "crf", crf, 0);
  encoder->bit_rate = 0;  // constant quality, no rate cap
}

void setQuality(AVCodecContext* encoder, const AVCodec* codec, const EncoderQuality& q,
                const std::string& where) {
  const std::string name = codec->name;
  if (keepsFramesExactly(codec)) {
    if (q.crf || q.bitrate > 0)
      throw ToolError(std::string(q.crf ? "--crf" : "--bitrate") + " does not apply to " + name +
                      ", which keeps every frame exactly (output " + where + ")");
    return;
  }
  const bool crf = hasOption(encoder, "crf");
  // The MPEG-family encoders of libavcodec share a quantiser setting.
  const bool qscale = hasOption(encoder, "mpv_flags");
  if (q.crf && !crf)
    throw ToolError("encoder " + name + " has no constant-quality (--crf) setting (output " +
                    where + "); give --bitrate, or neither for its default quality");
  if (q.bitrate > 0) {
    encoder->bit_rate = q.bitrate;
    if (qscale) encoder->rc_max_rate = 0;
  } else if (crf) {
    setCrf(encoder, codec, q.crf.value_or(kDefaultCrf), where);
  } else if (qscale) {
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * kDefaultQscale;
  } else if (name == "libtheora") {
    // Its constant quality, on its own 0-10 scale (its default is a fixed 200 kbit/s).
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * kTheoraQuality;
  }
}

// libvpx's VP9 at its default speed codes 1080p at a few frames a second:
// its real-time mode at speed 5 with row threads, as for a quick look, codes
// it about eight times as fast at the same crf, 2 dB lower in luma.
void setSpeed(AVCodecContext* encoder, const AVCodec* codec) {
  if (std::strcmp(codec->name, "libvpx-vp9") != 0) return;
  av_opt_set(encoder->priv_data, "deadline", "realtime", 0);
  av_opt_set_int(encoder->priv_data, "cpu-used", kVp9Speed, 0);
  av_opt_set_int(encoder->priv_data, "row-mt", 1, 0);
}

void setThreads(AVCodecContext* encoder, const AVCodec* codec, int threads) {
  const std::string name = codec->name;
  if (codec->id == AV_CODEC_ID_FFV1) {
    // Version 3 with a fixed slice layout and per-slice checksums: the same
    // bytes on every machine, and damage is detected when it is read back.
    // Tiny pictures stay with version 1, which these libraries get right there
    // (version 3 decodes a 1x1 or 2x2 picture as black).
    // The slices are coded independently, so the thread count changes the
    // speed only, never the bytes.
    if (encoder->width >= 64 && encoder->height >= 64) {
      encoder->level = 3;
      encoder->slices = encoder->width >= 256 && encoder->height >= 256 ? 16 : 4;
      encoder->thread_count = threads;
      av_opt_set_int(encoder->priv_data, "slicecrc", 1, 0);
    } else {
      encoder->thread_count = 1;
    }
  } else if (name == "libx264") {
    encoder->thread_count = kX264Threads;
  } else if (hasOption(encoder, "mpv_flags")) {
    // The MPEG-family encoders cut a picture into one slice per thread: one
    // thread, for the same bytes everywhere (they are fast on their own).
    encoder->thread_count = 1;
  } else if (name == "libx265") {
    // It takes its threads and message level in its own parameters and prints
    // its messages itself.
    std::string params = avLogShown() ? "" : "log-level=error";
    if (threads > 0)
      params += std::string(params.empty() ? "" : ":") + "pools=" + std::to_string(threads) +
                ":frame-threads=" + std::to_string(std::min(threads, 16));
    if (!params.empty()) av_opt_set(encoder->priv_data, "x265-params", params.c_str(), 0);
  } else {
    encoder->thread_count = threads;
    // SVT-AV1 prints its messages itself, at the level its environment names.
    if (name == "libsvtav1" && !avLogShown()) setenv("SVT_LOG", "1", 0);
  }
}

}  // namespace

bool keepsFramesExactly(const AVCodec* codec) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
  return codec->id == AV_CODEC_ID_RAWVIDEO || codec->id == AV_CODEC_ID_WRAPPED_AVFRAME ||
         (d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY));
}

void configureEncoder(AVCodecContext* encoder, const AVCodec* codec, const EncoderQuality& quality,
                      int threads, const std::string& where) {
  // MPEG-1 codes 5, 10, 12 and 15 frames/s (the rates it lists after the
  // first eight) only as an extension, which FFmpeg's decoders read.
  if (codec->id == AV_CODEC_ID_MPEG1VIDEO && codec->supported_framerates != nullptr) {
    bool standard = false;
    for (int i = 0; i < 8 && codec->supported_framerates[i].num != 0; ++i)
      standard |= av_cmp_q(codec->supported_framerates[i], encoder->framerate) == 0;
    if (!standard) encoder->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  }
  setQuality(encoder, codec, quality, where);
  setSpeed(encoder, codec);
  setThreads(encoder, codec, std::max(threads, 0));
}
