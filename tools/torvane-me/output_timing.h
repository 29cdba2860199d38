// How the frames of a video output are timed: which containers keep every
// frame's own timestamp, and the frame rate and time base each encoder takes.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// True for containers that store every frame's time (Matroska, WebM, MP4, MOV,
// MPEG-TS, NUT, FLV, ASF); the others (AVI, Y4M, MXF, MPEG-PS, Ogg, image
// sequences) are written at a constant rate.
bool storesTimestamps(const AVOutputFormat* container);

// "25" or "30000/1001".
std::string rateName(AVRational rate);

// True when frames play noticeably (more than 0.1%) faster or slower at `to`
// than at `from`.
bool changesSpeed(AVRational from, AVRational to);

// How much faster or slower frames play at `to` than at `from`: "6.6% slower".
std::string speedChange(AVRational from, AVRational to);

// The constant rates `codec` can be written at in `container` (null: any
// container): the encoder's list, narrowed to the broadcast rates MXF is
// defined for; empty where any rate goes.
std::vector<AVRational> writableRates(const AVCodec* codec, const AVOutputFormat* container);

// Who limits the rates for messages: "encoder mpeg1video", or "the mxf
// container (encoder mpeg2video)".
std::string rateTaker(const AVCodec* codec, const AVOutputFormat* container);

// The constant rate `codec` is opened with in `container` for `rate`, as
// FFmpeg chooses it: where only some rates can be written (writableRates) the
// nearest of them, MPEG-4 part 2 the closest rate with 16-bit terms. A rate the
// user asked for that cannot be written is an error naming the ones that can;
// the input's own rate is replaced, with `warning` set when that changes the
// speed noticeably.
AVRational encoderRate(const AVCodec* codec, const AVOutputFormat* container, AVRational rate,
                       bool requested, const std::string& where, std::string& warning);

// The time base for keeping the input's timestamps with `codec`: the input's
// own, or the closest one the encoder's limits allow.
AVRational timestampTimeBase(const AVCodec* codec, AVRational input);

// True for containers that store each frame's delay in centiseconds (GIF),
// which players show as 10 when it is under 2: frames go at least 2 apart.
bool showsFrameDelays(const AVOutputFormat* container);

// The rate `container` can show for `rate`: above 50 frames/s (and up to its
// clock's 100) GIF's 2-centisecond delays, 50 frames/s. A requested rate it
// cannot show is an error; the input's own rate is replaced, with `warning`
// saying how much longer the output plays.
AVRational containerRate(const AVOutputFormat* container, AVRational rate, bool requested,
                         const std::string& where, std::string& warning);
