// The banded conversion against the plain one: a single sws_scale call of a
// context made with sws_getContext, as the reader and writer converted every
// frame on one thread. Both directions (decoded frames to 32-bit RGB, 32-bit
// RGB to the encoders' formats), every family of pixel formats the tool meets,
// random and smooth pictures, sizes that leave uneven and tiny bands, a
// picture scaled to another size, and a stated colour matrix and range.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "banded_scaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct FramePtr {
  AVFrame* f = nullptr;
  explicit FramePtr(AVFrame* frame) : f(frame) {}
  FramePtr(FramePtr&& o) noexcept : f(o.f) { o.f = nullptr; }
  ~FramePtr() { av_frame_free(&f); }
  FramePtr(const FramePtr&) = delete;
  FramePtr& operator=(const FramePtr&) = delete;
};

AVFrame* newFrame(int w, int h, AVPixelFormat format) {
  AVFrame* f = av_frame_alloc();
  f->width = w;
  f->height = h;
  f->format = format;
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

// Every plane byte random (samples of more than 8 bits kept to their depth), or
// a smooth picture with edges: what the decoder gives on real footage.
void fill(AVFrame* f, bool random, uint32_t seed) {
  std::mt19937 rng(seed);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
  const bool wide = d->comp[0].depth > 8;
  for (int p = 0; p < 4 && f->data[p] != nullptr; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = f->data[p] + ptrdiff_t(y) * f->linesize[p];
      if (wide) {
        const int mask = (1 << d->comp[0].depth) - 1;
        auto* s = reinterpret_cast<uint16_t*>(row);
        for (int x = 0; x < f->linesize[p] / 2; ++x)
          s[x] = uint16_t(random ? rng() & mask
                                 : ((x * 37 + y * 11 + p * 300) ^ (x > y ? 120 : 0)) & mask);
      } else {
        for (int x = 0; x < f->linesize[p]; ++x)
          row[x] =
              uint8_t(random ? rng() : (x * 3 + y * 2 + p * 50) ^ ((x / 9 + y / 7) % 2 ? 0x40 : 0));
      }
    }
  }
  if (d->flags & AV_PIX_FMT_FLAG_PAL) {
    auto* pal = reinterpret_cast<uint32_t*>(f->data[1]);
    for (int i = 0; i < 256; ++i) pal[i] = rng() | 0xFF000000u;
  }
}

struct Conversion {
  AVPixelFormat from, to;
  int flags;
};

constexpr int kToRgb =
    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
constexpr int kRgbPoint =
    SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
constexpr int kFromRgb = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP | SWS_BITEXACT;

const Conversion kConversions[] = {
    // Decoded pictures to the filter's 32-bit RGB.
    {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUV422P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUV410P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_NV12, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_GRAY8, AV_PIX_FMT_BGR0, kToRgb},
    {AV_PIX_FMT_RGB24, AV_PIX_FMT_BGR0, kRgbPoint},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_BGR0, kRgbPoint},
    {AV_PIX_FMT_RGBA, AV_PIX_FMT_BGR0, kRgbPoint},
    {AV_PIX_FMT_GBRP10LE, AV_PIX_FMT_BGR0, kRgbPoint},
    {AV_PIX_FMT_RGB48BE, AV_PIX_FMT_BGR0, kRgbPoint},
    {AV_PIX_FMT_PAL8, AV_PIX_FMT_BGR0, kRgbPoint},
    // The filter's pictures to the encoders' formats.
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUVJ420P, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV422P, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV444P, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P10LE, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB24, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_GBRP, kFromRgb},
    {AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB8, kFromRgb},
    {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVA420P, kFromRgb},
};

// A source stated as BT.709 in full range, as the reader sets a tagged stream.
void stateBt709FullRange(SwsContext* s) {
  int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
  sws_getColorspaceDetails(s, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                           &saturation);
  sws_setColorspaceDetails(s, sws_getCoefficients(SWS_CS_ITU709), 1, table, 1, brightness, contrast,
                           saturation);
}

