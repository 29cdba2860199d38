// The settings every encoder of the tool gets before it is opened: quality,
// threads, and its own messages kept off the terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct EncoderQuality {
  std::optional<double> crf;  // constant quality where the encoder has a crf setting
  int64_t bitrate = 0;        // bits/s; 0: the quality default
};

// The constant quality lossy encoders get by default: high enough that one-pixel
// vector dots survive (libx264, libx265, VP9, AV1 take it as their crf).
constexpr double kDefaultCrf = 18;
// The fixed quantiser of the MPEG-family encoders (MPEG-1/2/4 part 2, H.263,
// MJPEG, ...) when no bit rate is given.
constexpr int kDefaultQscale = 2;
// Theora's quality (0-10, best 10) when no bit rate is given: as close to the
// lossless frames as the MPEG-family encoders at their quantiser of 2.
constexpr int kTheoraQuality = 10;
// VP9's speed (libvpx's cpu-used) in its real-time mode.
constexpr int kVp9Speed = 5;

// True for encoders that only code losslessly (FFV1, PNG, rawvideo, ...).
bool keepsFramesExactly(const AVCodec* codec);

// Sets up `encoder` for `codec`: quality, at most `threads` threads (0: the
// tool's defaults) and the same bytes on every machine and at every thread
// count for FFV1, libx264 (which keeps its own 8 threads for that) and the
// MPEG-family encoders (one thread). Throws ToolError for --crf or --bitrate on an encoder that
// does not take it.
void configureEncoder(AVCodecContext* encoder, const AVCodec* codec, const EncoderQuality& quality,
                      int threads, const std::string& where);
