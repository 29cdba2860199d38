// torvane-me run end to end on video files: every lossless output of a video
// input equals the raw path's output bit for bit, and bad input fails cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "report.h"
#include "video_source.h"
#include "video_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string sizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Counts newline characters, so text after the last newline is not counted. A check for one line
// therefore also requires the message to end in a newline.
int countLines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// One clip size and length, with options that go unchanged to both the raw reference run and each
// run compared with it.
struct RunCase {
  int32_t w, h;
  int frames;
  std::vector<std::string> picture;  // filter options
};

// The same clip as raw frames, an FFV1 file and a PNG sequence; every lossless
// output of each equals the raw path's output, and so does the log.
TEST(ToolVideo, LosslessOutputsOfVideoInputsEqualTheRawPath) {
  // The sizes include an odd one, 17x9, and the smallest picture there is, 1x1. The options vary
  // as well, so the comparison covers more than one view and both settings of --rgb.
  const RunCase cases[] = {
      {64, 48, 6, {"--vectors"}},
      {80, 64, 4, {"--show", "compensated", "--vectors"}},
      {17, 9, 4, {"--show", "residual-before", "--rgb"}},
      {1, 1, 3, {"--vectors"}},
  };
  for (const RunCase& c : cases) {
    const std::string size = sizeText(c.w, c.h);
    SCOPED_TRACE(size);
    TempDir dir;
    const std::vector<Frame> clip = syntheticClip(c.w, c.h, c.frames, 11);
    writeRaw(dir.file("clip.bgra"), clip);
    writeVideo(dir.file("clip.mkv"), clip);
    // The directory has to exist before the numbered images are written into it.
    fs::create_directory(dir.file("in"));
    writeVideo(dir.file("in/%03d.png"), clip);

    std::vector<std::string> ref = c.picture;
    // --raw stays last in this list because the frame size pushed next is its value. The input and
    // output names follow it.
    for (const char* a : {"-q", "--log", "ref.csv", "--raw"}) ref.push_back(a);
    ref.push_back(size);
    ref.push_back("clip.bgra");
    ref.push_back("ref.bgra");
    const ToolResult r = runTool(ref, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::vector<Frame> expected = readRaw(dir.file("ref.bgra"), c.w, c.h);
    // Checked before any comparison, so a reference run that dropped frames cannot become the
    // standard for the others.
    ASSERT_EQ(expected.size(), clip.size());
    const std::string expectedLog = readFile(dir.file("ref.csv"));

    // Gives each of the six runs (two inputs times three outputs) its own log, log0.csv to
    // log5.csv, so a log left by an earlier run cannot stand in for one that was not written.
    int run = 0;
    for (const char* input : {"clip.mkv", "in/%03d.png"}) {
      for (const char* output : {"out.bgra", "out.mkv", "seq/%04d.png"}) {
        SCOPED_TRACE(std::string(input) + " -> " + output);
        // Emptied before each run so that images from an earlier run are not read back as this
        // run's output. It is created again at once because the tool refuses a sequence whose
        // directory is missing.
        fs::remove_all(dir.file("seq"));
        fs::create_directory(dir.file("seq"));
        const std::string log = "log" + std::to_string(run++) + ".csv";
        std::vector<std::string> args = c.picture;
        // The braces need one element type to be deduced, hence log.c_str() among the literals.
        // Each element becomes a std::string on its way into args.
        for (const std::string a : {"-q", "--log", log.c_str(), input, output}) args.push_back(a);
        const ToolResult t = runTool(args, dir.path());
        ASSERT_EQ(t.status, 0) << t.errors;
        // With -q a successful run leaves stderr empty, so even a harmless warning fails here.
        EXPECT_EQ(t.errors, "");
        // A raw file holds only pixels, so its reader must be told the size. The other two kinds
        // carry their own.
        const std::vector<Frame> got = std::string(output) == "out.bgra"
                                           ? readRaw(dir.file(output), c.w, c.h)
                                           : readVideo(dir.file(output));
        EXPECT_EQ(firstDifference(got, expected), -1);
        // The logs are compared as whole files, so nothing in them may depend on the input's name
        // or container, or on the kind of output.
        EXPECT_EQ(readFile(dir.file(log)), expectedLog);
      }
    }
  }
}

// A YUV or lossy input: the tool's frames are its decoded frames converted
// once, so filtering the file equals filtering those frames as raw input.
TEST(ToolVideo, YuvInputsEqualTheRawPathOfTheirDecodedFrames) {
  TempDir dir;
  const std::vector<Frame> clip = syntheticClip(48, 32, 5, 17);
  // An empty string leaves the choice of pixel format or codec to the writer. The two AVI entries
  // differ only in codec, and so in the range of their YUV values.
  const struct {
    const char* file;
    const char* pixelFormat;
    const char* codec;
  } inputs[] = {
      {"clip.avi", "", ""},             // MPEG-4 part 2, yuv420p
      {"clip.mp4", "", ""},             // H.264, yuv420p
      {"clip-444.mkv", "yuv444p", ""},  // FFV1 in YUV 4:4:4
      {"clip-j.avi", "", "mjpeg"},      // full-range yuvj420p
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.file);
    writeVideo(dir.file(in.file), clip, in.pixelFormat, in.codec);
    // The reference starts from the decoded frames and not from clip, because the conversion to
    // YUV and lossy coding have already changed the pixels. What is tested is that the tool sees
    // the same decoded frames as this reader.
    const std::vector<Frame> decoded = readVideo(dir.file(in.file));
    ASSERT_EQ(decoded.size(), clip.size());
    writeRaw(dir.file("decoded.bgra"), decoded);
    ToolResult r = runTool(
        {"-q", "--vectors", "--log", "ref.csv", "--raw", "48x32", "decoded.bgra", "ref.bgra"},
        dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    // The result goes to Matroska, whose default output is lossless, so a difference found below
    // comes from reading or filtering and not from encoding the result.
    r = runTool({"-q", "--vectors", "--log", "got.csv", in.file, "got.mkv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(
        firstDifference(readVideo(dir.file("got.mkv")), readRaw(dir.file("ref.bgra"), 48, 32)), -1);
    EXPECT_EQ(readFile(dir.file("got.csv")), readFile(dir.file("ref.csv")));
  }
}

// No dates, random identifiers or thread-dependent slicing in the files:
// the same frames give the same bytes.
TEST(ToolVideo, OutputFilesAreTheSameBytesWhateverTheThreads) {
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), syntheticClip(80, 64, 4, 6));
  for (const char* out : {"mkv", "mp4", "avi"}) {
    SCOPED_TRACE(out);
    // The two names differ while the contents must not, so the output's own name may not appear in
    // the bytes either.
    const std::string a = std::string("a.") + out, b = std::string("b.") + out;
    ASSERT_EQ(runTool({"-q", "--threads", "1", "clip.mkv", a}, dir.path()).status, 0);
    ASSERT_EQ(runTool({"-q", "--threads", "3", "clip.mkv", b}, dir.path()).status, 0);
    // Compares the files themselves rather than their decoded frames, so headers, timestamps and
    // the division into slices are covered too.
    EXPECT_EQ(readFile(dir.file(a)), readFile(dir.file(b)));
  }
}

