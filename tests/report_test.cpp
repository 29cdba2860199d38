// The report's parts: the choice of sampled frames against a plain choice
// made from every frame at the end, the PNG writer decoded back bit for bit,
// the thumbnails against plain means, and the page's text kept in its place.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "png_writer.h"
#include "report.h"
#include "report_page.h"
#include "report_samples.h"

namespace {

// Offers every frame's gain as the run does, keeping the files the changes
// ask for; after each frame those are exactly the frames sampled, never more
// than the bound. Returns the choice at the end.
ReportSamples sampleAll(const std::vector<double>& gains, int64_t expected) {
  ReportSamples s = startSamples(expected);
  std::set<int64_t> files;
  for (int64_t i = 1; i < int64_t(gains.size()); ++i) {
    const SampleChange c = offerFrame(s, i, gains[size_t(i)]);
    for (const int64_t gone : c.dropped) {
      EXPECT_EQ(files.erase(gone), 1u) << gone;
    }
    if (c.entered) {
      EXPECT_TRUE(files.insert(i).second) << i;
    }
    std::set<int64_t> sampled;
    for (const SampledFrame& f : sampledFrames(s)) sampled.insert(f.index);
    EXPECT_EQ(files, sampled) << "after frame " << i;
    EXPECT_LE(int(sampled.size()), kLowestGainSamples + kEvenSamples);
  }
  return s;
}

TEST(ReportSamples, TheLowestGainsAndEvenlySpacedFramesOfTheWholeRun) {
  std::mt19937 rng(7);
  const double inf = std::numeric_limits<double>::infinity();
  for (const int frames : {2, 9, 17, 18, 100, 1000}) {
    for (const int64_t expected : {int64_t(frames), int64_t(-1), int64_t(frames / 3)}) {
      SCOPED_TRACE(std::to_string(frames) + " frames, expected " + std::to_string(expected));
      std::vector<double> gains(static_cast<size_t>(frames), 0.0);
      // Few values, so ties are common; now and then an infinity either way.
      for (double& g : gains) g = std::uniform_int_distribution<int>(0, 12)(rng) * 0.5;
      if (frames > 5) gains[3] = -inf, gains[4] = inf;
      const ReportSamples s = sampleAll(gains, expected);
      // The plain choice: the predicted frames by gain, the earlier of equal ones first.
      std::vector<int64_t> order;
      for (int64_t i = 1; i < frames; ++i) order.push_back(i);
      std::stable_sort(order.begin(), order.end(),
                       [&](int64_t a, int64_t b) { return gains[size_t(a)] < gains[size_t(b)]; });
      order.resize(std::min<size_t>(order.size(), kLowestGainSamples));
      std::set<int64_t> lowest;
      for (const SampledFrame& f : s.lowest) lowest.insert(f.index);
      EXPECT_EQ(lowest, std::set<int64_t>(order.begin(), order.end()));
      std::set<int64_t> even, plainEven;
      for (const SampledFrame& f : s.even) even.insert(f.index);
      for (int64_t i = 1; i < frames; i += s.stride) plainEven.insert(i);
      EXPECT_EQ(even, plainEven);
      EXPECT_LE(int(even.size()), kEvenSamples);
      // As many as fit: a stride half as long would give too many.
      if (s.stride > 1) {
        EXPECT_GT((frames - 2) / (s.stride / 2) + 1, kEvenSamples);
      }
      // Cut back to the first frames: the same as a choice made from them
      // (but for the lowest gains that had made way for later frames).
      ReportSamples cut = s;
      const int64_t first = frames / 2;
      const std::vector<int64_t> dropped = keepFirstFrames(cut, first);
      for (const int64_t i : dropped) EXPECT_GE(i, first);
      for (const SampledFrame& f : sampledFrames(cut)) EXPECT_LT(f.index, first);
      EXPECT_EQ(sampledFrames(cut).size() + dropped.size(), sampledFrames(s).size());
    }
  }
}

// The PNG's pictures decoded by zlib and the PNG filters written out plainly.
std::vector<Pixel32> decodePng(const std::string& png, int32_t& w, int32_t& h) {
  auto be = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
  };
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string packed;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t size = be(at);
    const std::string type = png.substr(at + 4, 4);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(png.data() + at + 4), size + 4);
    EXPECT_EQ(be(at + 8 + size), uint32_t(crc)) << type;
    if (type == "IHDR") {
      w = int32_t(be(at + 8));
      h = int32_t(be(at + 12));
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT") packed += png.substr(at + 8, size);
    at += 12 + size;
  }
  const size_t stride = size_t(w) * 3 + 1;
  std::vector<uint8_t> raw(stride * size_t(h));
  uLongf size = uLongf(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                       uLong(packed.size())),
            Z_OK);
  EXPECT_EQ(size, raw.size());
  std::vector<uint8_t> rows(size_t(w) * 3 * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (size_t i = 0; i < size_t(w) * 3; ++i) {
      const int f = raw[size_t(y) * stride];
      uint8_t* row = &rows[size_t(y) * size_t(w) * 3];
      const int a = i >= 3 ? row[i - 3] : 0;
      const int b = y > 0 ? row[i - size_t(w) * 3] : 0;
      const int c = i >= 3 && y > 0 ? row[i - 3 - size_t(w) * 3] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int predicted = f == 1 ? a : f == 2 ? b : f == 3 ? (a + b) / 2 : f == 4 ? paeth : 0;
      row[i] = uint8_t(raw[size_t(y) * stride + 1 + i] + predicted);
    }
  std::vector<Pixel32> px(size_t(w) * size_t(h));
  for (size_t k = 0; k < px.size(); ++k)
    px[k] = Pixel32(rows[3 * k]) << 16 | Pixel32(rows[3 * k + 1]) << 8 | rows[3 * k + 2];
  return px;
}

