/*
 * Makes deterministic clips, stores them as raw or encoded files, runs the tool on them through
 * the shell and loads frames back for comparison. A typical test goes from syntheticClip to
 * writeRaw or writeVideo, then runTool, then readRaw or readVideo, and ends in firstDifference.
 * The same arguments always give the same clip, so expected frames can be regenerated instead of
 * stored. Setup failures in TempDir and writeTwoStreams throw, while a failing tool run is
 * reported in ToolResult for the test to judge.
 */
#include "video_test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "video_sink.h"
#include "video_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Each step can be undone on 32 bits (a shift-xor or an odd multiplier), so different inputs never
// share an output before the caller masks it; 0 stays 0.
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Inside single quotes the shell expands nothing, so only the quote itself needs care: it closes
// the string, adds an escaped quote and reopens, turning it's into 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/torvane-video-XXXXXX";
  // mkdtemp fills in the X's in place, so it needs a writable buffer, and templ holds the real
  // name only afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  // The iterator enters a directory only when it advances, so the rights granted in the loop body
  // are in place before the descent.
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    if (e.is_directory(ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<Frame> syntheticClip(int32_t w, int32_t h, int n, uint32_t seed) {
  std::vector<Frame> frames;
  for (int f = 0; f < n; ++f) {
    Frame fr;
    fr.width = w;
    fr.height = h;
    fr.index = f;
    fr.pixels.resize(size_t(w) * size_t(h));
    // For 40x24 the square has side 10 and starts at (13, 6); by frame 2 it is at (11, 10). Parts
    // outside the frame are simply not drawn.
    const int sx = w / 3 - f, sy = h / 4 + 2 * f, side = std::max(1, w / 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Both hashes use coordinates relative to the moving layer, so content travels unchanged:
        // background pixel (10, 5) of frame 0 equals (12, 6) of frame 1 where the square covers
        // neither.
        uint32_t p;
        if (x >= sx && x < sx + side && y >= sy && y < sy + side)
          p = mix(uint32_t(x - sx) * 977u + uint32_t(y - sy) * 131u + seed * 7u + 0x1234u);
        else
          p = mix(uint32_t(x - 2 * f + 4096) * 65599u + uint32_t(y - f + 4096) * 2654435761u +
                  seed);
        fr.pixels[size_t(y) * size_t(w) + size_t(x)] = p & 0x00FFFFFFu;
      }
    frames.push_back(std::move(fr));
  }
  return frames;
}

void writeVideo(const std::string& path, const std::vector<Frame>& frames,
                const std::string& pixelFormat, const std::string& codec, TimeBase timeBase,
                TimeBase pixelAspect, FrameRate rate) {
  VideoSinkOptions o;
  o.rate = rate;
  o.timeBase = timeBase;
  o.pixelAspect = pixelAspect;
  o.pixelFormat = pixelFormat;
  o.codec = codec;
  // The first frame sets the size of the whole video, and at(0) throws on an empty list.
  VideoFrameSink sink(path, frames.at(0).width, frames.at(0).height, o);
  for (const Frame& f : frames) sink.write(f);
  sink.close();
}

void writeRaw(const std::string& path, const std::vector<Frame>& frames) {
  RawFrameSink sink(path);
  for (const Frame& f : frames) sink.write(f);
  sink.close();
}

void writeTwoStreams(const std::string& path, const std::vector<Frame>& first,
                     const std::vector<Frame>& second) {
  auto check = [](int r, const char* what) {
    if (r < 0) throw std::runtime_error(std::string("writeTwoStreams: ") + what);
  };
  AVFormatContext* fmt = nullptr;
  check(avformat_alloc_output_context2(&fmt, nullptr, "matroska", path.c_str()), "format");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
  const std::vector<Frame>* clips[2] = {&first, &second};
  AVCodecContext* enc[2] = {};
  AVStream* st[2] = {};
  for (int i = 0; i < 2; ++i) {
    enc[i] = avcodec_alloc_context3(codec);
    enc[i]->width = clips[i]->at(0).width;
    enc[i]->height = clips[i]->at(0).height;
    enc[i]->pix_fmt = AV_PIX_FMT_BGR0;
    enc[i]->time_base = AVRational{1, 25};
    check(avcodec_open2(enc[i], codec, nullptr), "encoder");
    st[i] = avformat_new_stream(fmt, nullptr);
    // Copied only after avcodec_open2, because opening the encoder can fill in extradata that the
    // file header has to carry.
    avcodec_parameters_from_context(st[i]->codecpar, enc[i]);
    st[i]->time_base = enc[i]->time_base;
  }
  check(avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE), "open");
  check(avformat_write_header(fmt, nullptr), "header");
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&](int i) {
    while (avcodec_receive_packet(enc[i], pkt) == 0) {
      // Writing the header may replace the stream's time base. With Matroska's milliseconds, pts 1
      // in units of 1/25 s becomes 40.
      av_packet_rescale_ts(pkt, enc[i]->time_base, st[i]->time_base);
      pkt->stream_index = i;
      check(av_interleaved_write_frame(fmt, pkt), "packet");
    }
  };
  const size_t n = std::max(first.size(), second.size());
  for (size_t k = 0; k < n; ++k)
    for (int i = 0; i < 2; ++i) {
      if (k >= clips[i]->size()) continue;
      const Frame& f = (*clips[i])[k];
      AVFrame* frame = av_frame_alloc();
      frame->format = AV_PIX_FMT_BGR0;
      frame->width = f.width;
      frame->height = f.height;
      check(av_frame_get_buffer(frame, 0), "frame");
      // Copied row by row because linesize may include padding beyond width * 4 bytes.
      for (int y = 0; y < f.height; ++y)
        std::memcpy(frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                    f.pixels.data() + size_t(y) * size_t(f.width), size_t(f.width) * 4);
      frame->pts = int64_t(k);
      check(avcodec_send_frame(enc[i], frame), "send");
      av_frame_free(&frame);
      drain(i);
    }
  for (int i = 0; i < 2; ++i) {
    // A null frame puts the encoder in flush mode, so drain also gets the packets it held back;
    // this must precede the trailer.
    avcodec_send_frame(enc[i], nullptr);
    drain(i);
  }
  check(av_write_trailer(fmt), "trailer");
  avio_closep(&fmt->pb);
  av_packet_free(&pkt);
  for (AVCodecContext*& e : enc) avcodec_free_context(&e);
  avformat_free_context(fmt);
}

