/*
 * Fits the frame timing of a video to what an encoder and a container can represent. Choosing a
 * constant rate starts from the list of writable rates: a rate on it passes, a requested one off
 * it throws ToolError, and any other is replaced by the nearest. Containers of centisecond delays
 * have a cap of their own, with the same split between requested and inherited rates. Warnings go
 * out through a string the caller passes in, which stays untouched when there is nothing to say.
 */
#include "output_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "frame_io.h"

namespace {

// The fastest rate a container of frame delays in centiseconds shows as it
// is written: a delay of 2 (players take one under 2 as 10).
constexpr int kFastestDelayedRate = 50;

// MPEG-4 part 2 codes the time base in 16 bits.
constexpr int kMpeg4TimeBaseLimit = 65535;

// Each rate once: MPEG-1 lists 15 frames/s twice (as an extension of two kinds).
std::string listedRates(const AVRational* rates) {
  std::string text;
  // The list ends at the first entry with a zero numerator; an array without one would be read
  // past its end.
  for (const AVRational* r = rates; r->num != 0; ++r) {
    bool seen = false;
    // Earlier entries are compared by value, not by terms: 30/2 would count as a repeat of 15/1.
    for (const AVRational* e = rates; e != r; ++e) seen |= av_cmp_q(*e, *r) == 0;
    if (seen) continue;
    if (!text.empty()) text += ", ";
    text += rateName(*r);
  }
  return text;
}

}  // namespace

bool storesTimestamps(const AVOutputFormat* container) {
  // Tested first, so this flag wins over a claim of a variable rate.
  if (container->flags & AVFMT_NOTIMESTAMPS) return false;
  if (container->flags & AVFMT_VARIABLE_FPS) return true;
  // Containers that keep each sample's time without claiming a variable rate.
  static const char* const kTimed[] = {"mp4",  "mov", "3gp", "3g2", "ipod",
                                       "ismv", "psp", "f4v", "asf"};
  for (const char* name : kTimed)
    if (std::strcmp(container->name, name) == 0) return true;
  return false;
}

std::string speedChange(AVRational from, AVRational to) {
  // The ratio of the rates less one: 24 to 25 gives 0.0417, printed as "4.2% faster". `from` must
  // not be zero.
  const double change = av_q2d(to) / av_q2d(from) - 1;
  char percent[32];
  std::snprintf(percent, sizeof(percent), "%.1f%% %s", std::fabs(change) * 100,
                change > 0 ? "faster" : "slower");
  return percent;
}

bool changesSpeed(AVRational from, AVRational to) {
  // 30 to 30000/1001 differs by 0.0999%, just under the limit, so that swap raises no warning.
  return std::fabs(av_q2d(to) / av_q2d(from) - 1) > 1e-3;
}

