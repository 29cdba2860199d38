// torvane-me on damaged and unusual input: small files made with the FFmpeg
// command line and then cut, joined or overwritten in the middle. Every case
// keeps as many frames as FFmpeg decodes from the same file, the same frames
// on one thread and on many, and says once per damaged stretch where it was;
// --stop-on-damage ends at the first damage with exit status 1. The display
// metadata cases check rotation and the colour matrix against files that
// state them, and the input checks the messages of sequences and raw files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include "video_test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace {

namespace fs = std::filesystem;

// Runs a shell command in dir; true when it exits 0.
bool shell(const TempDir& dir, const std::string& command) {
  // The cd runs first so relative names in the command resolve inside dir, and && keeps the
  // command from running in some other directory when the cd fails.
  const std::string full = "cd '" + dir.path() + "' && " + command + " >/dev/null 2>&1";
  // A missing program and a failing one both give a non-zero status, so callers can treat either
  // as a reason to skip.
  return std::system(full.c_str()) == 0;
}

// With -y a file left from an earlier step is replaced without a question, and -nostdin keeps
// ffmpeg from waiting on the terminal.
const char* const kFfmpeg = "ffmpeg -nostdin -v error -y";

// The frames FFmpeg's own command line decodes from the video stream.
int ffmpegFrameCount(const TempDir& dir, const std::string& input) {
  // The framemd5 muxer writes one line per frame after header lines that start with '#', so
  // counting the other lines counts frames. Passthrough timing matters: a constant output rate
  // could repeat or drop frames around damage and change the count.
  const std::string list = dir.file(".frames");
  // The exit status is ignored on purpose of the count: damaged input can make ffmpeg fail after
  // it has listed good frames. If no list appears, the result is 0.
  shell(dir, std::string(kFfmpeg) + " -i '" + input +
                 "' -map 0:v:0 -fps_mode passthrough -f framemd5 '" + list + "'");
  std::ifstream in(list);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') ++n;
  // Removed so that a later call in the same directory cannot count an old list.
  fs::remove(list);
  return n;
}

// The test clip: moving texture with a counter, `frames` frames at 25 fps.
std::string testSource(int frames, int w = 160, int h = 96) {
  // The text ends in an output option, so callers can append encoder options and the output name.
  // For example, testSource(40) asks for 160x96 and 40 frames, which is 1.6 s.
  return "-f lavfi -i testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
         ":rate=25 -frames:v " + std::to_string(frames);
}

// Damages count bytes from the fraction `at` of the file and leaves its length unchanged, so
// offsets stored in the container still point where they did. In a 10000-byte file, 0.5 and 600
// change bytes 5000 to 5599. The fixed seed gives the same garbage on every run.
void overwrite(const std::string& path, double at, size_t count, bool xorOnly) {
  std::string bytes = readFile(path);
  std::mt19937 random(7);
  const size_t start = size_t(double(bytes.size()) * at);
  // The upper bound is clamped to the file's end, so a small file is damaged over fewer bytes
  // instead of being written past its end.
  for (size_t i = start; i < std::min(bytes.size(), start + count); ++i)
    bytes[i] = xorOnly ? char(bytes[i] ^ 0x5A) : char(random());
  // The temporary stream closes at the end of this statement, so the bytes are flushed before
  // another program opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Keeps the leading fraction of the file: 0.6 of 10000 bytes leaves the first 6000.
void truncate(const std::string& path, double keep) {
  const std::string bytes = readFile(path);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << bytes.substr(0, size_t(double(bytes.size()) * keep));
}

// Keeps whole lines in the order they were printed, so comparing two results checks wording, frame
// numbers and order together.
std::vector<std::string> warnings(const std::string& errors) {
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);)
    if (line.find("warning:") != std::string::npos) lines.push_back(line);
  return lines;
}

