#include "input_timing.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool storesFrameTimes(const AVInputFormat* format) {
  static const char* const kTimed[] = {
      "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", "nut", "flv", "asf", "ogg"};
  for (const char* name : kTimed)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

}  // namespace

InputTiming measureInputTiming(const std::string& path, const AVFormatContext* opened, int index) {
  InputTiming timing;
  if (path == "-" || opened->pb == nullptr || !(opened->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      !storesFrameTimes(opened->iformat))
    return timing;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), opened->iformat, nullptr) < 0) return timing;
  if (int(format->nb_streams) <= index) avformat_find_stream_info(format, nullptr);
  AVPacket* packet = av_packet_alloc();
  std::vector<int64_t> times;
  int64_t lastDuration = 0;
  if (packet != nullptr && index < int(format->nb_streams)) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
      if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    while (av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == index) {
        const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (t != AV_NOPTS_VALUE) {
          times.push_back(t);
          lastDuration = packet->duration;
        }
      }
      av_packet_unref(packet);
    }
  }
  const AVRational base =
      index < int(format->nb_streams) ? format->streams[index]->time_base : AVRational{0, 1};
  av_packet_free(&packet);
  avformat_close_input(&format);
  if (times.size() < 2 || base.num <= 0 || base.den <= 0) return timing;

  std::sort(times.begin(), times.end());
  std::vector<int64_t> steps;
  for (size_t k = 1; k < times.size(); ++k) steps.push_back(times[k] - times[k - 1]);
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  const auto [least, most] = std::minmax_element(steps.begin(), steps.end());
  // Timestamps rounded to the container's clock (NTSC's 33 and 34 ms in
  // Matroska) are one rate; steps further apart than a tenth of a frame and
  // two ticks are not.
  timing.variable = *most - *least > std::max<int64_t>(2, median / 10);
  // The last frame lasts its packet's duration, or the usual step.
  const int64_t span = times.back() - times.front() + (lastDuration > 0 ? lastDuration : median);
  if (span <= 0) return timing;
  timing.measured = true;
  timing.frames = int64_t(times.size());
  timing.seconds = double(span) * av_q2d(base);
  AVRational average{0, 1};
  av_reduce(&average.num, &average.den, timing.frames * base.den, span * int64_t(base.num),
            INT32_MAX);
  timing.average = FrameRate{average.num, average.den};
  return timing;
}
