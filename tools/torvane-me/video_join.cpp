/*
 * Joins video pieces into one file by copying packets without decoding them. Every piece is opened
 * and compared with the first before the output is created, so a mismatch is found before anything
 * is written. Packets are then read piece by piece, rescaled to the output's time base and checked
 * for rising decode times. Problems with the pieces or the container come back as a message,
 * failures of the output throw ToolError, and an empty string means success.
 */
#include "video_join.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
}

#include <cstring>
#include <memory>

#include "av_util.h"
#include "frame_io.h"

namespace {

struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (f == nullptr) return;
    // Freeing the context does not close its file, so that comes first. After an explicit close pb
    // is null and this does nothing.
    if (!(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The time base belongs to the stream, not to these parameters, so the caller compares it
// separately. Empty extradata skips memcmp, as its pointers may be null.
bool sameStream(const AVCodecParameters* a, const AVCodecParameters* b) {
  return a->codec_id == b->codec_id && a->width == b->width && a->height == b->height &&
         a->format == b->format && a->extradata_size == b->extradata_size &&
         (a->extradata_size == 0 ||
          std::memcmp(a->extradata, b->extradata, size_t(a->extradata_size)) == 0);
}

// A Matroska file holds FFV1's header in a Windows bitmap header, padded to
// an even size, and hands the pad byte back with it. The header ends with its
// own CRC, so an odd-sized header whose CRC holds before a trailing zero had
// that zero added.
void dropHeaderPadding(AVCodecParameters* par) {
  if (par->codec_id != AV_CODEC_ID_FFV1 || par->extradata_size < 6 ||
      par->extradata_size % 2 != 0 || par->extradata[par->extradata_size - 1] != 0)
    return;
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE);
  // A CRC run over data followed by its own CRC gives zero. A 42-byte header is checked over its
  // first 41 bytes, and a zero result cuts the size to 41; the buffer itself stays as it is.
  if (av_crc(table, 0, par->extradata, size_t(par->extradata_size - 1)) == 0) --par->extradata_size;
}

}  // namespace

// Needs at least one piece, in playing order. The name picks the container and appears in
// messages, while the bytes go to writePath.
std::string joinVideo(const std::vector<std::string>& pieces, const std::string& name,
                      const std::string& writePath) {
  const std::string where = displayPath(name, true);
  std::vector<Input> inputs;
  std::vector<int> streams;
  for (const std::string& piece : pieces) {
    AVFormatContext* f = nullptr;
    clearAvMessage();
    int r = avformat_open_input(&f, piece.c_str(), nullptr, nullptr);
    if (r < 0)
      return "piece video " + displayPath(piece, false) + " does not open: " + avErrorText(r);
    // Ownership passes here, so every later return or throw closes the piece. It also makes
    // inputs[0] exist when the first piece is compared, with itself.
    inputs.emplace_back(f);
    r = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (r < 0 || f->nb_streams != 1)
      return "piece video " + displayPath(piece, false) + " holds no single video stream";
    streams.push_back(r);
    const AVStream* first = inputs[0]->streams[streams[0]];
    const AVStream* st = f->streams[r];
    if (std::strcmp(f->iformat->name, inputs[0]->iformat->name) != 0 ||
        !sameStream(st->codecpar, first->codecpar) ||
        av_cmp_q(st->time_base, first->time_base) != 0)
      return "piece video " + displayPath(piece, false) + " cannot follow " +
             displayPath(pieces[0], false) +
             " by stream copy: its container, codec or stream header differs";
  }

  AVFormatContext* made = nullptr;
  int r = avformat_alloc_output_context2(&made, nullptr, nullptr, name.c_str());
  if (r < 0 || made == nullptr)
    throw ToolError("cannot write output " + where + ": unknown format");
  Output out(made);
  // Containers that keep each frame's time, which the pieces' frames carry.
  static const char* const kJoined[] = {"matroska", "webm", "mp4", "mov", "nut"};
  // A name ending in .avi, for instance, picks a muxer that is not listed and returns before any
  // file is created.
  bool joined = false;
  for (const char* format : kJoined) joined |= std::strcmp(out->oformat->name, format) == 0;
  if (!joined)
    return "join copies video into Matroska (.mkv, .webm), MP4, MOV or NUT files, which keep "
           "each frame's time: not into " +
           where + " (" + out->oformat->name + ")";
  // As the pieces were written: no dates, identifiers or version strings.
  out->flags |= AVFMT_FLAG_BITEXACT;
  const AVStream* in = inputs[0]->streams[streams[0]];
  AVStream* st = avformat_new_stream(out.get(), nullptr);
  if (st == nullptr || avcodec_parameters_copy(st->codecpar, in->codecpar) < 0)
    throw ToolError("out of memory writing output " + where);
  // The tag belongs to the input's container; zero lets the output's muxer choose its own.
  st->codecpar->codec_tag = 0;
  dropHeaderPadding(st->codecpar);
  st->time_base = in->time_base;
  st->avg_frame_rate = in->avg_frame_rate;
  st->r_frame_rate = in->r_frame_rate;
  st->sample_aspect_ratio = in->sample_aspect_ratio;
  if (!(out->oformat->flags & AVFMT_NOFILE) &&
      (r = avio_open(&out->pb, writePath.c_str(), AVIO_FLAG_WRITE)) < 0)
    throw ToolError("cannot create output " + where + ": " + avErrorText(r));
  if ((r = avformat_write_header(out.get(), nullptr)) < 0)
    throw ToolError("cannot write output " + where + ": " + avErrorText(r));
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!packet) throw ToolError("out of memory writing output " + where);
  // Kept across pieces and in output units. If the last packet had 960, a next piece starting at
  // 960 is refused and one at 1000 accepted. Packets without a decode time skip the check.
  int64_t lastDts = AV_NOPTS_VALUE;
  for (size_t k = 0; k < inputs.size(); ++k) {
    AVFormatContext* f = inputs[k].get();
    const AVStream* s = f->streams[streams[k]];
    while ((r = av_read_frame(f, packet.get())) >= 0) {
      if (packet->stream_index != streams[k]) {
        av_packet_unref(packet.get());
        continue;
      }
      // Writing the header may change the stream's time base, so it is read from st here. A time
      // of 40 in 1/1000 becomes 512 in 1/12800.
      av_packet_rescale_ts(packet.get(), s->time_base, st->time_base);
      // The pieces carry the whole run's times: each follows the one before.
      if (packet->dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE && packet->dts <= lastDts)
        return "piece video " + displayPath(pieces[k], false) +
               " does not follow the piece before it in time (its frames start at or before "
               "that one's last)";
      if (packet->dts != AV_NOPTS_VALUE) lastDts = packet->dts;
      packet->stream_index = st->index;
      // The byte position was the one in the input file and means nothing in the output.
      packet->pos = -1;
      // This call takes over the packet's data and leaves the packet blank, so the loop needs no
      // unref after it.
      if ((r = av_interleaved_write_frame(out.get(), packet.get())) < 0)
        throw ToolError("cannot write output " + where + ": " + avErrorText(r));
    }
    // The loop stops on any negative result, and only end of file is a normal one.
    if (r != AVERROR_EOF)
      return "piece video " + displayPath(pieces[k], false) +
             " cannot be read to its end: " + avErrorText(r);
  }
  if ((r = av_write_trailer(out.get())) < 0)
    throw ToolError("cannot write output " + where + ": " + avErrorText(r));
  // Closed here rather than left to the deleter, which drops the result: an error in flushing the
  // last bytes must be reported.
  if (!(out->oformat->flags & AVFMT_NOFILE) && (r = avio_closep(&out->pb)) < 0)
    throw ToolError("cannot write output " + where + ": " + avErrorText(r));
  return "";
}
