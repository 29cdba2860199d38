// The tool's own route from 8-bit 4:2:0 YUV to 32-bit RGB against one plain
// sws_scale call with the reader's flags, bit for bit: every colour matrix and
// range the reader states, yuv420p, yuvj420p and nv12, random, extreme (0 and
// 255, chroma at its corners, where the RGB sums clip and wrap) and smooth
// pictures, sizes from the smallest it takes to odd and 1080p ones, one and
// several threads; and its AVX2 row against the C row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "banded_scaler.h"
#include "exact_yuv420.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kToRgb =
    SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;

struct Frame {
  AVFrame* f;
  Frame(int w, int h, AVPixelFormat format) : f(av_frame_alloc()) {
    f->width = w;
    f->height = h;
    f->format = format;
    av_frame_get_buffer(f, 0);
  }
  ~Frame() { av_frame_free(&f); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
};

enum class Content { Random, Extremes, ChromaCorners, Smooth };

void fill(AVFrame* f, Content content, uint32_t seed) {
  std::mt19937 rng(seed);
  const bool nv12 = f->format == AV_PIX_FMT_NV12;
  for (int p = 0; p < 3 && f->data[p] != nullptr; ++p) {
    const int rows = p == 0 ? f->height : (f->height + 1) / 2;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < f->linesize[p]; ++x) {
        const uint32_t r = rng();
        // Which chroma component a byte is: nv12 alternates U and V.
        const int component = p == 0 ? 0 : nv12 ? 1 + (x & 1) : p;
        uint8_t v = 0;
        switch (content) {
          case Content::Random: v = uint8_t(r); break;
          case Content::Extremes: v = r & 1 ? 255 : 0; break;
          case Content::ChromaCorners:
            // Luma at either end, each chroma block at one of U and V's corners.
            v = component == 0 ? (r & 1 ? 255 : 0)
                               : ((x / (nv12 ? 2 : 1) / 3 + y / 2 + component) & 1 ? 255 : 0);
            break;
          case Content::Smooth:
            v = uint8_t(component * 60 + x * 3 / (nv12 ? 2 : 1) + y * 2 +
                        ((x / 11 + y / 7) % 2 ? 40 : 0));
            break;
        }
        f->data[p][ptrdiff_t(y) * f->linesize[p] + x] = v;
      }
  }
}

void state(SwsContext* s, int matrix, int fullRange) {
  int *inv, *table, srcRange, dstRange, brightness, contrast, saturation;
  sws_getColorspaceDetails(s, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                           &saturation);
  sws_setColorspaceDetails(s, sws_getCoefficients(matrix), fullRange, table, 1, brightness,
                           contrast, saturation);
}

// The first row and pixel where the two differ, or "".
std::string difference(const AVFrame* a, const AVFrame* b) {
  for (int y = 0; y < a->height; ++y) {
    const auto* ra = reinterpret_cast<const uint32_t*>(a->data[0] + ptrdiff_t(y) * a->linesize[0]);
    const auto* rb = reinterpret_cast<const uint32_t*>(b->data[0] + ptrdiff_t(y) * b->linesize[0]);
    for (int x = 0; x < a->width; ++x)
      if (ra[x] != rb[x])
        return "row " + std::to_string(y) + " pixel " + std::to_string(x) + ": " +
               std::to_string(ra[x]) + " against " + std::to_string(rb[x]);
  }
  return "";
}

}  // namespace

TEST(ExactYuv420, EqualsSwscaleForEveryMatrixRangeFormatAndSize) {
  struct Size {
    int w, h;
  };
  const Size kSizes[] = {{16, 16},  {17, 17},  {18, 31},   {33, 16},
                         {97, 131}, {250, 64}, {321, 241}, {1921, 1081}};
  const int kMatrices[] = {SWS_CS_ITU709,    SWS_CS_FCC,       SWS_CS_ITU601,
                           SWS_CS_SMPTE170M, SWS_CS_SMPTE240M, SWS_CS_BT2020};
  const AVPixelFormat kFormats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_NV12};
  const Content kContents[] = {Content::Random, Content::Extremes, Content::ChromaCorners,
                               Content::Smooth};
  for (const AVPixelFormat format : kFormats)
    for (const Size& s : kSizes) {
      const bool large = s.w > 1000;  // one format and two matrices, for the time it takes
      if (large && format != AV_PIX_FMT_YUV420P) continue;
      for (const int threads : {1, 2, 4, 7}) {
        BandedScaler scaler(threads);
        ASSERT_TRUE(scaler.prepare(s.w, s.h, format, s.w, s.h, AV_PIX_FMT_BGR0, kToRgb));
        for (const int matrix : kMatrices)
          for (const int full : {0, 1}) {
            if (large && matrix != SWS_CS_ITU709 && matrix != SWS_CS_ITU601) continue;
            for (SwsContext* c : scaler.contexts()) state(c, matrix, full);
            for (const Content content : kContents) {
              SCOPED_TRACE(std::to_string(int(format)) + " " + std::to_string(s.w) + "x" +
                           std::to_string(s.h) + " matrix " + std::to_string(matrix) +
                           (full ? " full" : " limited") + " content " +
                           std::to_string(int(content)) + ", " + std::to_string(threads) +
                           " threads");
              Frame src(s.w, s.h, format);
              fill(src.f, content, uint32_t(s.w * 31 + s.h + int(content)));
              Frame plain(s.w, s.h, AV_PIX_FMT_BGR0), ours(s.w, s.h, AV_PIX_FMT_BGR0);
              SwsContext* one = sws_getContext(s.w, s.h, format, s.w, s.h, AV_PIX_FMT_BGR0, kToRgb,
                                               nullptr, nullptr, nullptr);
              ASSERT_NE(one, nullptr);
              state(one, matrix, full);
              sws_scale(one, src.f->data, src.f->linesize, 0, s.h, plain.f->data,
                        plain.f->linesize);
              sws_freeContext(one);
              ASSERT_EQ(scaler.convert(ours.f, src.f), 0);
              EXPECT_TRUE(scaler.tookExactRoute());
              EXPECT_EQ(difference(ours.f, plain.f), "");
            }
          }
      }
    }
}