std::vector<Frame> readVideo(const std::string& path) {
  VideoFrameSource source(path, -1);
  std::vector<Frame> frames;
  Frame f;
  while (source.read(f)) frames.push_back(f);
  source.finish();
  return frames;
}

std::vector<Frame> readRaw(const std::string& path, int32_t w, int32_t h) {
  RawFrameSource source(path, w, h);
  std::vector<Frame> frames;
  Frame f;
  while (source.read(f)) frames.push_back(f);
  source.finish();
  return frames;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& input) {
  // These paths are used by the shell after its cd and by this process without it, so cwd must be
  // absolute. The names are fixed, so runs in one directory must not overlap.
  const std::string errFile = cwd + "/.tool-stderr", outFile = cwd + "/.tool-stdout";
  // -y: the tests write their outputs again and again in one directory.
  std::string cmd = "cd " + quote(cwd) + " && " + quote(TORVANE_ME_PATH) + " -y";
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " <" + quote(input) + " 2>" + quote(errFile) + " >" + quote(outFile);
  const int raw = std::system(cmd.c_str());
  ToolResult r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.errors = readFile(errFile);
  r.output = readFile(outFile);
  std::remove(errFile.c_str());
  std::remove(outFile.c_str());
  return r;
}

// When one list is a prefix of the other, the result is the shorter length: 3 for lists of 3 and 5
// frames. Frame indices are not compared.
int firstDifference(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].pixels != b[i].pixels)
      return int(i);
  return a.size() == b.size() ? -1 : int(n);
}