// The plain conversion: one context, one call over the whole picture.
FramePtr plainConversion(const AVFrame* src, int w, int h, const Conversion& c, bool stated) {
  FramePtr out(newFrame(w, h, c.to));
  SwsContext* s = sws_getContext(src->width, src->height, c.from, w, h, c.to, c.flags, nullptr,
                                 nullptr, nullptr);
  EXPECT_NE(s, nullptr);
  if (s == nullptr) return out;
  if (stated) stateBt709FullRange(s);
  sws_scale(s, src->data, src->linesize, 0, src->height, out.f->data, out.f->linesize);
  sws_freeContext(s);
  return out;
}

FramePtr bandedConversion(BandedScaler& scaler, const AVFrame* src, int w, int h,
                          const Conversion& c, bool stated) {
  FramePtr out(newFrame(w, h, c.to));
  EXPECT_TRUE(scaler.prepare(src->width, src->height, c.from, w, h, c.to, c.flags));
  if (stated)
    for (SwsContext* s : scaler.contexts()) stateBt709FullRange(s);
  EXPECT_EQ(scaler.convert(out.f, src), 0);
  return out;
}

// The first plane and row where two pictures of one format differ, or "".
std::string difference(const AVFrame* a, const AVFrame* b) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(a->format));
  int linesizes[4];
  av_image_fill_linesizes(linesizes, AVPixelFormat(a->format), a->width);
  for (int p = 0; p < 4 && a->data[p] != nullptr; ++p) {
    const bool sub = (p == 1 || p == 2) && !(d->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = sub ? AV_CEIL_RSHIFT(a->height, d->log2_chroma_h) : a->height;
    const size_t bytes = (d->flags & AV_PIX_FMT_FLAG_PAL) && p == 1 ? 1024 : size_t(linesizes[p]);
    for (int y = 0; y < (p == 1 && (d->flags & AV_PIX_FMT_FLAG_PAL) ? 1 : rows); ++y)
      if (std::memcmp(a->data[p] + ptrdiff_t(y) * a->linesize[p],
                      b->data[p] + ptrdiff_t(y) * b->linesize[p], bytes) != 0) {
        const uint8_t* ra = a->data[p] + ptrdiff_t(y) * a->linesize[p];
        const uint8_t* rb = b->data[p] + ptrdiff_t(y) * b->linesize[p];
        size_t x = 0;
        while (ra[x] == rb[x]) ++x;
        return "plane " + std::to_string(p) + " row " + std::to_string(y) + " byte " +
               std::to_string(x) + ": " + std::to_string(ra[x]) + " against " +
               std::to_string(rb[x]);
      }
  }
  return "";
}

}  // namespace

TEST(BandedScaler, EqualsThePlainConversionBitForBit) {
  struct Size {
    int srcW, srcH, w, h;
  };
  // Even and odd sizes, a height that leaves uneven bands, pictures too small to
  // band, and a frame scaled to the first frame's size.
  const Size kSizes[] = {{64, 96, 64, 96}, {97, 131, 97, 131}, {80, 250, 80, 250},
                         {17, 9, 17, 9},   {2, 2, 2, 2},       {120, 90, 96, 160}};
  for (const int threads : {1, 3, 8}) {
    for (const Conversion& c : kConversions) {
      for (const Size& s : kSizes) {
        for (const bool random : {true, false}) {
          const bool yuvSource = !(av_pix_fmt_desc_get(c.from)->flags & AV_PIX_FMT_FLAG_RGB);
          for (const bool stated : {false, yuvSource}) {
            BandedScaler scaler(threads);
            SCOPED_TRACE(
                std::string(av_get_pix_fmt_name(c.from)) + " -> " + av_get_pix_fmt_name(c.to) +
                " " + std::to_string(s.srcW) + "x" + std::to_string(s.srcH) + " to " +
                std::to_string(s.w) + "x" + std::to_string(s.h) + (random ? " random" : " smooth") +
                (stated ? " BT.709 full range" : "") + ", " + std::to_string(threads) + " threads");
            FramePtr src(newFrame(s.srcW, s.srcH, c.from));
            ASSERT_NE(src.f, nullptr);
            fill(src.f, random, uint32_t(s.srcW * 7 + s.srcH));
            const FramePtr plain = plainConversion(src.f, s.w, s.h, c, stated);
            const FramePtr banded = bandedConversion(scaler, src.f, s.w, s.h, c, stated);
            EXPECT_EQ(difference(banded.f, plain.f), "");
          }
        }
      }
    }
  }
}