// Transport streams consist of 188-byte packets, so the position is rounded down to a packet
// boundary. With 101 packets and 0.3, 30.3 becomes packet 30 at byte 5640. The file must hold at
// least one packet and `at` must be below 1.
void xorTransportPacket(const std::string& path, double at) {
  std::string bytes = readFile(path);
  const size_t packet = size_t(double(bytes.size() / 188) * at) * 188;
  // The 4-byte header stays intact, so the demuxer still finds the packet and assigns it to its
  // stream; the change falls on what follows the header.
  for (size_t i = packet + 4; i < packet + 188; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One way to break a file: the test encodes `input` with `encode`, then calls `damage` on it. The
// name is also what the tool's messages are searched for.
struct DamageCase {
  const char* name;
  const char* input;
  // The length of the intact clip, not the expected result; that is counted from the file after
  // the damage.
  int frames;
  const char* encode;  // ffmpeg's output options for the intact file
  std::function<bool(const TempDir&, const std::string& path)> damage;  // false: tools missing
};

const DamageCase kDamageCases[] = {
    {"mp4 with the index first, cut to 60%", "cut.mp4", 40, "-c:v libx264 -movflags faststart",
     [](const TempDir&, const std::string& path) { return truncate(path, 0.6), true; }},
    {"two transport streams joined", "joined.ts", 20, "-c:v libx264 -g 10",
     [](const TempDir& d, const std::string& path) {
       // Placed after the input, -ss drops generated pictures: 0.8 s at 25 fps is 20, so the
       // second clip goes on with the pattern where the first clip's 20 frames end.
       if (!shell(d,
                  std::string(kFfmpeg) + " " + testSource(40) + " -ss 0.8 -c:v libx264 -g 10 b.ts"))
         return false;
       // Opened for appending: a transport stream has no global header or index, so two can be
       // joined byte after byte.
       std::ofstream(path, std::ios::binary | std::ios::app) << readFile(d.file("b.ts"));
       return true;
     }},
    {"garbage in the middle of an mp4", "garbage.mp4", 40, "-c:v libx264",
     [](const TempDir&, const std::string& path) {
       return overwrite(path, 0.5, 600, false), true;
     }},
    // A third of the way in: damage there is in a reference frame the decoder notices.
    {"one transport stream packet XORed", "xored.ts", 40, "-c:v libx264 -g 10",
     [](const TempDir&, const std::string& path) { return xorTransportPacket(path, 0.3), true; }},
    {"garbage in an H.264 Matroska file", "h264.mkv", 40, "-c:v libx264",
     [](const TempDir&, const std::string& path) {
       return overwrite(path, 0.5, 600, false), true;
     }},
    {"FFV1 slices failing their checksums", "ffv1.mkv", 30, "-c:v ffv1 -level 3 -slicecrc 1",
     [](const TempDir&, const std::string& path) { return overwrite(path, 0.5, 300, true), true; }},
    // Where the decoder notices (it logs an overflow): much of such damage it cannot see.
    {"garbage in MPEG-4 part 2 (Microsoft) AVI", "msmpeg4.avi", 40, "-c:v msmpeg4 -q:v 3",
     [](const TempDir&, const std::string& path) {
       return overwrite(path, 0.35, 300, false), true;
     }},
    // The demuxer skips the broken cluster and says so (no checksum in the frames).
    {"20 kB of garbage in an FFV1 Matroska file", "cluster.mkv", 60, "-c:v ffv1",
     [](const TempDir&, const std::string& path) {
       return overwrite(path, 0.5, 20000, false), true;
     }},
    {"an image of a sequence cut short", "seq/%03d.png", 8, "",
     [](const TempDir& d, const std::string&) {
       return truncate(d.file("seq/004.png"), 0.4), true;
     }},
};

TEST(DamagedInput, EveryFrameTheLibrariesDecodeComesOutTheSameOnEveryThreadCount) {
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.file("seq"));
    if (!shell(dir, std::string(kFfmpeg) + " " + testSource(c.frames) + " " + c.encode + " '" +
                        c.input + "'") ||
        !c.damage(dir, dir.file(c.input)))
      GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
    const int expected = ffmpegFrameCount(dir, c.input);
    ASSERT_GT(expected, 2);

    // Default: every frame FFmpeg gets, one warning per damaged stretch, exit 0.
    const ToolResult one = runTool({"--threads", "1", c.input, "one.mkv"}, dir.path());
    ASSERT_EQ(one.status, 0) << one.errors;
    const std::vector<std::string> said = warnings(one.errors);
    ASSERT_GE(said.size(), 1u) << one.errors;
    for (const std::string& w : said) {
      EXPECT_NE(w.find("'" + std::string(c.input) + "' is damaged "), std::string::npos) << w;
      EXPECT_TRUE(w.find("after frame ") != std::string::npos ||
                  w.find("before its first frame") != std::string::npos)
          << w;
    }
    const std::string count = std::to_string(said.size()) +
                              (said.size() == 1 ? " damaged stretch" : " damaged stretches");
    EXPECT_NE(one.errors.find("; " + count + " in the input"), std::string::npos) << one.errors;
    const std::vector<Frame> frames = readVideo(dir.file("one.mkv"));
    EXPECT_EQ(int(frames.size()), expected);

    // The same frames and the same messages with many threads, and with a
    // lossy decoder's frame threads decoding ahead (4 at 13 threads) until the
    // damage sends it back to one thread.
    for (const char* decodeThreads : {"0", "2", "8"}) {
      SCOPED_TRACE(std::string("--decode-threads ") + decodeThreads);
      std::vector<std::string> args = {"--threads", "13", c.input, "many.mkv"};
      if (std::string(decodeThreads) != "0")
        args.insert(args.begin(), {"--decode-threads", decodeThreads});
      const ToolResult many = runTool(args, dir.path());
      ASSERT_EQ(many.status, 0) << many.errors;
      EXPECT_EQ(warnings(many.errors), said);
      EXPECT_EQ(firstDifference(readVideo(dir.file("many.mkv")), frames), -1);
    }

    // Damage beyond the frames a run takes is none of its business.
    const ToolResult early =
        runTool({"-q", "--stop-on-damage", "--frames", "2", c.input}, dir.path());
    EXPECT_EQ(early.status, 0) << early.errors;
    EXPECT_EQ(early.errors, "");

    // Strict: the intact frames before the first damage, then exit 1 naming it.
    for (const char* threads : {"1", "13"}) {
      SCOPED_TRACE(std::string("--stop-on-damage --threads ") + threads);
      const ToolResult strict =
          runTool({"-q", "--stop-on-damage", "--threads", threads, "--decode-threads",
                   std::string(threads) == "1" ? "1" : "8", c.input, "strict.mkv"},
                  dir.path());
      EXPECT_EQ(strict.status, 1) << strict.errors;
      EXPECT_EQ(warnings(strict.errors).size(), 0u) << strict.errors;
      const size_t at = strict.errors.find("is corrupt at frame ");
      ASSERT_NE(at, std::string::npos) << strict.errors;
      const int kept = std::atoi(strict.errors.c_str() + at + 20);
      const std::vector<Frame> before = readVideo(dir.file("strict.mkv"));
      EXPECT_EQ(int(before.size()), kept);
      EXPECT_LE(kept, expected);
      EXPECT_EQ(firstDifference(
                    before, std::vector<Frame>(
                                frames.begin(),
                                frames.begin() + std::min<size_t>(before.size(), frames.size()))),
                -1);
    }
  }
}