TEST(ToolVideo, StartSkipsFramesAndKeepsTheInputsFrameNumbers) {
  TempDir dir;
  // Six frames with --start 2 and --frames 3 leave input frames 2, 3 and 4. Frames are cut off at
  // both ends, so ignoring either option would change the result.
  const std::vector<Frame> clip = syntheticClip(32, 32, 6, 3);
  writeRaw(dir.file("clip.bgra"), clip);
  writeVideo(dir.file("clip.mkv"), clip);
  ToolResult r = runTool({"-q", "--start", "2", "--frames", "3", "--log", "ref.csv", "--raw",
                          "32x32", "clip.bgra", "ref.bgra"},
                         dir.path());
  ASSERT_EQ(r.status, 0) << r.errors;
  // Same selection as the raw run, with the stream also named explicitly. Stream 0 is the only one
  // in this file, so the frames must not change.
  r = runTool({"-q", "--stream", "0", "--start", "2", "--frames", "3", "--log", "got.csv",
               "clip.mkv", "got.mkv"},
              dir.path());
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::vector<Frame> expected = readRaw(dir.file("ref.bgra"), 32, 32);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(firstDifference(readVideo(dir.file("got.mkv")), expected), -1);
  const std::string log = readFile(dir.file("got.csv"));
  EXPECT_EQ(log, readFile(dir.file("ref.csv")));
  // The run's first frame is frame 0 of the run and frame 2 of the input.
  EXPECT_NE(log.find("Frame #,    0, average_error,"), std::string::npos) << log;
  // The line ending is part of the search, so 2 must be the whole number at the end of its line
  // and not the start of a longer one. The last frame is 2 + 3 - 1 = 4.
  EXPECT_NE(log.find("absolute frame #,    2\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("absolute frame #,    4\r\n"), std::string::npos) << log;
  // Starting past the end is an error, not an empty success.
  r = runTool({"-q", "--start", "9", "clip.mkv", "none.mkv"}, dir.path());
  // The clip has six frames, numbered 0 to 5, so 9 lies past the end. The message has to repeat
  // the option with its value.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.errors.find("--start 9"), std::string::npos) << r.errors;
}

TEST(ToolVideo, TimestampsOfAVariableRateInputAreKeptWhereTheContainerCan) {
  TempDir dir;
  std::vector<Frame> clip = syntheticClip(32, 32, 5, 4);
  // The steps are 40, 80, 10 and 70, so no constant rate could reproduce these times by chance.
  const int64_t pts[] = {0, 40, 120, 130, 200};  // milliseconds: a variable rate
  for (size_t i = 0; i < clip.size(); ++i) clip[i].pts = pts[i];
  // A time base of 1/1000 makes one tick a millisecond, so the values in pts can be stored without
  // rounding.
  writeVideo(dir.file("vfr.mkv"), clip, "", "", TimeBase{1, 1000});
  // Returns the ticks as read, without converting them to seconds. The expected values below
  // therefore depend on the container: milliseconds in the Matroska files, frame counts in the AVI
  // file.
  auto timestamps = [&](const std::string& file) {
    std::vector<int64_t> t;
    for (const Frame& f : readVideo(dir.file(file))) t.push_back(f.pts);
    return t;
  };
  // Confirms that the input itself holds the uneven times. Without this, a writer that evened them
  // out would make the later checks fail for the wrong reason.
  ASSERT_EQ(timestamps("vfr.mkv"), std::vector<int64_t>(std::begin(pts), std::end(pts)));
  // Matroska keeps them; AVI is constant-rate (one tick a frame); --fps asks for a constant rate.
  ASSERT_EQ(runTool({"-q", "vfr.mkv", "out.mkv"}, dir.path()).status, 0);
  ASSERT_EQ(runTool({"-q", "vfr.mkv", "out.avi"}, dir.path()).status, 0);
  ASSERT_EQ(runTool({"-q", "--fps", "10", "vfr.mkv", "cfr.mkv"}, dir.path()).status, 0);
  EXPECT_EQ(timestamps("out.mkv"), std::vector<int64_t>(std::begin(pts), std::end(pts)));
  EXPECT_EQ(timestamps("out.avi"), (std::vector<int64_t>{0, 1, 2, 3, 4}));
  // At 10 frames a second each frame lasts 100 ms, so the input's uneven times are replaced and
  // not rounded to the nearest step.
  EXPECT_EQ(timestamps("cfr.mkv"), (std::vector<int64_t>{0, 100, 200, 300, 400}));
}

TEST(ToolVideo, StreamPicksTheVideoStream) {
  TempDir dir;
  // The streams differ in both size and length, 32x16 with 3 frames against 24x24 with 4, so
  // taking the wrong one cannot give a matching file.
  const std::vector<Frame> a = syntheticClip(32, 16, 3, 1), b = syntheticClip(24, 24, 4, 2);
  writeTwoStreams(dir.file("two.mkv"), a, b);
  writeRaw(dir.file("a.bgra"), a);
  writeRaw(dir.file("b.bgra"), b);
  // The empty first entry stands for leaving --stream out, which must give the same result as
  // asking for stream 0. The entries deduce to const char pointers, which is why the loop can test
  // the first character.
  for (const auto& [stream, raw, size] :
       {std::tuple{"", "a.bgra", "32x16"}, std::tuple{"0", "a.bgra", "32x16"},
        std::tuple{"1", "b.bgra", "24x24"}}) {
    SCOPED_TRACE(std::string("stream '") + stream + "'");
    std::vector<std::string> args = {"-q", "--vectors"};
    if (*stream) args.insert(args.end(), {"--stream", stream});
    args.insert(args.end(), {"two.mkv", "out.bgra"});
    ToolResult r = runTool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    r = runTool({"-q", "--vectors", "--raw", size, raw, "ref.bgra"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(readFile(dir.file("out.bgra")), readFile(dir.file("ref.bgra")));
    // Two empty files would pass the comparison above, so this makes sure there was something to
    // compare.
    EXPECT_FALSE(readFile(dir.file("out.bgra")).empty());
  }
}

TEST(ToolVideo, NonSquarePixelsKeepTheirShape) {
  TempDir dir;
  // The empty braces keep the default time base. The last argument is the pixel aspect, 16:11.
  writeVideo(dir.file("wide.mkv"), syntheticClip(32, 24, 2, 4), "", "", {}, TimeBase{16, 11});
  ASSERT_EQ(runTool({"-q", "wide.mkv", "out.mp4"}, dir.path()).status, 0);
  const TimeBase sar = VideoFrameSource(dir.file("out.mp4"), -1).pixelAspect();
  // Numerator and denominator are compared separately, so an equal ratio in other terms, such as
  // 32:22, would not pass.
  EXPECT_EQ(sar.num, 16);
  EXPECT_EQ(sar.den, 11);
}

TEST(ToolVideo, SummaryLineAgreesWithTheLog) {
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), syntheticClip(48, 32, 5, 8));
  // No output name is given, so this run only measures and writes its log. Leaving out -q is what
  // makes the summary appear.
  const ToolResult r = runTool({"--log", "s.csv", "clip.mkv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.errors;
  // stderr is not a terminal here: no status line, only the summary.
  EXPECT_EQ(countLines(r.errors), 1) << r.errors;
  // A status line redrawn in place would use carriage returns, which countLines does not see.
  EXPECT_EQ(r.errors.find('\r'), std::string::npos);
  EXPECT_NE(r.errors.find("5 frames in "), std::string::npos) << r.errors;
  const std::string log = readFile(dir.file("s.csv"));
  // Finds the label, skips the spaces and commas after it, and returns the text up to the next
  // comma or line end. From "Average_Error, 1.25, 7" it takes "1.25". An absent label gives "?",
  // so a label missing from just one of the two texts fails the comparison.
  auto field = [](const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::string("?");
    size_t b = text.find_first_not_of(" ,", at + label.size());
    size_t e = text.find_first_of(",\r\n", b);
    return text.substr(b, e - b);
  };
  // The values are compared as text, so the summary and the log must print the same digits, not
  // merely numbers that are close.
  EXPECT_EQ(field(r.errors, "mean average error"), field(log, "Average_Error"));
  EXPECT_EQ(field(r.errors, "mean average length"), field(log, "Average_Length"));
  const ToolResult quiet = runTool({"--quiet", "clip.mkv"}, dir.path());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.errors, "");
}

TEST(ToolVideo, InfoDescribesTheInput) {
  TempDir dir;
  writeVideo(dir.file("clip.mkv"), syntheticClip(40, 24, 3, 1));
  const ToolResult r = runTool({"--info", "clip.mkv"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.errors;
  // The description goes to standard output and stderr stays empty, so it can be piped on its own.
  EXPECT_EQ(r.errors, "");
  const std::string& info = r.output;
  // Labels are matched together with the spaces before their values, so a change in the column
  // layout fails here as well. The last entry asks only for the label, not for a count.
  for (const char* want : {"size:         40x24", "frame rate:   25 fps", "codec:        ffv1",
                           "pixel format: bgr0", "block grid:   3 x 2 blocks", "frames:"}) {
    EXPECT_NE(info.find(want), std::string::npos) << want << "\n" << info;
  }
}

// A file of a few samples of silence: a valid container with no video.
void writeWav(const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  // Writes the number in the machine's own byte order. WAV fields are little-endian, so the file
  // is valid when the test runs on a little-endian machine.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  // At 8000 samples a second this is a tenth of a second of sound.
  const uint32_t samples = 800;
  f.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus 800 * 2
  // bytes of samples make 1636.
  u32(36 + samples * 2);
  f.write("WAVEfmt ", 8);
  // The format chunk is 16 bytes long. The fields after it say uncompressed PCM, one channel, 8000
  // samples a second, 8000 * 2 = 16000 bytes a second, 2 bytes a sample frame and 16 bits a
  // sample. They must agree with one another and with the data size.
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) u16(0);
}

struct BadCase {
  const char* name;
  // Prepares the files in the case's own directory. It may be null when there is nothing to
  // prepare, so it is tested before the call.
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  // The table uses 1 for a run that fails, 2 for an output that names the input, and 0 for a run
  // that finishes but still has something to report.
  int status;                         // expected exit status
  std::vector<std::string> mentions;  // each must appear in the message
};

TEST(ToolVideo, BadInputAndFaultsGiveOneLineAndValidOutputs) {
  const std::vector<Frame> clip = syntheticClip(80, 64, 6, 21);
  // Numbering starts at 1 while frames count from 0, so 003.png is frame 2. The cases that replace
  // that file rely on this.
  auto pngs = [&](const TempDir& d, const std::string& sub) {
    fs::create_directory(d.file(sub));
    writeVideo(d.file(sub + "/%03d.png"), clip);
  };
  const bool root = geteuid() == 0;
  std::vector<Frame> expected;
  {
    // The reference for whatever the cases manage to write. It uses the default picture options,
    // so a case that produces out.mkv must not pass an option that changes the picture.
    TempDir ref;
    writeRaw(ref.file("clip.bgra"), clip);
    const ToolResult r = runTool({"-q", "--raw", "80x64", "clip.bgra", "ref.bgra"}, ref.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    expected = readRaw(ref.file("ref.bgra"), 80, 64);
  }
  const std::vector<BadCase> cases = {
      {"missing file",
       nullptr,
       {"nothere.mkv", "out.mkv"},
       1,
       {"cannot open input", "'nothere.mkv'"}},
      {"not a video",
       [](const TempDir& d) { std::ofstream(d.file("junk.mkv")) << std::string(5000, 'x'); },
       {"junk.mkv", "out.mkv"},
       1,
       {"not a video", "'junk.mkv'"}},
      // Named as MP4 or QuickTime but holding none of its boxes: not called one cut short.
      {"text named .mp4",
       [](const TempDir& d) { std::ofstream(d.file("junk.mp4")) << "not a video\n"; },
       {"junk.mp4", "out.mkv"},
       1,
       {"not a video the FFmpeg libraries can read", "'junk.mp4'"}},
      {"empty .mov",
       [](const TempDir& d) { std::ofstream(d.file("empty.mov")).flush(); },
       {"empty.mov", "out.mkv"},
       1,
       {"not a video the FFmpeg libraries can read", "'empty.mov'"}},
      {"no video stream",
       [](const TempDir& d) { writeWav(d.file("sound.wav")); },
       {"sound.wav", "out.mkv"},
       1,
       {"no video stream", "'sound.wav'"}},
      {"no such stream",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"--stream", "3", "clip.mkv", "out.mkv"},
       1,
       {"no stream 3", "'clip.mkv'"}},
      {"a stream that is not video",
       [](const TempDir& d) { writeWav(d.file("sound.wav")); },
       {"--stream", "0", "sound.wav", "out.mkv"},
       1,
       {"stream 0", "not a video stream", "'sound.wav'"}},
      {"unknown codec",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"--codec", "nosuchcodec", "clip.mkv", "out.mkv"},
       1,
       {"unknown codec 'nosuchcodec'", "'out.mkv'"}},
      {"output in a missing directory",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"clip.mkv", "nodir/out.mkv"},
       1,
       {"'nodir/out.mkv'", "does not exist"}},
      {"sequence in a missing directory",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"clip.mkv", "nodir/%03d.png"},
       1,
       {"'nodir/%03d.png'", "does not exist"}},
      // Root writes into any directory, so there the read-only place is sysfs.
      {"output in a read-only directory",
       [&](const TempDir& d) {
         writeVideo(d.file("clip.mkv"), clip);
         fs::create_directory(d.file("ro"));
         // Read and execute permission still let the path be looked up, but without write
         // permission no file can be created in it. The directory therefore exists and only
         // creating the output fails.
         fs::permissions(d.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
       },
       {"clip.mkv", root ? "/sys/torvane-out.mkv" : "ro/out.mkv"},
       1,
       {root ? "'/sys/torvane-out.mkv'" : "'ro/out.mkv'", "cannot create output"}},
      {"output over the input",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"clip.mkv", "./clip.mkv"},
       2,
       {"'./clip.mkv'", "would overwrite the input"}},
      {"pattern without %d",
       [&](const TempDir& d) { writeVideo(d.file("clip.mkv"), clip); },
       {"clip.mkv", "frames.png"},
       1,
       {"'frames.png'", "%d"}},
      {"corrupt image part-way",
       [&](const TempDir& d) {
         pngs(d, "in");
         // Keeps only the first third of the file. The image starts normally and breaks off, which
         // is damage inside the sequence and not a missing file that might end it early.
         const std::string third = readFile(d.file("in/003.png"));
         std::ofstream(d.file("in/003.png"), std::ios::binary) << third.substr(0, third.size() / 3);
       },
       {"--stop-on-damage", "in/%03d.png", "out.mkv"},
       1,
       {"'in/%03d.png'", "corrupt at frame 2"}},
      {"corrupt FFV1 part-way",
       [&](const TempDir& d) {
         writeVideo(d.file("clip.mkv"), clip);
         // The whole file is in memory before the stream below opens the same name and truncates
         // it.
         std::string bytes = readFile(d.file("clip.mkv"));
         // Flips bits in 400 bytes starting at six tenths of the file and leaves its length alone.
         // XOR with a nonzero value changes each byte it touches. The file must be longer than
         // 1000 bytes for the range to fit. Which frame is hit depends on the compressed sizes, so
         // the expected message gives no frame number.
         for (size_t i = bytes.size() * 6 / 10; i < bytes.size() * 6 / 10 + 400; ++i)
           bytes[i] ^= char(0x5A);
         std::ofstream(d.file("clip.mkv"), std::ios::binary) << bytes;
       },
       {"--stop-on-damage", "clip.mkv", "out.mkv"},
       1,
       {"'clip.mkv'", "corrupt at frame"}},
      {"frame size changes part-way",
       [&](const TempDir& d) {
         pngs(d, "in");
         fs::create_directory(d.file("small"));
         // Written in a directory of its own because the writer would number this single image
         // 001. The rename then puts it in place of the third image of the sequence.
         writeVideo(d.file("small/%03d.png"), syntheticClip(40, 32, 1, 99));
         fs::rename(d.file("small/001.png"), d.file("in/003.png"));
       },
       {"in/%03d.png", "out.mkv"},
       0,
       {"'in/%03d.png'", "frame 2", "80x64"}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.setup) c.setup(dir);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = runTool(args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.errors;
    // Holds for each case, the successful one included: -q silences the summary but not a warning
    // or an error, and neither may be repeated for later frames.
    EXPECT_EQ(countLines(r.errors), 1) << r.errors;
    for (const std::string& m : c.mentions)
      EXPECT_NE(r.errors.find(m), std::string::npos) << m << ": " << r.errors;
    // Whatever was written decodes, and holds the frames processed before the fault.
    if (fs::exists(dir.file("out.mkv"))) {
      const std::vector<Frame> out = readVideo(dir.file("out.mkv"));
      if (c.status == 0) {
        // Scaled to the first size from the odd frame on; the frames before it as usual.
        EXPECT_EQ(out.size(), clip.size());
        for (const Frame& f : out) EXPECT_EQ(sizeText(f.width, f.height), "80x64");
        // Guards the iterators below, which step two frames into the output.
        ASSERT_GE(out.size(), 2u);
        // The odd image is frame 2, so frames 0 and 1 were filtered before it arrived and must
        // match the undisturbed run exactly.
        EXPECT_EQ(firstDifference(std::vector<Frame>(out.begin(), out.begin() + 2),
                                  std::vector<Frame>(expected.begin(), expected.begin() + 2)),
                  -1);
      } else {
        // A run stopped by a fault must not look complete, so the output has to be shorter than
        // the clip. The frames it does hold are compared with the same number from the start of
        // the reference.
        EXPECT_LT(out.size(), clip.size());
        EXPECT_EQ(firstDifference(
                      out, std::vector<Frame>(expected.begin(), expected.begin() + out.size())),
                  -1);
      }
    }
  }
}

}  // namespace

namespace {

// The report's pictures of a sampled frame are the tool's own pictures of it:
// each full-size PNG decodes to the frame --show writes for that view, and
// each thumbnail to the means of the full picture's pixels. On a clip of odd
// size (partial blocks, a partial thumbnail column), in YUV and RGB.
TEST(ToolVideo, TheReportsPicturesAreTheViewsOfTheirFrames) {
  const int32_t w = 250, h = 37;  // a thumbnail factor of 2, with a column left over
  for (const bool rgb : {false, true}) {
    SCOPED_TRACE(rgb ? "RGB" : "YUV");
    TempDir dir;
    writeRaw(dir.file("clip.bgra"), syntheticClip(w, h, 4, 21));
    const std::vector<std::string> common = {"--raw", "250x37", "clip.bgra"};
    // Takes its arguments by value so that the insertions do not reach the caller's list.
    // Inserting at the front twice puts the raw input first, then --rgb if wanted, then the
    // caller's options and any output name.
    auto run = [&](std::vector<std::string> args) {
      if (rgb) args.insert(args.begin(), "--rgb");
      args.insert(args.begin(), common.begin(), common.end());
      const ToolResult r = runTool(args, dir.path());
      // The fatal form of this check cannot be used in a function that returns a value. The result
      // is returned instead, and the callers stop the test on false.
      EXPECT_EQ(r.status, 0) << r.errors;
      return r.status == 0;
    };
    ASSERT_TRUE(run({"--gain", "5", "--report", "rep"}));
    for (const char* view : {"source", "residual-after", "flow", "error"}) {
      SCOPED_TRACE(view);
      fs::create_directory(dir.file(view));
      std::vector<std::string> show = {"--show", view, std::string(view) + "/%d.png"};
      // The report was made with a gain of 5, so the residual view needs the same gain to give
      // equal pixels. The other views are compared without it.
      if (std::string(view) == "residual-after") show.insert(show.begin(), {"--gain", "5"});
      ASSERT_TRUE(run(show));
      const std::vector<Frame> shown = readVideo(dir.file(std::string(view) + "/%d.png"));
      ASSERT_EQ(shown.size(), 4u);
      // Frame 0 has no frame before it to be predicted from, so the comparison starts at 1. The
      // number in the report's file name is also the index into shown, which does include frame 0.
      for (int frame = 1; frame < 4; ++frame) {  // every predicted frame is sampled
        const std::string name = "rep/frame-" + std::to_string(frame) + "-" + view;
        const std::vector<Frame> full = readVideo(dir.file(name + ".png"));
        const std::vector<Frame> small = readVideo(dir.file(name + "-small.png"));
        ASSERT_EQ(full.size(), 1u);
        ASSERT_EQ(small.size(), 1u);
        ASSERT_EQ(full[0].width, w);
        // The mask keeps the 24 colour bits and drops the top byte, which carries no picture data.
        for (size_t k = 0; k < full[0].pixels.size(); ++k)
          ASSERT_EQ(full[0].pixels[k] & 0xFFFFFF, shown[size_t(frame)].pixels[k] & 0xFFFFFF)
              << "frame " << frame << ", pixel " << k;
        std::vector<Pixel32> means;
        int32_t mw = 0, mh = 0;
        // The row stride is in bytes: 250 pixels of 4 bytes make 1000. The call fills means and
        // sets mw and mh, which the thumbnail's size is then checked against before its pixels are
        // indexed.
        shrinkPicture(ConstPixelView{full[0].pixels.data(), ptrdiff_t(w) * 4, w, h}, 2, means, mw,
                      mh);
        ASSERT_EQ(small[0].width, mw);
        ASSERT_EQ(small[0].height, mh);
        for (size_t k = 0; k < means.size(); ++k)
          ASSERT_EQ(small[0].pixels[k] & 0xFFFFFF, means[k] & 0xFFFFFF) << "pixel " << k;
      }
    }
  }
}

}  // namespace