TEST(PngWriter, DecodesBackToThePicture) {
  std::mt19937 rng(3);
  for (const auto& [w, h] : std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {7, 3}, {64, 48}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Noise on the left (no filter helps), ramps and flat areas on the right;
    // bits 24-31 set, which no PNG pixel keeps. Every row a pitch wider than the picture.
    const int32_t pitch = w + 5;
    std::vector<Pixel32> px(size_t(pitch) * size_t(h), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        px[size_t(y) * size_t(pitch) + size_t(x)] =
            0xFF000000u |
            (x < w / 2 ? rng() & 0xFFFFFF : Pixel32((x * 5 + y * 3) & 0xFF) * 0x010101u);
    int32_t dw = 0, dh = 0;
    const std::vector<Pixel32> back =
        decodePng(encodePng(ConstPixelView{px.data(), ptrdiff_t(pitch) * 4, w, h}), dw, dh);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        ASSERT_EQ(back[size_t(y) * size_t(w) + size_t(x)],
                  px[size_t(y) * size_t(pitch) + size_t(x)] & 0xFFFFFF)
            << x << "," << y;
  }
}

TEST(ReportThumbnails, EachPixelIsTheRoundedMeanOfThePixelsItCovers) {
  EXPECT_EQ(thumbnailFactor(16), 1);
  EXPECT_EQ(thumbnailFactor(kThumbnailWidth), 1);
  EXPECT_EQ(thumbnailFactor(kThumbnailWidth + 1), 2);
  EXPECT_EQ(thumbnailFactor(1920), 8);
  std::mt19937 rng(11);
  const int32_t w = 250, h = 7;
  std::vector<Pixel32> px(size_t(w) * h);
  for (Pixel32& p : px) p = rng() & 0xFFFFFF;
  for (const int32_t factor : {2, 3}) {
    std::vector<Pixel32> out;
    int32_t ow = 0, oh = 0;
    shrinkPicture(ConstPixelView{px.data(), ptrdiff_t(w) * 4, w, h}, factor, out, ow, oh);
    ASSERT_EQ(ow, (w + factor - 1) / factor);
    ASSERT_EQ(oh, (h + factor - 1) / factor);
    for (int32_t oy = 0; oy < oh; ++oy)
      for (int32_t ox = 0; ox < ow; ++ox)
        for (const int shift : {16, 8, 0}) {
          int sum = 0, n = 0;
          for (int32_t y = oy * factor; y < std::min(h, (oy + 1) * factor); ++y)
            for (int32_t x = ox * factor; x < std::min(w, (ox + 1) * factor); ++x, ++n)
              sum += int(px[size_t(y) * w + size_t(x)] >> shift) & 0xFF;
          ASSERT_EQ(int(out[size_t(oy) * size_t(ow) + size_t(ox)] >> shift) & 0xFF,
                    (sum + n / 2) / n)
              << ox << "," << oy;
        }
  }
}

// Text from the command line (the input's name) stays text: it neither ends
// the page's script nor its data, nor stands for one of the page's parts.
TEST(ReportPage, NamesStayTextAndValuesStayInTheirPlaces) {
  ReportPage page;
  page.title = "a</script><script>x()</script>@DATA@.mkv";
  page.plane = "Y";
  page.summary = {{"input", page.title}};
  const double inf = std::numeric_limits<double>::infinity();
  page.frames = {{7, false, 0, 0, 0, 0, 0},
                 {8, true, 40.5, 30.25, 10.25, 12.5, 1.5},
                 {9, true, inf, 20.0, inf, 0.0, 0.0}};
  ReportSampleFiles sample{1, true, 16, 16, {}, {}};
  for (int v = 0; v < kReportViewCount; ++v)
    sample.full[v] = sample.thumbnail[v] = reportPictureName(8, v, false);
  page.samples = {sample};
  const std::string html = renderReportPage(page);
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<script"), 2);  // the data and the code, nothing from the name
  EXPECT_EQ(count("</script>"), 2);
  EXPECT_EQ(count("a&lt;/script&gt;&lt;script&gt;x()&lt;/script&gt;&#64;DATA&#64;.mkv"), 3);
  EXPECT_NE(html.find("\"frame\":[7,8,9],\"psnr\":[null,40.5000,null],"
                      "\"previous\":[null,30.2500,20.0000],\"gain\":[null,10.2500,null],"
                      "\"sad\":[null,12.50,0.00],\"length\":[null,1.50,0.00]"),
            std::string::npos);
  EXPECT_EQ(count("<article class=\"sample lowest\" data-index=\"1\" data-frame=\"8\">"), 1);
  EXPECT_EQ(count("src=\"frame-8-error.png\""), 1);
  EXPECT_EQ(count("http"), 0);  // nothing from a network
}

}  // namespace
