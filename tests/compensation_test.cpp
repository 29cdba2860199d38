#include <gtest/gtest.h>

#include "pipeline/compensation.h"
#include "search/block_search.h"
#include "test_support.h"

namespace {

// A started record whose sixteen reference planes hold values that tell the
// plane (kind * 64 + component), the row and the column apart.
struct Fixture {
  Harness t;
  MotionFilterData& m;
  explicit Fixture(int32_t w, int32_t h) : t(w, h), m(t.m()) {
    uint8_t* luma[4] = {m.prevLuma, m.prevLumaV, m.prevLumaH, m.prevLumaD};
    int16_t* u[4] = {m.prevU, m.prevUV, m.prevUH, m.prevUD};
    int16_t* v[4] = {m.prevV, m.prevVV, m.prevVH, m.prevVD};
    Pixel32* c[4] = {m.prevRgb, m.prevRgbV, m.prevRgbH, m.prevRgbD};
    for (int k = 0; k < 4; ++k) {
      for (int i = 0; i < m.paddedSize; ++i) luma[k][i] = uint8_t(k * 50 + (i % 7));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int i = y * w + x;
          luma[k][(y + 48) * m.paddedWidth + x + 48] = uint8_t(k * 50 + (i % 47));
          u[k][i] = int16_t(1000 * k + i);
          v[k][i] = int16_t(-1000 * k - i);
          c[k][i] = Pixel32(k) << 28 | Pixel32(i);
        }
    }
  }
  void setAll(int dx, int dy, int kind) {
    for (int b = 0; b < m.blockRows * m.blockCols; ++b) {
      m.vectors[b].dx = dx, m.vectors[b].dy = dy, m.vectors[b].kind = kind;
      m.vectors[b].split = false;
    }
  }
  // Which (kind, row, column) pixel (x, y) of the prediction was taken from.
  void expectFrom(int x, int y, int kind, int row, int col) {
    const int i = y * m.width + x, j = row * m.width + col;
    EXPECT_EQ(m.compU[i], 1000 * kind + j) << x << "," << y;
    EXPECT_EQ(m.compV[i], -1000 * kind - j) << x << "," << y;
    EXPECT_EQ(m.compRgb[i], Pixel32(kind) << 28 | Pixel32(j)) << x << "," << y;
    EXPECT_EQ(m.compLuma[i], kind * 50 + j % 47) << x << "," << y;
  }
};

}  // namespace

TEST(Compensation, ZeroVectorsCopyTheFullPelPlanes) {
  Fixture f(20, 18);
  f.setAll(0, 0, FullPel);
  buildCompensatedFrame(&f.m);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x) f.expectFrom(x, y, FullPel, y, x);
}

TEST(Compensation, DisplacedPositionsClampIntoThePicture) {
  Fixture f(20, 40);
  f.setAll(-32, -32, FullPel);
  f.m.vectors[1] = BlockVector{31, 0, HalfHorizontal, 0};  // last block column
  f.m.vectors[2 * 2 + 0] = BlockVector{0, 31, HalfVertical, 0};  // bottom block row
  buildCompensatedFrame(&f.m);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) f.expectFrom(x, y, FullPel, 0, 0);
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 20; ++x) f.expectFrom(x, y, HalfHorizontal, y, 19);
  for (int y = 32; y < 40; ++y)
    for (int x = 0; x < 16; ++x) f.expectFrom(x, y, HalfVertical, 39, x);
}

TEST(Compensation, SplitBlocksUseTheirQuarters) {
  Fixture f(20, 16);  // the second block column holds columns 16..19 only
  f.setAll(0, 0, FullPel);
  BlockVector subs[4] = {{1, 0, FullPel, 0}, {0, 1, HalfVertical, 0}, {-1, 0, HalfHorizontal, 0},
                         {0, -1, HalfDiagonal, 0}};
  for (int b = 0; b < 2; ++b) {
    f.m.vectors[b].split = true;
    for (int k = 0; k < 4; ++k) f.m.vectors[b].sub[k] = &subs[k];
  }
  f.m.vectors[1].sub[1] = nullptr;  // quarters outside the picture are never consulted
  f.m.vectors[1].sub[3] = nullptr;
  buildCompensatedFrame(&f.m);
  f.expectFrom(0, 0, FullPel, 0, 1);        // sub[0]
  f.expectFrom(8, 7, HalfVertical, 8, 8);   // row 7, column 8: sub[1]
  f.expectFrom(7, 8, HalfHorizontal, 8, 6); // row 8, column 7: sub[2]
  f.expectFrom(15, 15, HalfDiagonal, 14, 15);
  f.expectFrom(19, 8, HalfHorizontal, 8, 18);
  for (auto& v : f.m.vectors[0].sub) v = nullptr;
  for (auto& v : f.m.vectors[1].sub) v = nullptr;

  // An unsplit block ignores the sub-records it still owns.
  f.m.vectors[0].split = false;
  f.m.vectors[1].split = false;
  f.m.vectors[0].sub[0] = &subs[3];
  buildCompensatedFrame(&f.m);
  f.expectFrom(0, 0, FullPel, 0, 0);
  f.m.vectors[0].sub[0] = nullptr;
}
