#include "input_timing.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char kMovDemuxer[] = "mov,mp4,m4a,3gp,3g2,mj2";

bool storesFrameTimes(const AVInputFormat* format) {
  static const char* const kTimed[] = {"matroska,webm", kMovDemuxer, "mpegts", "nut",
                                       "flv",           "asf",       "ogg"};
  for (const char* name : kTimed)
    if (std::strcmp(format->name, name) == 0) return true;
  return false;
}

// The times of every packet of stream `index`, read through a context of its
// own (the input's is left where it is), and the last one's duration.
void readPacketTimes(const std::string& path, const AVInputFormat* demuxer, int index,
                     std::vector<int64_t>& times, int64_t& lastDuration, AVRational& base) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), demuxer, nullptr) < 0) return;
  if (int(format->nb_streams) <= index) avformat_find_stream_info(format, nullptr);
  AVPacket* packet = av_packet_alloc();
  if (packet != nullptr && index < int(format->nb_streams)) {
    base = format->streams[index]->time_base;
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
  av_packet_free(&packet);
  avformat_close_input(&format);
}

InputTiming timingOf(std::vector<int64_t>& times, int64_t lastDuration, AVRational base) {
  InputTiming timing;
  if (times.size() < 2 || base.num <= 0 || base.den <= 0) return timing;
  std::sort(times.begin(), times.end());
  std::vector<int64_t> steps;
  for (size_t k = 1; k < times.size(); ++k) steps.push_back(times[k] - times[k - 1]);
  std::vector<int64_t> sorted = steps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int64_t median = sorted[sorted.size() / 2];
  // Timestamps rounded to the container's clock (NTSC's 33 and 34 ms in
  // Matroska) keep to one rate; a step off the usual one by more than a tenth
  // of it and two ticks does not. A few such steps are gaps in a constant
  // rate (frames lost to damage); more than one step in twenty is a variable rate.
  const int64_t tolerance = std::max<int64_t>(2, median / 10);
  const auto off = std::count_if(steps.begin(), steps.end(), [&](int64_t step) {
    return step > median + tolerance || step < median - tolerance;
  });
  timing.variable = off > std::max<int64_t>(2, int64_t(steps.size()) / 20);
  if (median > 0) {
    size_t gaps = 0;
    bool steady = true;
    for (const int64_t step : steps) {
      const double ratio = double(step) / double(median);
      if (ratio >= 1.75) ++gaps;
      else if (ratio <= 0.75 || ratio >= 1.25) steady = false;
    }
    timing.steadyWithGaps = steady && gaps * 16 <= steps.size();
    timing.usualStep = median;
  }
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

}  // namespace

InputTiming measureInputTiming(const std::string& path, const AVFormatContext* opened, int index) {
  if (path == "-" || opened->pb == nullptr || !(opened->pb->seekable & AVIO_SEEKABLE_NORMAL) ||
      !storesFrameTimes(opened->iformat) || index < 0 || index >= int(opened->nb_streams))
    return InputTiming{};
  std::vector<int64_t> times;
  int64_t lastDuration = 0;
  AVRational base{0, 1};
  AVStream* stream = opened->streams[index];
  const int entries = avformat_index_get_entries_count(stream);
  if (std::strcmp(opened->iformat->name, kMovDemuxer) == 0 && stream->nb_frames > 1 &&
      entries == stream->nb_frames) {
    // MP4 and MOV index every frame (by its decoding time, whose steps are the
    // frames' durations): no need to read the file.
    for (int i = 0; i < entries; ++i)
      times.push_back(avformat_index_get_entry(stream, i)->timestamp);
    base = stream->time_base;
  } else {
    readPacketTimes(path, opened->iformat, index, times, lastDuration, base);
  }
  return timingOf(times, lastDuration, base);
}