// Destinations with halved chroma rows, in bands each converted with margins:
// bands of several heights at even and odd widths, up to one per core of a
// 1080p frame, 8- and 10-bit, planar, NV12 and with alpha.
TEST(BandedScaler, BandsWithMarginsEqualThePlainConversion) {
  const Conversion kHalved[] = {{AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, kFromRgb},
                                {AV_PIX_FMT_BGR0, AV_PIX_FMT_NV12, kFromRgb},
                                {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P10LE, kFromRgb},
                                {AV_PIX_FMT_BGRA, AV_PIX_FMT_YUVA420P, kFromRgb}};
  struct Case {
    int w, h, threads;
  };
  const Case kCases[] = {{64, 128, 2}, {97, 258, 3}, {61, 130, 4}, {1920, 1080, 15}};
  for (const Conversion& c : kHalved)
    for (const Case& k : kCases)
      for (const bool random : {true, false}) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(c.to)) + " " + std::to_string(k.w) + "x" +
                     std::to_string(k.h) + ", " + std::to_string(k.threads) + " threads" +
                     (random ? " random" : " smooth"));
        FramePtr src(newFrame(k.w, k.h, c.from));
        ASSERT_NE(src.f, nullptr);
        fill(src.f, random, uint32_t(k.w + k.h));
        BandedScaler scaler(k.threads);
        const FramePtr plain = plainConversion(src.f, k.w, k.h, c, false);
        const FramePtr banded = bandedConversion(scaler, src.f, k.w, k.h, c, false);
        EXPECT_TRUE(scaler.bandsHaveMargins());
        EXPECT_EQ(difference(banded.f, plain.f), "");
      }
  // An odd height keeps the conversion in one piece.
  BandedScaler scaler(4);
  ASSERT_TRUE(scaler.prepare(64, 257, AV_PIX_FMT_BGR0, 64, 257, AV_PIX_FMT_YUV420P, kFromRgb));
  EXPECT_FALSE(scaler.bandsHaveMargins());
}

// The 32-bit destination a reader hands over is its own memory; each band is
// passed to the caller's step once converted, on its own rows only.
TEST(BandedScaler, ConvertsIntoExternalMemoryAndHandsOverEveryRowOnce) {
  const int w = 61, h = 203;
  FramePtr src(newFrame(w, h, AV_PIX_FMT_YUV420P));
  fill(src.f, true, 3);
  const Conversion c{AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR0, kToRgb};
  const FramePtr plain = plainConversion(src.f, w, h, c, false);
  BandedScaler scaler(4);
  ASSERT_TRUE(scaler.prepare(w, h, c.from, w, h, c.to, c.flags));
  std::vector<uint32_t> pixels(size_t(w) * h);
  std::vector<std::atomic<int>> seen(h);
  ExternalFrame out(reinterpret_cast<uint8_t*>(pixels.data()), w * 4, w, h, AV_PIX_FMT_BGR0);
  ASSERT_NE(out.frame, nullptr);
  ASSERT_EQ(scaler.convert(
                out.frame, src.f,
                [](void* ctx, int first, int rows) {
                  auto& counts = *static_cast<std::vector<std::atomic<int>>*>(ctx);
                  for (int y = first; y < first + rows; ++y) ++counts[size_t(y)];
                },
                &seen),
            0);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(seen[size_t(y)].load(), 1) << "row " << y;
    EXPECT_EQ(std::memcmp(pixels.data() + size_t(y) * w,
                          plain.f->data[0] + y * plain.f->linesize[0], size_t(w) * 4),
              0)
        << "row " << y;
  }
}