// The frame a run names: "damaged after frame N" gives N + 1, "corrupt at frame K" gives K.
int namedFrame(const std::string& errors) {
  for (const char* marker : {"is damaged after frame ", "is corrupt at frame "}) {
    const size_t at = errors.find(marker);
    if (at != std::string::npos)
      return std::atoi(errors.c_str() + at + std::strlen(marker)) + (marker[3] == 'd' ? 1 : 0);
  }
  return -1;
}

// Damage in a frame the decoder takes ahead of frames it still has to show
// (B-frames, a reordering delay) is named at the first frame that is not
// intact, the same in both modes: the frames before it equal the intact
// file's, the frame named does not. Scrolling content, so every frame differs.
TEST(DamagedInput, BothModesNameTheFirstFrameThatIsNotIntact) {
  const struct {
    const char* name;
    const char* input;
    const char* encode;
    double at, share;  // where the random bytes go, and how many, as shares of the file
  } cases[] = {
      {"H.264 with B-frames", "b.mp4", "-c:v libx264 -bf 3", 0.4, 0.02},
      {"H.264 without B-frames", "p.mp4", "-c:v libx264 -bf 0", 0.4, 0.02},
      {"MPEG-2 with B-frames", "b.mpg", "-c:v mpeg2video -q:v 4 -bf 2 -g 12", 0.4, 0.02},
      {"HEVC with B-frames", "b.mkv", "-c:v libx265 -x265-params log-level=none", 0.4, 0.02},
      {"MPEG-4 part 2 with B-frames", "b.avi", "-c:v mpeg4 -q:v 3 -bf 2", 0.4, 0.02},
      // Matroska skips the broken cluster: frames vanish, the demuxer says so.
      {"FFV1 Matroska", "ffv1.mkv", "-c:v ffv1 -level 3 -slicecrc 1", 0.5, 0.02},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!shell(dir, std::string(kFfmpeg) +
                        " -f lavfi -i testsrc2=size=320x240:rate=25,scroll=h=0.003:v=0.002"
                        " -frames:v 60 " +
                        c.encode + " " + c.input)) {
      std::cout << "skipped (no encoder): " << c.name << "\n";
      continue;
    }
    ASSERT_EQ(runTool({"-q", "--show", "source", c.input, "intact.mkv"}, dir.path()).status, 0);
    const std::vector<Frame> intact = readVideo(dir.file("intact.mkv"));
    const std::string bytes = readFile(dir.file(c.input));
    overwrite(dir.file(c.input), c.at, size_t(double(bytes.size()) * c.share), false);

    const ToolResult on = runTool({"-q", "--show", "source", c.input, "on.mkv"}, dir.path());
    ASSERT_EQ(on.status, 0) << on.errors;
    const int named = namedFrame(on.errors);
    ASSERT_GT(named, 0) << on.errors;
    const std::vector<Frame> out = readVideo(dir.file("on.mkv"));
    ASSERT_GT(int(out.size()), named);
    EXPECT_EQ(firstDifference(out, intact), named) << on.errors;

    for (const char* threads : {"1", "7"}) {
      SCOPED_TRACE(threads);
      const ToolResult stop = runTool(
          {"-q", "--stop-on-damage", "--threads", threads, "--show", "source", c.input, "s.mkv"},
          dir.path());
      EXPECT_EQ(stop.status, 1) << stop.errors;
      EXPECT_EQ(namedFrame(stop.errors), named) << stop.errors;
      const std::vector<Frame> kept = readVideo(dir.file("s.mkv"));
      EXPECT_EQ(int(kept.size()), named);
      EXPECT_EQ(firstDifference(kept, std::vector<Frame>(intact.begin(), intact.begin() + named)),
                -1);
    }
  }
}

