// torvane-me's video outputs decoded back with the FFmpeg libraries on their
// own: every output name at common frame rates, variable-rate timing, the
// codec and container checks, and the quality of the lossy outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "options.h"
#include "output_timing.h"
#include "video_sink.h"
#include "video_test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace {

// What the libraries make of a file: every decoded frame's time in seconds
// from the first, the container's duration, the codec and picture format.
struct Decoded {
  std::vector<double> times;
  double duration = 0;
  std::string codec, pixelFormat;
};

Decoded decodeBack(const std::string& path) {
  av_log_set_level(AV_LOG_QUIET);
  Decoded d;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
    throw std::runtime_error("open " + path);
  avformat_find_stream_info(fmt, nullptr);
  const AVCodec* codec = nullptr;
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (index < 0) throw std::runtime_error("no video in " + path);
  AVStream* st = fmt->streams[index];
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, st->codecpar);
  dec->thread_count = 1;
  avcodec_open2(dec, codec, nullptr);
  d.codec = codec->name;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t first = AV_NOPTS_VALUE;
  auto receive = [&] {
    while (avcodec_receive_frame(dec, frame) == 0) {
      if (d.pixelFormat.empty()) d.pixelFormat = av_get_pix_fmt_name(AVPixelFormat(frame->format));
      const int64_t t = frame->best_effort_timestamp;
      if (first == AV_NOPTS_VALUE) first = t;
      d.times.push_back(t == AV_NOPTS_VALUE ? -1 : double(t - first) * av_q2d(st->time_base));
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
    av_packet_unref(pkt);
    receive();
  }
  avcodec_send_packet(dec, nullptr);
  receive();
  if (fmt->duration != AV_NOPTS_VALUE) d.duration = double(fmt->duration) / AV_TIME_BASE;
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return d;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Luma PSNR of b against a, both 32-bit RGB frames of one size.
double lumaPsnr(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  double sum = 0;
  size_t n = 0;
  for (size_t f = 0; f < std::min(a.size(), b.size()); ++f)
    for (size_t i = 0; i < a[f].pixels.size(); ++i) {
      auto luma = [](Pixel32 p) {
        return 0.299 * double((p >> 16) & 255) + 0.587 * double((p >> 8) & 255) +
               0.114 * double(p & 255);
      };
      const double e = luma(a[f].pixels[i]) - luma(b[f].pixels[i]);
      sum += e * e;
      ++n;
    }
  return n == 0 ? 0 : 10 * std::log10(255.0 * 255.0 / std::max(sum / double(n), 1e-12));
}

struct OutputCase {
  const char* output;
  const char* warning = nullptr;  // part of the one warning when the rate is replaced
  FrameRate written{};            // the rate replacing the input's
};

// Every output name, from a constant-rate input at a rate with a 16-bit-plus
// denominator and at NTSC's rate: every frame comes back, at its time.
TEST(OutputFormats, EveryOutputKeepsEveryFrameAtCommonRates) {
  const struct {
    FrameRate rate;
    std::vector<OutputCase> outputs;
  } rates[] = {
      {{1000000, 66667},
       {{"out.mkv"},
        {"out.mp4"},
        {"out.mov"},
        {"out.avi"},
        {"out.y4m"},
        {"out.ts"},
        {"out.nut"},
        {"out.webm"},
        {"out.flv"},
        {"out.mpg"},
        {"seq/%04d.png"},
        {"seq/%04d.bmp"},
        {"seq/%04d.tif"},
        {"seq/%04d.jpg"},
        {"out.bgra"},
        // MXF holds only broadcast rates: the nearest of them, with a warning.
        {"out.mxf",
         "the mxf container (encoder mpeg2video) takes no 1000000/66667 frames/s: 'out.mxf' is "
         "written at 24000/1001 (it plays 59.8% faster); --fps picks another of its rates: 24, "
         "25, 30, 48, 50, 60, 72, 75, 90, 96, 100, 120, 24000/1001, 30000/1001, 60000/1001",
         {24000, 1001}}}},
      {{30000, 1001},
       {{"out.mkv"},
        {"out.mp4"},
        {"out.mov"},
        {"out.avi"},
        {"out.y4m"},
        {"out.ts"},
        {"out.nut"},
        {"out.webm"},
        {"out.flv"},
        {"out.mpg"},
        {"seq/%04d.png"},
        {"out.bgra"},
        {"out.mxf"}}},
  };
  const int n = 8;
  for (const auto& r : rates) {
    SCOPED_TRACE(std::to_string(r.rate.num) + "/" + std::to_string(r.rate.den));
    TempDir dir;
    writeVideo(dir.file("in.avi"), syntheticClip(64, 48, n, 5), "", "ffv1", {}, {}, r.rate);
    for (const OutputCase& c : r.outputs) {
      SCOPED_TRACE(c.output);
      std::filesystem::remove_all(dir.file("seq"));
      std::filesystem::create_directory(dir.file("seq"));
      const ToolResult t = runTool({"-q", "in.avi", c.output}, dir.path());
      ASSERT_EQ(t.status, 0) << t.errors;
      if (c.warning != nullptr) {
        EXPECT_EQ(t.errors, "torvane-me: warning: " + std::string(c.warning) + "\n");
      } else {
        EXPECT_EQ(t.errors, "");
      }
      const FrameRate rate = c.warning != nullptr ? c.written : r.rate;
      if (std::string(c.output) == "out.bgra") {
        EXPECT_EQ(readRaw(dir.file(c.output), 64, 48).size(), size_t(n));
        continue;
      }
      const Decoded d = decodeBack(dir.file(c.output));
      ASSERT_EQ(d.times.size(), size_t(n));
      if (contains(c.output, "seq/")) continue;  // images carry no time
      for (int k = 0; k < n; ++k)
        EXPECT_NEAR(d.times[size_t(k)], k * rate.den / double(rate.num), 0.0011) << "frame " << k;
    }
  }
}

// 20 frames at 10 frames/s, then 40 at 25: 3.6 s. Containers that store times
// keep every frame's; the others are written at one constant rate, and --fps
// asks for one.
TEST(OutputFormats, VariableRateTimingIsKeptWhereTheContainerStoresTimes) {
  TempDir dir;
  std::vector<Frame> clip = syntheticClip(48, 32, 60, 8);
  std::vector<double> times;
  for (int k = 0; k < 60; ++k) {
    clip[size_t(k)].pts = k < 20 ? 100 * k : 2000 + 40 * (k - 20);  // milliseconds
    times.push_back(double(clip[size_t(k)].pts) / 1000);
  }
  writeVideo(dir.file("vfr.mkv"), clip, "", "", TimeBase{1, 1000});
  for (const char* out :
       {"out.mkv", "out.mp4", "out.mov", "out.nut", "out.ts", "out.webm", "out.flv"}) {
    SCOPED_TRACE(out);
    const ToolResult t = runTool({"-q", "vfr.mkv", out}, dir.path());
    ASSERT_EQ(t.status, 0) << t.errors;
    const Decoded d = decodeBack(dir.file(out));
    ASSERT_EQ(d.times.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k)
      EXPECT_NEAR(d.times[k], times[k], 0.0011) << "frame " << k;
    // MPEG-TS and NUT store no duration: the libraries end them at the last frame's start.
    if (std::string(out) == "out.ts" || std::string(out) == "out.nut")
      EXPECT_GE(d.duration, 3.56 - 1e-6);
    else EXPECT_NEAR(d.duration, 3.6, 1e-3);
  }
  for (const auto& [out, fps] :
       {std::pair{"out.avi", ""}, std::pair{"out.y4m", ""}, std::pair{"cfr.mp4", "25"}}) {
    SCOPED_TRACE(out);
    std::vector<std::string> args = {"-q", "vfr.mkv", out};
    if (*fps) args.insert(args.begin(), {"--fps", fps});
    const ToolResult t = runTool(args, dir.path());
    ASSERT_EQ(t.status, 0) << t.errors;
    const Decoded d = decodeBack(dir.file(out));
    ASSERT_EQ(d.times.size(), times.size());
    ASSERT_GT(d.times[1], 0);
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(d.times[k], double(k) * d.times[1], 1e-3);
    if (*fps) {
      EXPECT_NEAR(d.times[1], 0.04, 1e-6);
    }
  }
}

// A variable-rate input (60 frames/s stated, 30 of them a second on average,
// at uneven steps) into a constant-rate container plays as long as the input,
// at its average rate, with one line saying so; --info calls it variable. A
// constant rate rounded to the container's clock (NTSC in milliseconds) is
// not variable.
TEST(OutputFormats, AVariableRateInputGoesAtItsAverageIntoConstantRateContainers) {
  TempDir dir;
  const std::string make = "cd '" + dir.path() +
                           "' && ffmpeg -nostdin -v error -y -f lavfi -i "
                           "testsrc2=size=64x48:rate=60 -t 4 -vf \"select='lt(mod(n,4),2)'\" "
                           "-fps_mode vfr -c:v ffv1 vfr.mkv";
  if (std::system(make.c_str()) != 0)
    GTEST_SKIP() << "the ffmpeg command line cannot make the test file";
  ToolResult t = runTool({"--info", "vfr.mkv"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_TRUE(contains(t.output,
                       "frame rate:   variable, average 20000/661 (30.257 fps) (120 "
                       "frames in 3.966 s; the stream states 60 fps)"))
      << t.output;
  const struct {
    const char* output;
    double step;  // seconds a frame: the average, or the encoder's nearest rate
  } cases[] = {{"o.avi", 661.0 / 20000},
               {"o.y4m", 661.0 / 20000},
               {"o.mpg", 1.0 / 30},
               {"o.mxf", 1.0 / 30},
               {"o.ogv", 661.0 / 20000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    t = runTool({"-q", "vfr.mkv", c.output}, dir.path());
    ASSERT_EQ(t.status, 0) << t.errors;
    EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
    EXPECT_TRUE(contains(t.errors, "the input's frame rate is variable: output '" +
                                       std::string(c.output) + "' is written at"))
        << t.errors;
    const Decoded d = decodeBack(dir.file(c.output));
    const std::string out = c.output;
    // MPEG-PS states no duration (the libraries guess it from the bit rate).
    if (out != "o.mpg") {
      EXPECT_NEAR(d.duration, 120 * c.step, 0.02);
    }
    if (out == "o.ogv") continue;  // Theora codes no frame of its own for a repeated picture
    ASSERT_EQ(d.times.size(), 120u);
    // MPEG-PS stores some frames' times only; the reader's guess of the others
    // can be a frame off, or none.
    const double slack = out == "o.mpg" ? c.step + 1e-3 : 1e-3;
    for (size_t k = 0; k < d.times.size(); ++k)
      if (out != "o.mpg" || d.times[k] >= 0) {
        EXPECT_NEAR(d.times[k], double(k) * c.step, slack) << "frame " << k;
      }
  }
  // GIF keeps the times, each frame at least 2 centiseconds after the one
  // before (a delay of 1 plays as 10).
  t = runTool({"-q", "vfr.mkv", "o.gif"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(t.errors, "");
  const Decoded gif = decodeBack(dir.file("o.gif"));
  ASSERT_EQ(gif.times.size(), 120u);
  for (size_t k = 1; k < gif.times.size(); ++k)
    EXPECT_GE(gif.times[k] - gif.times[k - 1], 0.02 - 1e-9) << "frame " << k;
  EXPECT_NEAR(gif.duration, 3.97, 0.02);
  // The same frames with --fps: that rate, without a word.
  t = runTool({"-q", "--fps", "60", "vfr.mkv", "fps.avi"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(t.errors, "");
  EXPECT_NEAR(decodeBack(dir.file("fps.avi")).duration, 2.0, 1e-3);

  // An average MPEG-4 part 2 cannot code in 16-bit terms goes at the closest
  // rate it can, which plays at the same speed: the line says no change of it.
  const std::string makeUneven =
      "cd '" + dir.path() +
      "' && ffmpeg -nostdin -v error -y -f lavfi -i "
      "testsrc2=size=64x48:rate=60 -t 4 -vf "
      "\"select='not(mod(n,2))+eq(mod(n,7),3)'\" -fps_mode vfr -c:v ffv1 "
      "uneven.mkv";
  ASSERT_EQ(std::system(makeUneven.c_str()), 0);
  t = runTool({"-q", "uneven.mkv", "uneven.avi"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_TRUE(contains(t.errors, "encoder mpeg4's nearest rate to its average of")) << t.errors;
  EXPECT_FALSE(contains(t.errors, "plays")) << t.errors;
  const Decoded uneven = decodeBack(dir.file("uneven.avi"));
  ASSERT_EQ(uneven.times.size(), 137u);
  EXPECT_NEAR(uneven.duration, 3.983, 0.005);

  writeVideo(dir.file("ntsc.mkv"), syntheticClip(32, 32, 30, 3), "", "", {}, {},
             FrameRate{30000, 1001});
  t = runTool({"--info", "ntsc.mkv"}, dir.path());
  EXPECT_TRUE(contains(t.output, "frame rate:   30000/1001 (29.970 fps)\n")) << t.output;
  t = runTool({"-q", "ntsc.mkv", "ntsc.avi"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(t.errors, "");
  EXPECT_NEAR(decodeBack(dir.file("ntsc.avi")).times[29], 29 * 1001.0 / 30000, 1e-6);
}

// Two transport streams joined end to end: the second one's clock starts
// again. The output goes on at the frame step instead of squeezing the second
// part's frames into one tick each.
TEST(OutputFormats, AClockThatGoesBackContinuesAtTheFrameStep) {
  TempDir dir;
  const std::string make =
      "cd '" + dir.path() +
      "' && ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=25 "
      "-frames:v 10 -c:v libx264 a.ts && cat a.ts a.ts > joined.ts";
  if (std::system(make.c_str()) != 0)
    GTEST_SKIP() << "the ffmpeg command line cannot make the test file";
  const ToolResult t = runTool({"-q", "joined.ts", "out.mkv"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  const Decoded d = decodeBack(dir.file("out.mkv"));
  ASSERT_GE(d.times.size(), 19u);
  for (size_t k = 1; k < d.times.size(); ++k)
    EXPECT_NEAR(d.times[k] - d.times[k - 1], 0.04, 1e-3) << k;
}

TEST(OutputFormats, FrameRatesAreReadAsFfmpegNamesThem) {
  const struct {
    const char* text;
    int32_t num, den;
  } good[] = {{"29.97", 30000, 1001},
              {"23.976", 24000, 1001},
              {"59.94", 60000, 1001},
              {"23.98", 24000, 1001},
              {"119.88", 120000, 1001},
              {"ntsc", 30000, 1001},
              {"pal", 25, 1},
              {"film", 24, 1},
              {"ntsc-film", 24000, 1001},
              {"30000/1001", 30000, 1001},
              {"50/2", 25, 1},
              {"24000:1001", 24000, 1001},
              {"25", 25, 1},
              {"25.00", 25, 1},
              {"12.5", 25, 2},
              {"29.970", 30000, 1001},
              {"29.971", 29971, 1000},
              {"1000", 1000, 1}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(parseFrameRate(g.text), std::make_pair(g.num, g.den));
  }
  for (const char* bad :
       {"1001", "2000/1", "0", "0/5", "5/0", "abc", "29.97.1", "-5", "", "1e3", "ntsc2",
        // rates of the 1000/1001 kind above 1000 (the first one's numerator past 32 bits)
        "3003029.97", "1000.99"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseFrameRate(bad), UsageError);
  }
  // The output says what it was asked.
  TempDir dir;
  writeVideo(dir.file("in.mkv"), syntheticClip(32, 32, 3, 2));
  ASSERT_EQ(runTool({"-q", "--fps", "29.97", "in.mkv", "out.y4m"}, dir.path()).status, 0);
  EXPECT_NEAR(decodeBack(dir.file("out.y4m")).times[1], 1001.0 / 30000, 1e-9);
}

// MXF's muxer takes only some of the rates MPEG-2 codes: every rate offered for
// it is written and decodes at its time; one of MPEG-2's others asked with
// --fps is refused before anything is written, naming the ones it takes.
TEST(OutputFormats, MxfIsWrittenAtEveryRateItOffersAndRefusesTheOthers) {
  const AVCodec* mpeg2 = avcodec_find_encoder_by_name("mpeg2video");
  const AVOutputFormat* mxf = av_guess_format("mxf", nullptr, nullptr);
  ASSERT_NE(mpeg2, nullptr);
  ASSERT_NE(mxf, nullptr);
  const std::vector<AVRational> offered = writableRates(mpeg2, mxf);
  ASSERT_FALSE(offered.empty());
  TempDir dir;
  writeVideo(dir.file("in.mkv"), syntheticClip(32, 32, 3, 2));
  for (const AVRational& r : offered) {
    const std::string fps = rateName(r);
    SCOPED_TRACE(fps);
    const ToolResult t = runTool({"-q", "-y", "--fps", fps, "in.mkv", "out.mxf"}, dir.path());
    ASSERT_EQ(t.status, 0) << t.errors;
    EXPECT_EQ(t.errors, "");
    const Decoded d = decodeBack(dir.file("out.mxf"));
    ASSERT_EQ(d.times.size(), 3u);
    EXPECT_NEAR(d.times[2], 2 / av_q2d(r), 1e-3);
  }
  for (const AVRational* r = mpeg2->supported_framerates; r->num != 0; ++r) {
    if (std::any_of(offered.begin(), offered.end(),
                    [&](AVRational o) { return av_cmp_q(o, *r) == 0; }))
      continue;
    const std::string fps = rateName(*r);
    SCOPED_TRACE(fps);
    const ToolResult t = runTool({"-q", "--fps", fps, "in.mkv", "no.mxf"}, dir.path());
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.errors, "torvane-me: the mxf container (encoder mpeg2video) cannot write " + fps +
                            " frames/s (output 'no.mxf'); it takes 24, 25, 30, 48, 50, 60, 72, "
                            "75, 90, 96, 100, 120, 24000/1001, 30000/1001, 60000/1001\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("no.mxf")));
  }
}

// Codecs the container takes work; the others fail before anything is written,
// naming the real problem.
TEST(OutputFormats, CodecAndContainerChecksNameTheProblem) {
  TempDir dir;
  const std::vector<Frame> clip = syntheticClip(48, 32, 4, 3);
  writeVideo(dir.file("in.mkv"), clip);
  ASSERT_EQ(runTool({"-q", "in.mkv", "ref.mkv"}, dir.path()).status, 0);
  const std::vector<Frame> expected = readVideo(dir.file("ref.mkv"));
  const struct {
    std::vector<std::string> args;
    const char* output;
    int status;
    const char* message;  // part of stderr; for status 0: the codec read back, lossless
  } cases[] = {
      {{"--codec", "png"}, "o.mkv", 0, "png"},
      {{"--codec", "ffvhuff"}, "o.mkv", 0, "ffvhuff"},
      {{"--codec", "rawvideo"}, "o.nut", 0, "rawvideo"},
      {{"--codec", "rawvideo"}, "o.mkv", 1, "holds no uncompressed video"},
      {{"--codec", "libx264"},
       "o.y4m",
       1,
       "yuv4mpegpipe container of output 'o.y4m' cannot hold h264 video"},
      {{"--codec", "mpeg4"},
       "o.y4m",
       1,
       "yuv4mpegpipe container of output 'o.y4m' cannot hold mpeg4 video"},
      {{"--codec", "ffv1"}, "o.mp4", 1, "mp4 container of output 'o.mp4' cannot hold ffv1 video"},
      {{"--codec", "mpeg2video", "--fps", "26.777"}, "o.ts", 1, "it takes 1, 2, 3,"},
      // The libraries' own reason, on the same line.
      {{}, "o.3gp", 1, "48x32 is not valid for the H.263 codec. Valid sizes are 128x96, 176x144"},
      {{}, "o.dv", 1, "Found no DV profile for 48x32"},
      {{"--fps", "200"},
       "o.gif",
       1,
       "counts time in steps of 1/100 s: it cannot hold 200 frames/s"},
      {{"--fps", "1000.5"}, "o.mkv", 2, "above 1000 frames per second"},
      {{"--crf", "20"}, "o.avi", 1, "encoder mpeg4 has no constant-quality (--crf) setting"},
      {{"--crf", "52"}, "o.mp4", 1, "encoder libx264 takes --crf from 0 to 51"},
      {{"--bitrate", "2M"}, "o.mkv", 1, "--bitrate does not apply to ffv1"},
      {{"--crf", "18", "--bitrate", "2M"}, "o.mp4", 2, "alternatives"},
      {{"--bitrate", "fast"}, "o.mp4", 2, "bad bit rate 'fast'"},
      {{"--crf", "20"}, "o.bgra", 1, "--crf does not apply to raw frames"},
      // A mistyped name is refused before the input is even opened, not written as raw frames.
      {{}, "result.mp5", 2, "(did you mean .mp4?); known: .mp4 .mkv"},
      {{}, "result_mp4", 2, "has no extension to choose its format by (did you mean result.mp4?)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"in.mkv", c.output});
    SCOPED_TRACE(c.args.empty() ? c.output : c.args[0] + " " + c.args[1] + " " + c.output);
    std::filesystem::remove(dir.file(c.output));
    const ToolResult t = runTool(args, dir.path());
    EXPECT_EQ(t.status, c.status) << t.errors;
    if (c.status != 0) {
      EXPECT_TRUE(contains(t.errors, c.message)) << t.errors;
      EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
      EXPECT_FALSE(std::filesystem::exists(dir.file(c.output)));
      continue;
    }
    EXPECT_EQ(decodeBack(dir.file(c.output)).codec, c.message);
    EXPECT_EQ(firstDifference(readVideo(dir.file(c.output)), expected), -1);
  }
  // A directory as OUTPUT is said to be one, with the names that would work.
  std::filesystem::create_directory(dir.file("clips"));
  const ToolResult folder = runTool({"-q", "in.mkv", "clips"}, dir.path());
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.errors,
            "torvane-me: output 'clips' is a directory: name a file in it (clips/out.mkv) or an "
            "image sequence (clips/%05d.png)\n");
  // The name is refused before the input is opened; a raw input's output of
  // any other name is raw frames, as before.
  ToolResult t = runTool({"-q", "missing.mkv", "result.mp5"}, dir.path());
  EXPECT_EQ(t.status, 2);
  EXPECT_TRUE(contains(t.errors, "'result.mp5' ends in .mp5, which names no format")) << t.errors;
  writeRaw(dir.file("in.bgra"), clip);
  t = runTool({"-q", "--raw", "48x32", "in.bgra", "out.dat"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(readRaw(dir.file("out.dat"), 48, 32).size(), clip.size());
}

// Every lossless encoder in every container it goes into: decoded back, the
// frames equal the input's bit for bit (at an odd size), or the pair is
// refused before anything is written. Raw pictures in AVI and QuickTime were
// labelled 24-bit while 32-bit pixels were written.
TEST(OutputFormats, LosslessCodecsRoundTripExactlyInEveryContainerThatTakesThem) {
  TempDir dir;
  writeVideo(dir.file("in.mkv"), syntheticClip(33, 19, 3, 6));
  const std::vector<Frame> expected = readVideo(dir.file("in.mkv"));
  // MPEG-TS and MPEG-PS wrote these as data streams that nothing decodes.
  const char* const containers[] = {"mkv", "avi", "mov", "nut", "mp4", "asf", "flv", "ts", "mpg"};
  const struct {
    const char* codec;
    std::string taken;  // the containers that must take it (the others may refuse it)
  } codecs[] = {
      {"ffv1", "mkv avi nut"},
      {"ffvhuff", "mkv avi nut"},
      {"huffyuv", "mkv avi nut"},
      {"utvideo", "mkv avi nut"},
      {"png", "mkv avi mov nut mp4"},
      {"rawvideo", "avi mov nut"},
      {"qtrle", "mov"},
      {"magicyuv", "mkv avi mov nut"},
      {"zlib", "mkv avi nut"},
      {"zmbv", "mkv avi nut"},
      {"flashsv", "mkv avi nut flv"},
      {"targa", "mkv avi mov nut"},
      {"r210", "mkv avi mov nut"},
      {"r10k", "mkv avi mov nut"},
      {"avrp", "mkv mov"},
      {"dpx", "mkv avi mov nut"},
      {"tiff", "mkv mov"},
      {"sgi", "mkv mov"},
      {"ljpeg", "mkv avi nut"},
      {"jpegls", "mkv avi nut"},
  };
  for (const auto& c : codecs) {
    if (avcodec_find_encoder_by_name(c.codec) == nullptr) continue;
    for (const char* container : containers) {
      const std::string out = std::string("o.") + container;
      SCOPED_TRACE(std::string(c.codec) + " in " + out);
      const ToolResult t =
          runTool({"-q", "--show", "source", "--codec", c.codec, "in.mkv", out}, dir.path());
      if (t.status != 0) {
        EXPECT_EQ((" " + c.taken + " ").find(std::string(" ") + container + " "), std::string::npos)
            << t.errors;
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
        EXPECT_TRUE(contains(t.errors, std::string(" container of output '") + out + "'"))
            << t.errors;
        EXPECT_FALSE(std::filesystem::exists(dir.file(out)));
        continue;
      }
      EXPECT_EQ(t.errors, "");
      EXPECT_EQ(firstDifference(readVideo(dir.file(out)), expected), -1);
      std::filesystem::remove(dir.file(out));
    }
  }
  // A lossless encoder of YUV pictures cannot keep RGB frames: it says so.
  if (avcodec_find_encoder_by_name("v408") != nullptr) {
    const ToolResult t = runTool({"-q", "--codec", "v408", "in.mkv", "o.nut"}, dir.path());
    EXPECT_EQ(t.status, 0) << t.errors;
    EXPECT_TRUE(contains(t.errors, "yuva444p pictures exactly, but not the RGB frames"))
        << t.errors;
    EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
  }
}

// The lossy outputs keep the picture, vector dots included, close to the
// lossless one by default (the luma of .avi was at 27 dB, .mp4 at 37);
// --crf and --bitrate reach the encoder.
TEST(OutputFormats, LossyOutputsKeepTheOverlayAndTakeCrfAndBitrate) {
  TempDir dir;
  const std::vector<std::string> run = {"-q", "--vectors", "--demo", "--frames", "10"};
  auto write = [&](const std::vector<std::string>& options, const std::string& out) {
    std::vector<std::string> args = run;
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(out);
    const ToolResult t = runTool(args, dir.path());
    EXPECT_EQ(t.status, 0) << t.errors;
  };
  write({}, "ref.mkv");
  const std::vector<Frame> ref = readVideo(dir.file("ref.mkv"));
  auto quality = [&](const std::vector<std::string>& options, const std::string& out) {
    write(options, out);
    return lumaPsnr(ref, readVideo(dir.file(out)));
  };
  for (const char* out : {"o.mp4", "o.avi", "o.ts", "o.webm", "o.mpg", "o.ogv"}) {
    SCOPED_TRACE(out);
    EXPECT_GT(quality({}, out), 40.0);
  }
  EXPECT_GT(quality({}, "default.mp4"), quality({"--crf", "40"}, "crf40.mp4") + 10);
  EXPECT_GT(quality({}, "default.mp4"), quality({"--bitrate", "50k"}, "low.mp4") + 10);
  EXPECT_LT(std::filesystem::file_size(dir.file("low.mp4")),
            std::filesystem::file_size(dir.file("default.mp4")) / 4);
  EXPECT_LT(quality({}, "default.avi"), quality({"--bitrate", "20M"}, "high.avi"));
}

// An odd size goes into H.264 as 4:4:4 with one warning (VP9 takes it in 4:2:0); libx265 keeps its
// own messages to itself; an input rate the encoder cannot take is replaced by
// the nearest it lists, with one warning.
TEST(OutputFormats, WarningsComeOnceAndEncodersStayQuiet) {
  TempDir dir;
  writeVideo(dir.file("odd.mkv"), syntheticClip(17, 9, 3, 4));
  ToolResult t = runTool({"-q", "odd.mkv", "o.mp4"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
  EXPECT_TRUE(contains(t.errors, "17x9, an odd size")) << t.errors;
  EXPECT_EQ(decodeBack(dir.file("o.mp4")).pixelFormat, "yuv444p");
  t = runTool({"-q", "odd.mkv", "o.webm"}, dir.path());  // VP9 codes odd sizes in 4:2:0
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(t.errors, "");
  EXPECT_EQ(decodeBack(dir.file("o.webm")).pixelFormat, "yuv420p");

  writeVideo(dir.file("even.mkv"), syntheticClip(64, 48, 3, 4), "", "", {}, {},
             FrameRate{26777, 1000});
  if (avcodec_find_encoder_by_name("libx265") != nullptr) {
    // libx265 leaves 1168 bytes of its own allocated at exit (a program that
    // only opens and closes it shows the same): no leak report for this run.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string saved = asan != nullptr ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=0").c_str(), 1);
    t = runTool({"-q", "--codec", "libx265", "even.mkv", "o.mkv"}, dir.path());
    if (asan != nullptr) setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.errors, "");
  }
  t = runTool({"-q", "even.mkv", "o.mpg"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
  EXPECT_TRUE(contains(t.errors,
                       "encoder mpeg1video takes no 26777/1000 frames/s: 'o.mpg' is written at 25 "
                       "(it plays 6.6% slower)"))
      << t.errors;
  // Each rate once (the encoder lists 15 twice).
  EXPECT_TRUE(contains(t.errors,
                       "rates: 24000/1001, 24, 25, 30000/1001, 30, 50, 60000/1001, 60, "
                       "15, 5, 10, 12\n"))
      << t.errors;
  const Decoded d = decodeBack(dir.file("o.mpg"));
  ASSERT_EQ(d.times.size(), 3u);
  EXPECT_NEAR(d.times[2], 0.08, 1e-6);
  // GIF's delays are whole centiseconds, and one under 2 plays as 10: 60
  // frames/s go at 50, with one warning, and an --fps above 50 is refused.
  writeVideo(dir.file("fast.mkv"), syntheticClip(32, 32, 6, 4), "", "", {}, {}, FrameRate{60, 1});
  t = runTool({"-q", "fast.mkv", "o.gif"}, dir.path());
  ASSERT_EQ(t.status, 0) << t.errors;
  EXPECT_EQ(std::count(t.errors.begin(), t.errors.end(), '\n'), 1) << t.errors;
  EXPECT_TRUE(
      contains(t.errors, "written at 50 frames/s instead of 60 (it plays 1.2 times as long)"))
      << t.errors;
  const Decoded gif = decodeBack(dir.file("o.gif"));
  ASSERT_EQ(gif.times.size(), 6u);
  for (size_t k = 0; k < gif.times.size(); ++k) EXPECT_NEAR(gif.times[k], 0.02 * double(k), 1e-6);
  EXPECT_NEAR(gif.duration, 0.12, 1e-6);
  t = runTool({"-q", "--fps", "60", "fast.mkv", "o2.gif"}, dir.path());
  EXPECT_EQ(t.status, 1);
  EXPECT_TRUE(contains(t.errors, "cannot show 60 frames/s (give --fps 50 or less)")) << t.errors;
  EXPECT_FALSE(std::filesystem::exists(dir.file("o2.gif")));
}

}  // namespace
