// The library reader and writer on their own: lossless RGB clips come back
// unchanged, and the output kind follows the file name.
#include <gtest/gtest.h>

#include <filesystem>

#include "video_sink.h"
#include "video_source.h"
#include "video_test_support.h"

namespace {

struct LosslessKind {
  const char* name;
  const char* file;         // in the temp dir
  const char* pixelFormat;  // forced on the writer; "" for its default
  const char* codec;
};

// Every RGB layout a lossless clip commonly arrives in.
const LosslessKind kLosslessKinds[] = {
    {"ffv1 bgr0 mkv", "clip.mkv", "", ""},
    {"ffv1 gbrp10 mkv", "clip-gbrp10.mkv", "gbrp10le", ""},
    {"ffv1 bgra mkv", "clip-bgra.mkv", "bgra", ""},
    {"ffv1 bgr0 avi", "clip-ffv1.avi", "", "ffv1"},
    {"png rgb24", "png/%03d.png", "", ""},
    {"png rgba", "pnga/%03d.png", "rgba", ""},
    {"png rgb48", "png48/%03d.png", "rgb48be", ""},
    {"rawvideo bgr24 avi", "clip-raw.avi", "bgr24", "rawvideo"},
    {"rawvideo bgr0 nut", "clip-raw.nut", "", "rawvideo"},
    {"bmp bgr24", "bmp/%03d.bmp", "", ""},
    {"tiff rgb24", "tif/%03d.tif", "", ""},
};

TEST(VideoIo, LosslessRgbClipsReadBackUnchanged) {
  TempDir dir;
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{80, 64}, std::pair{256, 256},
                             std::pair{17, 9}, std::pair{1, 1}}) {
    const std::vector<Frame> clip = syntheticClip(w, h, 4, uint32_t(w * 31 + h));
    for (const LosslessKind& k : kLosslessKinds) {
      SCOPED_TRACE(std::string(k.name) + " " + std::to_string(w) + "x" + std::to_string(h));
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      const std::string name = k.file;
      const size_t slash = name.find('/');
      const std::string sub = slash == std::string::npos ? "" : name.substr(0, slash) + "-" + size;
      if (!sub.empty()) std::filesystem::create_directory(dir.file(sub));
      const std::string file = sub.empty() ? size + "-" + name : sub + name.substr(slash);
      writeVideo(dir.file(file), clip, k.pixelFormat, k.codec);
      const std::vector<Frame> back = readVideo(dir.file(file));
      EXPECT_EQ(firstDifference(back, clip), -1);
      for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].index, int64_t(i));
    }
  }
}

TEST(VideoIo, PaddingBitsNeverReachThePicture) {
  // Bits 24-31 of the tool's frames carry nothing: a PNG gets no alpha channel,
  // and a format with alpha gets it opaque, so a residual never turns invisible.
  TempDir dir;
  std::vector<Frame> clip = syntheticClip(32, 16, 2, 5);
  std::vector<Frame> marked = clip;
  for (Frame& f : marked)
    for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] |= uint32_t(i * 37 % 256) << 24;
  std::filesystem::create_directory(dir.file("p"));
  writeVideo(dir.file("p/%02d.png"), marked);
  writeVideo(dir.file("clip.mkv"), marked);
  for (const char* f : {"p/%02d.png", "clip.mkv"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(firstDifference(readVideo(dir.file(f)), clip), -1);
  }
  EXPECT_EQ(VideoFrameSource(dir.file("p/%02d.png"), -1).info().pixelFormat, "rgb24");
  EXPECT_EQ(VideoFrameSource(dir.file("clip.mkv"), -1).info().pixelFormat, "bgr0");
  // A forced alpha format gets alpha 255: stored raw, each frame's first row
  // appears in the file as B, G, R, 255 for every pixel.
  writeVideo(dir.file("clip-bgra.avi"), marked, "bgra", "rawvideo");
  EXPECT_EQ(firstDifference(readVideo(dir.file("clip-bgra.avi")), clip), -1);
  const std::string bytes = readFile(dir.file("clip-bgra.avi"));
  for (const Frame& f : clip) {
    std::string row;
    for (int x = 0; x < f.width; ++x) {
      for (int b = 0; b < 3; ++b) row += char((f.pixels[size_t(x)] >> (8 * b)) & 0xFF);
      row += char(0xFF);
    }
    EXPECT_NE(bytes.find(row), std::string::npos) << "frame " << f.index;
  }
}

TEST(VideoIo, OutputKindFollowsTheName) {
  const struct {
    const char* path;
    OutputKind kind;
  } cases[] = {
      {"-", OutputKind::Raw},
      {"out.bgra", OutputKind::Raw},
      {"out.BGRA", OutputKind::Raw},
      {"out.raw", OutputKind::Raw},
      {"/dev/null", OutputKind::Raw},  // a device takes raw frames, as standard output does
      {"out", OutputKind::Unknown},
      {"out.dat", OutputKind::Unknown},
      {"dir.d/out", OutputKind::Unknown},
      {"result.mp5", OutputKind::Unknown},
      {"out.mkv", OutputKind::Video},
      {"OUT.MP4", OutputKind::Video},
      {"out.avi", OutputKind::Video},
      {"out.mov", OutputKind::Video},
      {"out.y4m", OutputKind::Video},
      {"frames/%05d.png", OutputKind::ImageSequence},
      {"f%d.png", OutputKind::ImageSequence},
      {"f%03d.bmp", OutputKind::ImageSequence},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(classifyOutput(c.path), c.kind);
  }
  for (const char* bad : {"out.png", "frames/%s.png", "f%d%d.png", "100%.png"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(classifyOutput(bad), ToolError);
  }
}

// A name no format claims is refused with the nearest known extension, when
// one is close, and the list of them.
TEST(VideoIo, UnknownOutputNamesSuggestTheNearestExtension) {
  const struct {
    const char* path;
    const char* hint;  // "": no suggestion
  } cases[] = {
      {"result.mp5", "(did you mean .mp4?)"},
      {"result_mp4", "(did you mean result.mp4?)"},
      {"d.x/clip-MKV", "(did you mean clip.MKV?)"},
      {"out.mkvv", "(did you mean .mkv?)"},
      {"out.mp", "(did you mean .mp4?)"},
      {"out.bgr", "(did you mean .bgra?)"},
      {"frames.pnj", "(did you mean .png?)"},
      {"out.dat", ""},
      {"out", ""},
      {"result.verylongname", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(classifyOutput(c.path), OutputKind::Unknown);
    const std::string message = outputNameProblem(c.path);
    EXPECT_EQ(message, unknownOutputMessage(c.path));
    EXPECT_NE(message.find(std::string("output '") + c.path + "'"), std::string::npos) << message;
    EXPECT_NE(message.find(".mkv .mov .avi"), std::string::npos) << message;
    if (*c.hint) EXPECT_NE(message.find(c.hint), std::string::npos) << message;
    else EXPECT_EQ(message.find("did you mean"), std::string::npos) << message;
  }
  for (const char* known : {"out.mkv", "out.raw", "-", "f%d.png", "out.png"})
    EXPECT_EQ(outputNameProblem(known), "") << known;
}

}  // namespace