// Frames missing by their timestamps, with nothing else to show for it, are
// damage where the container states a constant rate; variable-rate files,
// whose frames never kept one interval, are not damaged.
TEST(DamagedInput, FramesMissingByTheTimestampsAreDamageButAVariableRateIsNot) {
  const struct {
    const char* input;
    const char* select;  // the frames of 60 at 25 fps kept, timestamps as they were
    int missingAfter;    // the frame a gap follows; -1: no warning
  } cases[] = {
      {"gap.mkv", "not(between(n,20,24))", 19},
      {"gap.ts", "not(between(n,20,24))", 19},
      {"gap.nut", "not(between(n,20,24))", 19},
      {"vfr.mkv", "not(mod(n,2))+eq(mod(n,7),3)", -1},
      {"vfr.mp4", "not(mod(n,2))+eq(mod(n,7),3)", -1},
      {"vfr.ts", "not(mod(n,2))+eq(mod(n,7),3)", -1},
      {"vfr.nut", "not(mod(n,2))+eq(mod(n,7),3)", -1},
      {"slow-start.mkv", "gte(n,1)*not(eq(n,2))", -1},  // a longer first step: variable
      {"pairs.mkv", "lt(mod(n,4),2)", -1},              // one step, then three, over and over
      {"pattern.mkv", "lt(mod(n,8),6)", -1},            // frames dropped by a pattern: variable
  };
  for (const auto& c : cases)
    for (const bool piped : {false, true}) {
      // Read from a file, every frame's time is measured before the run; on a
      // pipe only the frames so far tell.
      SCOPED_TRACE(std::string(c.input) + (piped ? " on standard input" : ""));
      TempDir dir;
      if (!shell(dir, std::string(kFfmpeg) + " " + testSource(60, 64, 48) + " -vf \"select='" +
                          c.select + "'\" -fps_mode passthrough -c:v libx264 -bf 0 " + c.input))
        GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
      if (piped && fs::path(c.input).extension() == ".mp4") continue;  // its index is at the end
      const int frames = ffmpegFrameCount(dir, c.input);
      const std::string input = piped ? dir.file(c.input) : "/dev/null";
      const std::string name = piped ? "-" : c.input;
      const ToolResult on = runTool({name, "on.mkv"}, dir.path(), input);
      ASSERT_EQ(on.status, 0) << on.errors;
      EXPECT_EQ(int(readVideo(dir.file("on.mkv")).size()), frames);
      const ToolResult stop = runTool({"-q", "--stop-on-damage", name}, dir.path(), input);
      if (c.missingAfter < 0) {
        EXPECT_EQ(warnings(on.errors).size(), 0u) << on.errors;
        EXPECT_EQ(stop.status, 0) << stop.errors;
        continue;
      }
      ASSERT_EQ(warnings(on.errors).size(), 1u) << on.errors;
      EXPECT_NE(on.errors.find("after frame " + std::to_string(c.missingAfter) +
                               " (5 frames missing by the timestamps)"),
                std::string::npos)
          << on.errors;
      EXPECT_EQ(stop.status, 1) << stop.errors;
      EXPECT_EQ(namedFrame(stop.errors), c.missingAfter + 1) << stop.errors;
    }
}