// The C kernels (TORVANE_CPU=c) on the same route, against swscale.
TEST(ExactYuv420, CKernelsEqualSwscale) {
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12}) {
    const int w = 181, h = 99;
    ExactYuv420 route;
    ASSERT_TRUE(route.prepare(w, h, format));
    route.useKernels(yuv420KernelsC());
    SwsContext* one =
        sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGR0, kToRgb, nullptr, nullptr, nullptr);
    ASSERT_NE(one, nullptr);
    state(one, SWS_CS_ITU709, 0);
    ASSERT_TRUE(route.matches(one));
    for (const Content content : {Content::Random, Content::ChromaCorners, Content::Smooth}) {
      Frame src(w, h, format), plain(w, h, AV_PIX_FMT_BGR0), ours(w, h, AV_PIX_FMT_BGR0);
      fill(src.f, content, 9);
      sws_scale(one, src.f->data, src.f->linesize, 0, h, plain.f->data, plain.f->linesize);
      Yuv420Scratch scratch;
      route.convertRows(src.f, ours.f->data[0], ours.f->linesize[0], 0, 40, scratch);
      route.convertRows(src.f, ours.f->data[0], ours.f->linesize[0], 40, h - 40, scratch);
      EXPECT_EQ(difference(ours.f, plain.f), "") << "content " << int(content);
    }
    sws_freeContext(one);
  }
}

// Pictures below its least size, and other conversions, stay with swscale.
TEST(ExactYuv420, TakesOnlyTheConversionsItMatches) {
  EXPECT_FALSE(ExactYuv420::handles(15, 64, AV_PIX_FMT_YUV420P, 15, 64, AV_PIX_FMT_BGR0, kToRgb));
  EXPECT_FALSE(ExactYuv420::handles(64, 15, AV_PIX_FMT_YUV420P, 64, 15, AV_PIX_FMT_BGR0, kToRgb));
  EXPECT_FALSE(ExactYuv420::handles(64, 64, AV_PIX_FMT_YUV420P, 32, 64, AV_PIX_FMT_BGR0, kToRgb));
  EXPECT_FALSE(ExactYuv420::handles(64, 64, AV_PIX_FMT_YUV422P, 64, 64, AV_PIX_FMT_BGR0, kToRgb));
  EXPECT_FALSE(ExactYuv420::handles(64, 64, AV_PIX_FMT_YUV420P, 64, 64, AV_PIX_FMT_BGR0,
                                    kToRgb & ~SWS_ACCURATE_RND));
  EXPECT_TRUE(ExactYuv420::handles(64, 64, AV_PIX_FMT_NV12, 64, 64, AV_PIX_FMT_BGR0, kToRgb));
  // A picture of another size than the prepared one goes through swscale.
  BandedScaler scaler(2);
  ASSERT_TRUE(scaler.prepare(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_BGR0, kToRgb));
  Frame src(64, 48, AV_PIX_FMT_YUV420P), out(64, 48, AV_PIX_FMT_BGR0);
  fill(src.f, Content::Random, 5);
  ASSERT_EQ(scaler.convert(out.f, src.f), 0);
  EXPECT_TRUE(scaler.tookExactRoute());
  ASSERT_TRUE(scaler.prepare(64, 48, AV_PIX_FMT_YUV422P, 64, 48, AV_PIX_FMT_BGR0, kToRgb));
  Frame other(64, 48, AV_PIX_FMT_YUV422P);
  fill(other.f, Content::Random, 5);
  ASSERT_EQ(scaler.convert(out.f, other.f), 0);
  EXPECT_FALSE(scaler.tookExactRoute());
}

