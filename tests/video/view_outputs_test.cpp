// The tool's views end to end: --arrows over every picture, and the mosaic's
// quadrants against the single views, through the raw and lossless outputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "video_test_support.h"
#include "views/tool_views.h"

namespace {

namespace fs = std::filesystem;

struct Tip {
  int64_t frame;
  int32_t x, y;
  int size;  // the head's size
};

// Where each drawn vector ends, from the vectors CSV: a block's from its
// centre, a split block's four from its quarters' centres.
std::vector<Tip> vectorTips(const std::string& csv) {
  static const int kSubOffset[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
  std::vector<Tip> tips;
  std::istringstream in(readFile(csv));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    long long frame;
    int row, col, sub, dx, dy, kind, error, split;
    if (std::sscanf(line.c_str(), "%lld,%d,%d,%d,%d,%d,%d,%d,%d", &frame, &row, &col, &sub, &dx,
                    &dy, &kind, &error, &split) != 9)
      continue;
    if (sub < 0 && split) continue;  // its quarters follow
    const int32_t cx = 16 * col + 8 + (sub < 0 ? 0 : kSubOffset[sub][0]);
    const int32_t cy = 16 * row + 8 + (sub < 0 ? 0 : kSubOffset[sub][1]);
    tips.push_back({frame, cx + dx, cy + dy, sub < 0 ? kBlockArrowHead : kQuarterArrowHead});
  }
  return tips;
}

std::string sizeText(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

std::vector<std::string> split(const std::string& words) {
  std::vector<std::string> out;
  std::istringstream in(words);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

// --arrows is the filter's overlay with heads: over every picture, the
// filter's and the tool's, it differs from --vectors only within a head's
// size of a vector's end; it implies --vectors.
TEST(ViewOutputs, ArrowsChangeOnlyThePixelsAtTheVectorsEnds) {
  TempDir dir;
  const int32_t w = 320, h = 240;
  const char* pictures[] = {"--show source",           "--show compensated",
                            "--show residual-after",   "--show residual-before --gain 5 --rgb",
                            "--show flow --no-legend", "--show error --no-legend"};
  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    auto run = [&](const std::string& extra, const std::string& out) {
      std::vector<std::string> args = split(std::string(picture) + " " + extra);
      for (const std::string a : {"-q", "--demo", "--frames", "3"}) args.push_back(a);
      args.push_back(out);
      const ToolResult r = runTool(args, dir.path());
      EXPECT_EQ(r.status, 0) << r.errors;
      return readRaw(dir.file(out), w, h);
    };
    const std::vector<Frame> lines = run("--vectors", "lines.bgra");
    const std::vector<Frame> arrows = run("--arrows --vectors-csv tips.csv", "arrows.bgra");
    EXPECT_EQ(firstDifference(run("--arrows --vectors", "both.bgra"), arrows), -1);
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(arrows.size(), 3u);
    const std::vector<Tip> tips = vectorTips(dir.file("tips.csv"));
    size_t changed = 0;
    for (size_t f = 0; f < lines.size(); ++f) {
      std::vector<bool> nearTip(size_t(w) * h, false);
      for (const Tip& t : tips) {
        if (t.frame != int64_t(f)) continue;
        for (int32_t y = t.y - t.size; y <= t.y + t.size; ++y)
          for (int32_t x = t.x - t.size; x <= t.x + t.size; ++x)
            if (x >= 0 && y >= 0 && x < w && y < h) nearTip[size_t(y) * w + x] = true;
      }
      for (size_t i = 0; i < nearTip.size(); ++i) {
        if (lines[f].pixels[i] == arrows[f].pixels[i]) continue;
        ++changed;
        ASSERT_TRUE(nearTip[i]) << "frame " << f << " pixel " << i % w << "," << i / w;
      }
    }
    EXPECT_GT(changed, 100u);
  }
}

// Each quadrant of --show mosaic is the single view of its name pixel for
// pixel, but for its label box, with the same vectors, arrows, gain and
// arithmetic, on odd sizes too; the lossless outputs hold the doubled frames.
TEST(ViewOutputs, MosaicQuadrantsAreTheSingleViews) {
  const struct {
    int32_t w, h;
    const char* options;
  } cases[] = {
      {77, 61, ""},
      {64, 48, "--vectors"},
      {53, 37, "--arrows --rgb --gain 6"},
      {160, 96, "--vectors --gain 2 --no-legend"},
      {1, 1, "--arrows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(sizeText(c.w, c.h) + " " + c.options);
    TempDir dir;
    const std::vector<Frame> clip = syntheticClip(c.w, c.h, 4, 5);
    writeRaw(dir.file("clip.bgra"), clip);
    const std::string options = c.options;
    const std::vector<std::string> extra = split(options);
    // The options without --gain, for the pictures that are no residual (which refuse it).
    std::vector<std::string> noGain;
    int gain = kDefaultGain;
    for (size_t k = 0; k < extra.size(); ++k)
      if (extra[k] == "--gain") gain = std::atoi(extra[++k].c_str());
      else noGain.push_back(extra[k]);
    auto run = [&](std::vector<std::string> args, const std::vector<std::string>& options,
                   const std::string& out) {
      for (const std::string& a :
           {std::string("-q"), std::string("--raw"), sizeText(c.w, c.h), std::string("clip.bgra")})
        args.push_back(a);
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(out);
      const ToolResult r = runTool(args, dir.path());
      EXPECT_EQ(r.status, 0) << r.errors;
      EXPECT_EQ(r.errors, "");
    };
    run({"--show", "mosaic"}, extra, "mosaic.bgra");
    const std::vector<Frame> mosaic = readRaw(dir.file("mosaic.bgra"), 2 * c.w, 2 * c.h);
    ASSERT_EQ(mosaic.size(), clip.size());
    const char* views[4] = {"source", "residual-before", "residual-after", "flow"};
    for (int q = 0; q < 4; ++q) {
      SCOPED_TRACE(views[q]);
      run({"--show", views[q]}, q == 1 || q == 2 ? extra : noGain, "single.bgra");
      const std::vector<Frame> view = readRaw(dir.file("single.bgra"), c.w, c.h);
      ASSERT_EQ(view.size(), clip.size());
      const LabelBox box = mosaicLabelBox(c.w, c.h, mosaicLabel(q, gain));
      EXPECT_GT(box.width * box.height, 0);
      const int32_t left = (q & 1) * c.w, top = (q >> 1) * c.h;
      for (size_t f = 0; f < clip.size(); ++f) {
        int inBox = 0;
        for (int32_t y = 0; y < c.h; ++y)
          for (int32_t x = 0; x < c.w; ++x) {
            const Pixel32 got = mosaic[f].pixels[size_t(top + y) * 2 * c.w + left + x];
            const Pixel32 want = view[f].pixels[size_t(y) * c.w + x];
            const bool labelled =
                x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            if (labelled) {
              inBox += got == kLegendBackground;
              continue;
            }
            ASSERT_EQ(got, want) << "frame " << f << " pixel " << x << "," << y;
          }
        EXPECT_GT(inBox, box.width * box.height / 2) << "frame " << f;
      }
    }
    // The lossless outputs take the doubled size and hold the same frames.
    fs::create_directory(dir.file("seq"));
    for (const char* out : {"mosaic.mkv", "seq/%03d.png"}) {
      SCOPED_TRACE(out);
      run({"--show", "mosaic"}, extra, out);
      const std::vector<Frame> back = readVideo(dir.file(out));
      ASSERT_EQ(back.size(), mosaic.size());
      EXPECT_EQ(back[0].width, 2 * c.w);
      EXPECT_EQ(back[0].height, 2 * c.h);
      EXPECT_EQ(firstDifference(back, mosaic), -1);
    }
  }
}