// An image sequence with missing files is read past them, one warning per
// gap naming the files; the frames are those of the files present, in order.
TEST(DamagedInput, AnImageSequenceIsReadPastMissingFiles) {
  const struct {
    const char* name;
    std::vector<int> removed;  // of 1-20
    std::vector<std::string> said;
  } cases[] = {
      {"two missing", {8, 9}, {"after frame 6 ('seq/0008.png' and 'seq/0009.png' are missing)"}},
      // The demuxer takes 10-18 for one run; 15 then fails to open.
      {"two gaps, the second within the demuxer's range",
       {8, 9, 15, 16, 17},
       {"after frame 6 ('seq/0008.png' and 'seq/0009.png' are missing)",
        "after frame 11 (3 files missing, 'seq/0015.png' to 'seq/0017.png')"}},
      {"one missing", {2}, {"after frame 0 ('seq/0002.png' is missing)"}},
      {"the last ones missing: the end", {19, 20}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.file("seq"));
    if (!shell(dir, std::string(kFfmpeg) + " " + testSource(20, 32, 16) +
                        " -start_number 1 seq/%04d.png"))
      GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
    ASSERT_EQ(runTool({"-q", "--show", "source", "seq/%04d.png", "all.mkv"}, dir.path()).status, 0);
    std::vector<Frame> expected;
    const std::vector<Frame> all = readVideo(dir.file("all.mkv"));
    for (int n = 1; n <= 20; ++n)
      if (std::find(c.removed.begin(), c.removed.end(), n) == c.removed.end())
        expected.push_back(all[size_t(n - 1)]);
      else
        fs::remove(
            dir.file("seq/" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png"));

    const ToolResult on = runTool({"--show", "source", "seq/%04d.png", "on.mkv"}, dir.path());
    ASSERT_EQ(on.status, 0) << on.errors;
    const std::vector<std::string> said = warnings(on.errors);
    ASSERT_EQ(said.size(), c.said.size()) << on.errors;
    for (size_t i = 0; i < said.size(); ++i)
      EXPECT_NE(said[i].find("'seq/%04d.png' is damaged " + c.said[i]), std::string::npos)
          << said[i];
    EXPECT_EQ(firstDifference(readVideo(dir.file("on.mkv")), expected), -1);
    const std::string info = runTool({"--info", "seq/%04d.png"}, dir.path()).output;
    EXPECT_NE(info.find("frames:       about " + std::to_string(expected.size()) + " ("),
              std::string::npos)
        << info;

    const ToolResult stop = runTool({"-q", "--stop-on-damage", "seq/%04d.png"}, dir.path());
    EXPECT_EQ(stop.status, c.said.empty() ? 0 : 1) << stop.errors;
    if (!c.said.empty()) {
      EXPECT_EQ(namedFrame(stop.errors), namedFrame(on.errors)) << stop.errors;
    }
  }
}

// An MP4 or QuickTime file a pipe cannot read is said to be one, not damaged.
TEST(DamagedInput, AnMp4WhoseIndexCannotBeReachedSaysWhy) {
  TempDir dir;
  const struct {
    const char* name;
    const char* flags;
  } layouts[] = {
      {"end", ""}, {"fast", "-movflags faststart"}, {"frag", "-movflags frag_keyframe+empty_moov"}};
  for (const auto& l : layouts)
    for (const char* ext : {".mp4", ".mov"})
      if (!shell(dir, std::string(kFfmpeg) + " " + testSource(20) + " -c:v libx264 " + l.flags +
                          " " + l.name + ext))
        GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
  const std::string end = readFile(dir.file("end.mp4"));
  std::ofstream(dir.file("cut.mp4"), std::ios::binary) << end.substr(0, end.size() / 2);
  const struct {
    const char* input;
    bool piped;
    const char* says;  // "": reads every frame
  } cases[] = {
      {"end.mp4", true, "with its index at the end, which a pipe cannot reach"},
      {"end.mov", true, "with its index at the end, which a pipe cannot reach"},
      {"fast.mp4", true, ""},
      {"fast.mov", true, ""},
      {"frag.mp4", true, ""},
      {"end.mp4", false, ""},
      {"cut.mp4", false, "without its index"},
      {"cut.mp4", true, "without its index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.piped ? " on standard input" : ""));
    const ToolResult r = c.piped ? runTool({"-", "out.mkv"}, dir.path(), dir.file(c.input))
                                 : runTool({c.input, "out.mkv"}, dir.path());
    if (*c.says == '\0') {
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(warnings(r.errors).size(), 0u) << r.errors;
      EXPECT_EQ(readVideo(dir.file("out.mkv")).size(), 20u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.errors;
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("-movflags faststart"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("damaged"), std::string::npos) << r.errors;
  }
}

// The undamaged originals of the cases above give no warning.
TEST(DamagedInput, IntactFilesGiveNoWarning) {
  TempDir dir;
  // Each clip has 30 frames so that one summary text fits all the containers.
  const std::string make[] = {
      std::string(kFfmpeg) + " " + testSource(30) + " -c:v libx264 a.mp4",
      std::string(kFfmpeg) + " " + testSource(30) + " -c:v libx264 -g 10 a.ts",
      std::string(kFfmpeg) + " " + testSource(30) + " -c:v ffv1 -level 3 -slicecrc 1 a.mkv",
      std::string(kFfmpeg) + " " + testSource(30) + " -c:v msmpeg4 -q:v 3 a.avi",
  };
  for (const std::string& command : make)
    if (!shell(dir, command)) GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
  for (const char* input : {"a.mp4", "a.ts", "a.mkv", "a.avi"}) {
    SCOPED_TRACE(input);
    // With --stop-on-damage a false alarm would also show as exit status 1, not just as a message.
    const ToolResult r = runTool({"--stop-on-damage", input}, dir.path());
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(warnings(r.errors).size(), 0u) << r.errors;
    EXPECT_NE(r.errors.find("30 frames in"), std::string::npos) << r.errors;
    EXPECT_EQ(r.errors.find("damaged"), std::string::npos) << r.errors;
  }
}

// A copy of `in` (one video stream) in a QuickTime file whose display matrix
// turns the picture by `degrees` counter-clockwise, mirrored left to right with hflip.
void remuxWithDisplayMatrix(const std::string& in, const std::string& out, double degrees,
                            bool hflip) {
  av_log_set_level(AV_LOG_ERROR);  // the muxer's note on FFV1's codec tag
  AVFormatContext* src = nullptr;
  ASSERT_GE(avformat_open_input(&src, in.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(src, nullptr), 0);
  AVFormatContext* dst = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&dst, nullptr, "mov", out.c_str()), 0);
  AVStream* st = avformat_new_stream(dst, nullptr);
  avcodec_parameters_copy(st->codecpar, src->streams[0]->codecpar);
  // The tag copied from the source belongs to the other container; zero lets the QuickTime muxer
  // choose its own.
  st->codecpar->codec_tag = 0;
  // Only a request: writing the header may change the stream's time base, which is why the packets
  // below are rescaled to st->time_base as it stands afterwards.
  st->time_base = src->streams[0]->time_base;
  // The display matrix is nine 32-bit integers. The stream owns this memory, so freeing dst
  // releases it.
  auto* matrix = reinterpret_cast<int32_t*>(
      av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  ASSERT_NE(matrix, nullptr);
  av_display_rotation_set(matrix, degrees);
  // The flip alters the matrix already there, while setting the rotation overwrites it, so the
  // rotation has to come first.
  if (hflip) av_display_matrix_flip(matrix, 1, 0);
  ASSERT_GE(avio_open(&dst->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(dst, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(src, pkt) >= 0) {
    // The new file has a single stream, so packets of other streams are skipped, and index 0 is
    // right in both files.
    if (pkt->stream_index == 0) {
      av_packet_rescale_ts(pkt, src->streams[0]->time_base, st->time_base);
      // The byte position refers to the source file and has no meaning in the copy.
      pkt->pos = -1;
      ASSERT_GE(av_interleaved_write_frame(dst, pkt), 0);
    }
    // The write call takes over the packet's data and leaves it blank, so this matters for the
    // skipped packets and does nothing for written ones.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  // The QuickTime index is written here, so this must come before the file is closed, and the
  // close before the context that holds its handle is freed.
  av_write_trailer(dst);
  avio_closep(&dst->pb);
  avformat_free_context(dst);
  avformat_close_input(&src);
}

// Raw bgr0 frames as FFmpeg's command line turns them upright by default.
std::vector<Frame> ffmpegUpright(const TempDir& dir, const std::string& input, int32_t w,
                                 int32_t h) {
  EXPECT_TRUE(shell(
      dir, std::string(kFfmpeg) + " -i " + input + " -pix_fmt bgr0 -f rawvideo upright.bgra"));
  // Raw video carries no size, so w and h must be those of the picture after turning.
  std::vector<Frame> frames = readRaw(dir.file("upright.bgra"), w, h);
  // The fourth byte of bgr0 is padding; clearing it leaves only colour to compare.
  for (Frame& f : frames)
    for (Pixel32& p : f.pixels) p &= 0x00FFFFFFu;
  return frames;
}

TEST(DisplayMetadata, RotationIsAppliedAsFFmpegDoes) {
  TempDir dir;
  writeVideo(dir.file("coded.mkv"), syntheticClip(48, 32, 3, 5));  // FFV1 bgr0: lossless
  const std::vector<Frame> coded = readVideo(dir.file("coded.mkv"));
  const struct {
    double degrees;
    bool hflip;
    const char* info;  // the rotation --info reports
  } cases[] = {
      {90, false, "90 degrees clockwise"}, {-90, false, "90 degrees counter-clockwise"},
      {180, false, "180 degrees"},         {90, true, "90 degrees counter-clockwise, mirrored"},
      {0, true, "mirrored left to right"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + (c.hflip ? " mirrored" : ""));
    remuxWithDisplayMatrix(dir.file("coded.mkv"), dir.file("turned.mov"), c.degrees, c.hflip);
    const ToolResult info = runTool({"--info", "turned.mov"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.errors;
    EXPECT_NE(info.output.find("rotation:     " + std::string(c.info)), std::string::npos)
        << info.output;
    // Adding 360 makes negative angles positive before the remainder: -90 gives 270, then 90, so
    // width and height swap; 180 gives 540, then 0, so they stay.
    const bool sideways = std::fabs(std::fmod(c.degrees + 360, 180) - 90) < 1;
    const int32_t w = sideways ? 32 : 48, h = sideways ? 48 : 32;
    EXPECT_NE(info.output.find("size:         " + std::to_string(w) + "x" + std::to_string(h)),
              std::string::npos)
        << info.output;
    ToolResult r = runTool({"-q", "--show", "source", "turned.mov", "upright.mkv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(
        firstDifference(readVideo(dir.file("upright.mkv")), ffmpegUpright(dir, "turned.mov", w, h)),
        -1);
    r = runTool({"-q", "--no-autorotate", "--show", "source", "turned.mov", "coded-out.mkv"},
                dir.path());
    ASSERT_EQ(r.status, 0) << r.errors;
    // Without autorotation the display matrix must have no effect on the pictures, so the coded
    // 48x32 frames come back.
    EXPECT_EQ(firstDifference(readVideo(dir.file("coded-out.mkv")), coded), -1);
  }
}

// Untagged YUV follows the players: BT.709 from 720 rows up, BT.601 below;
// a stated matrix is used as stated, and a value no matrix has counts as untagged.
TEST(DisplayMetadata, UntaggedYuvFollowsThePlayersConvention) {
  TempDir dir;
  // FFV1 is lossless and yuv444p keeps full colour resolution, so neither compression nor chroma
  // scaling disturbs the comparison of matrices.
  auto make = [&](const std::string& name, int rows, const std::string& tag) {
    return shell(dir, std::string(kFfmpeg) + " -f lavfi -i testsrc2=size=32x" +
                          std::to_string(rows) +
                          ":rate=25 -frames:v 2 -c:v ffv1 -pix_fmt yuv444p " + tag + " " + name);
  };
  // Each call replaces out.bgra, so the bytes are read back before the next one.
  auto source = [&](const std::string& input) {
    const ToolResult r = runTool({"-q", "--show", "source", input, "out.bgra"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.errors;
    return readFile(dir.file("out.bgra"));
  };
  auto matrixLine = [&](const std::string& input) {
    const std::string out = runTool({"--info", input}, dir.path()).output;
    const size_t at = out.find("matrix:");
    // Cuts out the one line; if there is none, the whole output is returned so that a failed check
    // shows it.
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
  };
  for (const int rows : {576, 720}) {
    SCOPED_TRACE(rows);
    const std::string r = std::to_string(rows);
    if (!make("plain" + r + ".mkv", rows, "") ||
        !make("bt709-" + r + ".mkv", rows, "-colorspace bt709") ||
        !make("bt601-" + r + ".mkv", rows, "-colorspace smpte170m"))
      GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
    const std::string plain = source("plain" + r + ".mkv");
    const std::string bt709 = source("bt709-" + r + ".mkv"), bt601 = source("bt601-" + r + ".mkv");
    // If both matrices gave the same bytes, the next comparison could not tell which one the
    // untagged file used.
    ASSERT_NE(bt709, bt601);
    EXPECT_EQ(plain, rows >= 720 ? bt709 : bt601);
    EXPECT_NE(matrixLine("plain" + r + ".mkv")
                  .find(rows >= 720 ? "BT.709 (not stated" : "BT.601 (not stated"),
              std::string::npos)
        << matrixLine("plain" + r + ".mkv");
    EXPECT_NE(matrixLine("bt709-" + r + ".mkv").find("BT.709 (as the stream states)"),
              std::string::npos);

    // The Matroska colour element rewritten to 255, a value no matrix has.
    std::string bytes = readFile(dir.file("bt709-" + r + ".mkv"));
    // The explicit length makes the search cover exactly these four bytes. Only the last is
    // changed below, from 1 to 255, so the file keeps its length and layout.
    const size_t at = bytes.find(std::string("\x55\xB1\x81\x01", 4));
    ASSERT_NE(at, std::string::npos);
    bytes[at + 3] = char(0xFF);
    std::ofstream(dir.file("odd" + r + ".mkv"), std::ios::binary) << bytes;
    EXPECT_EQ(source("odd" + r + ".mkv"), plain);
    EXPECT_NE(matrixLine("odd" + r + ".mkv").find("stated as 255"), std::string::npos);
  }
}

// 0.4 s of sound and 10 frames of 32x16 pictures.
const char* const kAudioAndVideo =
    " -f lavfi -i sine=duration=0.4 -f lavfi -i testsrc2=size=32x16:rate=25:duration=0.4";

// One run of the tool: `make` prepares the files in an empty directory, `args` are run there, and
// the remaining fields describe the result.
struct InputCase {
  const char* name;
  std::function<bool(const TempDir&)> make;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> mentions;  // in stderr, or stdout for --info
  int frames;                         // in out.mkv when status 0; -1: not checked
};

TEST(InputChecks, SequencesStreamsAudioAndRawSizes) {
  auto sequence = [](int first, int count) {
    // The numbers are captured by value because this lambda runs after sequence() has returned.
    // For example, sequence(7, 4) writes seq/007.png to seq/010.png.
    return [first, count](const TempDir& d) {
      fs::create_directory(d.file("seq"));
      if (!shell(d, std::string(kFfmpeg) + " " + testSource(count, 32, 16) + " -start_number " +
                        std::to_string(first) + " seq/%03d.png"))
        return false;
      return true;
    };
  };
  // A sequence's first image is looked for from 000 to 004, as the expected message shows, so one
  // starting at 3 is found and one starting at 7 needs the option.
  const std::vector<InputCase> cases = {
      {"sequence from 3, found as FFmpeg finds it",
       sequence(3, 4),
       {"seq/%03d.png", "out.mkv"},
       0,
       {},
       4},
      {"sequence from 7 needs --start-number",
       sequence(7, 4),
       {"seq/%03d.png", "out.mkv"},
       1,
       {"'seq/%03d.png'", "'seq/000.png'", "'seq/004.png'", "--start-number"},
       -1},
      {"--start-number 7",
       sequence(7, 4),
       {"--start-number", "7", "seq/%03d.png", "out.mkv"},
       0,
       {},
       4},
      {"--start-number past the files",
       sequence(7, 4),
       {"--start-number", "20", "seq/%03d.png", "out.mkv"},
       1,
       {"'seq/%03d.png'", "'seq/020.png'", "--start-number 20"},
       -1},
      {"--start-number on a video file",
       [](const TempDir& d) {
         return shell(d, std::string(kFfmpeg) + kAudioAndVideo + " -c:v ffv1 av.mkv");
       },
       {"--start-number", "1", "av.mkv", "out.mkv"},
       1,
       {"--start-number", "'av.mkv'", "%d"},
       -1},
      {"audio is not written",
       [](const TempDir& d) {
         return shell(d,
                      std::string(kFfmpeg) + kAudioAndVideo + " -c:v ffv1 -c:a pcm_s16le av.mkv");
       },
       {"av.mkv", "out.mkv"},
       0,
       {"; the input's audio is not written"},
       10},
      {"--info lists every stream",
       [](const TempDir& d) {
         // Mapping the sound first makes the video stream 1, so the listing is checked with a
         // video stream that is not the first. 0.4 s at 25 fps gives the 10 frames.
         return shell(d, std::string(kFfmpeg) + kAudioAndVideo +
                             " -map 0:a -map 1:v -c:v ffv1 -c:a pcm_s16le av.mkv");
       },
       {"--info", "av.mkv"},
       0,
       {"stream:       1 of 2", "stream 0:   audio: pcm_s16le",
        "stream 1:   video: ffv1, 32x16  (read)", "frames:       about 10 (from the duration",
        "range:", "rotation:     none", "field order:"},
       -1},
      {"raw file shorter than one frame",
       [](const TempDir& d) {
         // One frame of 16384x16384 at 4 bytes per pixel needs 1073741824 bytes, far more than
         // these 1000, and the message must state both sizes.
         std::ofstream(d.file("small.bgra"), std::ios::binary) << std::string(1000, 'x');
         return true;
       },
       {"--raw", "16384x16384", "small.bgra", "out.bgra"},
       1,
       {"'small.bgra'", "1000 bytes", "16384x16384", "1073741824 bytes"},
       -1},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case keeps images of an earlier sequence from being found by the next.
    TempDir dir;
    if (!c.make(dir)) GTEST_SKIP() << "the ffmpeg command line cannot make the test files";
    const ToolResult r = runTool(c.args, dir.path());
    EXPECT_EQ(r.status, c.status) << r.errors;
    for (const std::string& m : c.mentions)
      EXPECT_NE((r.errors + r.output).find(m), std::string::npos)
          << m << ": " << r.errors << r.output;
    if (c.status != 0) {
      // A refused run must explain itself in exactly one line, counted by its newline.
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    }
    if (c.frames >= 0) {
      EXPECT_EQ(int(readVideo(dir.file("out.mkv")).size()), c.frames);
    }
  }
  // FFmpeg finds the same first image of a sequence from 3.
  TempDir dir;
  // Asserted, not skipped: the cases above have already shown that ffmpeg can make these files.
  ASSERT_TRUE(sequence(3, 4)(dir));
  EXPECT_EQ(ffmpegFrameCount(dir, "seq/%03d.png"), 4);
}

}  // namespace