#if defined(TORVANE_EXACT_YUV420_AVX2)
// The AVX2 chroma row against the C row: windows anywhere in the row, taps
// from the most negative any window can hold (its sums stay 16-bit) to sums
// past the clip, every tap count and tail.
TEST(ExactYuv420, Avx2ChromaRowEqualsTheCRow) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937 rng(7);
  for (int taps = 1; taps <= 8; ++taps)
    for (int width = 1; width <= 70; width += (width < 40 ? 1 : 13)) {
      const int inputs = taps + width / 2 + 3;
      Yuv420Taps t;
      t.count = taps;
      for (int i = 0; i < width; ++i) {
        // Rising by half an input per output, as upsampling by 2, with jitter.
        t.pos.push_back(int32_t(std::min(inputs - taps, std::max(0, i / 2 + int(rng() % 3u) - 1))));
        for (int k = 0; k < taps; ++k)
          t.coefs.push_back(int16_t(k == 0 && i % 5 == 0 ? 32767 : int(rng() % 22000u) - 2000));
      }
      for (int k = 0; k < taps; ++k)
        for (int i = 0; i < width; ++i) t.byTap.push_back(t.coefs[size_t(i) * taps + k]);
      // Blocks of 8 whose windows fit in 8 inputs (as they do when upsampling
      // by 2) and others; every other one taken for either.
      for (int b = 0; b + 8 <= width; b += 8) {
        int lo = inputs, hi = 0;
        for (int i = b; i < b + 8; ++i) {
          lo = std::min(lo, int(t.pos[size_t(i)]));
          hi = std::max(hi, int(t.pos[size_t(i)]) + taps - 1);
        }
        t.blockBase.push_back(hi - lo < 8 && b % 16 == 0 ? lo : -1);
      }
      std::vector<int32_t> u(size_t(inputs) + 16, 0), v(u.size(), 0);
      for (int k = 0; k < inputs; ++k) {
        u[size_t(k)] = int32_t(rng() % 2 ? 255 : rng() % 256);
        v[size_t(k)] = int32_t(rng() % 256);
      }
      for (const int from : {0, width / 3}) {
        std::vector<int16_t> cu(size_t(width) + 16, 0), cv(cu), au(cu), av(cu);
        Yuv420ChromaArgs a{u.data(), v.data(), &t, from, width, cu.data(), cv.data()};
        yuv420ChromaRowC(a);
        a.uOut = au.data();
        a.vOut = av.data();
        yuv420ChromaRowAvx2(a);
        ASSERT_EQ(au, cu) << taps << " taps, width " << width << " from " << from;
        ASSERT_EQ(av, cv) << taps << " taps, width " << width << " from " << from;
      }
    }
}

// The AVX2 row against the C row on chroma sums over the whole range they take
// (negative ringing to past the clip), every tap count it is given, and widths
// that leave every tail.
TEST(ExactYuv420, Avx2RowEqualsTheCRow) {
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this CPU has no AVX2";
  std::mt19937 rng(11);
  const Yuv420Coefficients kSets[] = {{8192, 9539, 14686, -4366, -1747, 17305},
                                      {0, 8192, 12900, -3835, -1582, 15201},
                                      {-8192, 9539, 32767, -32768, -32768, 32767}};
  for (const Yuv420Coefficients& k : kSets)
    for (int taps = 1; taps <= 8; ++taps)
      for (int width = 1; width <= 70; width += (width < 40 ? 1 : 13)) {
        std::vector<std::vector<int16_t>> u(static_cast<size_t>(taps)),
            v(static_cast<size_t>(taps));
        std::vector<const int16_t*> up, vp;
        std::vector<int16_t> coefs;
        for (int t = 0; t < taps; ++t) {
          for (auto* row : {&u[size_t(t)], &v[size_t(t)]}) {
            row->resize(size_t(width) + 16);
            for (int16_t& s : *row) s = int16_t(std::min(int(rng() % 40000u) - 4000, 32767));
          }
          up.push_back(u[size_t(t)].data());
          vp.push_back(v[size_t(t)].data());
          coefs.push_back(int16_t(int(rng() % 9000u) - 2000));
        }
        std::vector<uint8_t> luma(size_t(width) + 16);
        for (uint8_t& l : luma) l = uint8_t(rng());
        std::vector<uint32_t> c(static_cast<size_t>(width)), avx(static_cast<size_t>(width));
        Yuv420RowArgs a{up.data(), vp.data(), coefs.data(), taps, luma.data(), c.data(), width, &k};
        yuv420RgbRowC(a);
        a.out = avx.data();
        yuv420RgbRowAvx2(a);
        ASSERT_EQ(avx, c) << taps << " taps, width " << width;
      }
}
#endif