std::string rateName(AVRational rate) {
  return rate.den == 1 ? std::to_string(rate.num)
                       : std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

std::vector<AVRational> writableRates(const AVCodec* codec, const AVOutputFormat* container) {
  // The rates MXF's content packages are defined for; its muxer refuses any other.
  static const AVRational kMxfRates[] = {
      {24, 1}, {24000, 1001}, {25, 1},  {30, 1},  {30000, 1001},
      {48, 1}, {48000, 1001}, {50, 1},  {60, 1},  {60000, 1001},
      {72, 1}, {72000, 1001}, {75, 1},  {90, 1},  {90000, 1001},
      {96, 1}, {96000, 1001}, {100, 1}, {120, 1}, {120000, 1001}};
  const bool mxf = container != nullptr && std::strcmp(container->name, "mxf") == 0;
  std::vector<AVRational> rates;
  // With both limits present only rates on both lists are kept, in the encoder's order; a codec
  // without a list gets MXF's whole table.
  if (codec->supported_framerates != nullptr) {
    for (const AVRational* r = codec->supported_framerates; r->num != 0; ++r)
      if (!mxf || std::any_of(std::begin(kMxfRates), std::end(kMxfRates),
                              [&](AVRational m) { return av_cmp_q(m, *r) == 0; }))
        rates.push_back(*r);
  } else if (mxf) {
    rates.assign(std::begin(kMxfRates), std::end(kMxfRates));
  }
  return rates;
}

AVRational encoderRate(const AVCodec* codec, const AVOutputFormat* container, AVRational rate,
                       bool requested, const std::string& where, std::string& warning) {
  std::vector<AVRational> rates = writableRates(codec, container);
  if (!rates.empty()) {
    for (const AVRational& r : rates)
      if (av_cmp_q(r, rate) == 0) return rate;
    const std::string taker = rateTaker(codec, container);
    // The zero entry ends the list for av_find_nearest_q_idx and listedRates, which get a bare
    // pointer and no length.
    rates.push_back(AVRational{0, 0});
    const AVRational nearest = rates[size_t(av_find_nearest_q_idx(rate, rates.data()))];
    if (requested)
      throw ToolError(taker + " cannot write " + rateName(rate) + " frames/s (output " + where +
                      "); it takes " + listedRates(rates.data()));
    if (changesSpeed(rate, nearest))
      warning = taker + " takes no " + rateName(rate) + " frames/s: " + where + " is written at " +
                rateName(nearest) + " (it plays " + speedChange(rate, nearest) +
                "); --fps picks another of its rates: " + listedRates(rates.data());
    return nearest;
  }
  // 90000/3003 becomes 30000/1001 exactly; a rate whose lowest terms still pass the limit becomes
  // the closest fraction that fits.
  if (codec->id == AV_CODEC_ID_MPEG4)
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, kMpeg4TimeBaseLimit);
  return rate;
}

std::string rateTaker(const AVCodec* codec, const AVOutputFormat* container) {
  std::string taker = "encoder " + std::string(codec->name);
  if (container != nullptr && std::strcmp(container->name, "mxf") == 0)
    taker = "the mxf container (" + taker + ")";
  return taker;
}

bool showsFrameDelays(const AVOutputFormat* container) {
  return std::strcmp(container->name, "gif") == 0;
}

AVRational containerRate(const AVOutputFormat* container, AVRational rate, bool requested,
                         const std::string& where, std::string& warning) {
  const AVRational fastest{kFastestDelayedRate, 1}, clock{100, 1};
  // Only rates above 50 and up to 100 go on from here. An input rate of 60 becomes 50, reported as
  // playing 1.2 times as long, while 50 and 120 return as they came.
  if (!showsFrameDelays(container) || av_cmp_q(rate, fastest) <= 0 || av_cmp_q(rate, clock) > 0)
    return rate;
  const std::string why = "the " + std::string(container->name) + " container of output " + where +
                          " counts each frame's delay in centiseconds, and players show a delay "
                          "under 2 as 10";
  if (requested)
    throw ToolError(why + ": it cannot show " + rateName(rate) + " frames/s (give --fps " +
                    std::to_string(kFastestDelayedRate) + " or less)");
  char longer[32];
  std::snprintf(longer, sizeof(longer), "%.3g", av_q2d(rate) / av_q2d(fastest));
  warning = why + ": it is written at " + rateName(fastest) + " frames/s instead of " +
            rateName(rate) + " (it plays " + longer + " times as long)";
  return fastest;
}

AVRational timestampTimeBase(const AVCodec* codec, AVRational input) {
  if (codec->id == AV_CODEC_ID_MPEG4 &&
      (input.num > kMpeg4TimeBaseLimit || input.den > kMpeg4TimeBaseLimit)) {
    av_reduce(&input.num, &input.den, input.num, input.den, kMpeg4TimeBaseLimit);
    // 1/90000 reduces to 1/65535, but for 1/1000000 the closest fraction within the limit is 0/1,
    // and a zero time base cannot express any time.
    if (input.num == 0) input = AVRational{1, kMpeg4TimeBaseLimit};  // finer than it can count
  }
  return input;
}
