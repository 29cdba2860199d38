// The motion-compensated prediction, in the plain whole-frame form and in the
// banded form of every level: which reference sample each pixel takes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "oracle/plain_stages.h"
#include "pipeline/stage_kernels.h"
#include "search/block_search.h"
#include "test_support.h"

namespace {

// An integer hash that gives the same samples in each run. Neighbouring inputs give unlike
// outputs, so a fetch that is one pixel off is very likely to be noticed. The arithmetic is
// unsigned, so overflow wraps.
uint32_t scramble(uint32_t i) {
  i = (i + 0x9E3779B9u) * 0x85EBCA6Bu;
  i ^= i >> 13;
  i *= 0xC2B2AE35u;
  return i ^ (i >> 16);
}

// The plain compensation and each level's banded one.
struct Compensation {
  std::string name;
  std::function<void(MotionFilterData&, const PlainReferencePlanes&)> run;
};
// The plain form comes first and reads the planes it is given. The banded forms ignore that
// argument and work from the record alone, here in a single band over the full height.
std::vector<Compensation> everyCompensation() {
  std::vector<Compensation> all{{"plain", [](MotionFilterData& m, const PlainReferencePlanes& p) {
                                   buildCompensatedFrame(&m, p);
                                 }}};
  for (CpuLevel level : runnableCpuLevels()) {
    const KernelTable k = kernelsForLevel(level);
    if (!hasOwnForm(level, [](const KernelTable& t) { return t.stages.compensateRows; })) continue;
    all.push_back(
        {cpuLevelName(level), [s = k.stages](MotionFilterData& m, const PlainReferencePlanes&) {
           s.compensateRows(&m.run, 0, m.run.height);
         }});
  }
  return all;
}

// A started record whose full-pel planes hold scrambled samples (so that the
// planes and positions differ from each other), with the sixteen reference
// planes built from them.
struct Fixture {
  // The harness must stay declared before the reference into its data, since members are
  // initialised in that order.
  Harness t;
  MotionFilterData& m;
  PlainReferencePlanes planes;
  explicit Fixture(int32_t w, int32_t h) : t(w, h), m(t.m()) {
    for (int32_t i = 0; i < m.run.paddedSize; ++i)
      previousLuma(m.run)[FullPel][i] = uint8_t(scramble(uint32_t(i)));
    for (int32_t i = 0; i < w * h; ++i) {
      // Values from -10000 to 10000, far beyond real chroma, so any narrowing to 8 bits would
      // show. The added offsets keep the planes unlike each other.
      m.run.prevU[i] = int16_t(int(scramble(uint32_t(i) + 1000000u) % 20001) - 10000);
      m.run.prevV[i] = int16_t(int(scramble(uint32_t(i) + 2000000u) % 20001) - 10000);
      m.run.prevRgb[i] = scramble(uint32_t(i) + 3000000u);
    }
    // Has to follow the fills above, as the half-pel planes are computed from them.
    buildReferencePlanes(&m, planes);
  }
  // Gives each block the same vector and makes it unsplit. The sub pointers are left as they are.
  void setAll(int dx, int dy, int kind) {
    for (int b = 0; b < m.run.blockRows * m.run.blockCols; ++b) {
      m.run.vectors[b].dx = dx, m.run.vectors[b].dy = dy, m.run.vectors[b].kind = kind;
      m.run.vectors[b].split = false;
    }
  }
  void compensate(const Compensation& c) {
    const size_t n = size_t(m.run.pixelCount);
    // Overwrites the prediction first, so a pixel that this form fails to write cannot pass on the
    // previous form's result.
    std::memset(m.run.compLuma, 0xAA, n);
    std::memset(m.run.compU, 0xAA, n * sizeof(int16_t));
    std::memset(m.run.compV, 0xAA, n * sizeof(int16_t));
    std::memset(m.run.compRgb, 0xAA, n * sizeof(Pixel32));
    c.run(m, planes);
  }
  // Pixel (x, y) of the prediction was taken from (kind, row, column).
  void expectFrom(int x, int y, int kind, int row, int col) {
    const uint8_t* luma[4] = {previousLuma(m.run)[FullPel], previousLuma(m.run)[HalfVertical],
                              previousLuma(m.run)[HalfHorizontal],
                              previousLuma(m.run)[HalfDiagonal]};
    // Full-pel samples come from the record; the other kinds have their own planes in the set
    // built by the fixture.
    const int16_t* u = kind == FullPel ? m.run.prevU : planes.u[kind].data();
    const int16_t* v = kind == FullPel ? m.run.prevV : planes.v[kind].data();
    const Pixel32* c = kind == FullPel ? m.run.prevRgb : planes.rgb[kind].data();
    const int i = y * m.run.width + x, j = row * m.run.width + col;
    EXPECT_EQ(m.run.compU[i], u[j]) << x << "," << y;
    EXPECT_EQ(m.run.compV[i], v[j]) << x << "," << y;
    EXPECT_EQ(m.run.compRgb[i], c[j]) << x << "," << y;
    // Only the luma plane is bordered, so only its index is shifted by kBorder.
    EXPECT_EQ(m.run.compLuma[i], luma[kind][(row + kBorder) * m.run.paddedWidth + col + kBorder])
        << x << "," << y;
  }
};

}  // namespace

// At 20 x 18 the last block column is 4 pixels wide and the last block row 2 high, so cut-off
// blocks are covered.
TEST(Compensation, ZeroVectorsCopyTheFullPelPlanes) {
  Fixture f(20, 18);
  for (const Compensation& c : everyCompensation()) {
    SCOPED_TRACE(c.name);
    f.setAll(0, 0, FullPel);
    f.compensate(c);
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 20; ++x) f.expectFrom(x, y, FullPel, y, x);
  }
}

// Five of the six blocks could point outside; the expected sample is then the nearest one in the
// picture, for each axis on its own. In block (2, 1), column 16 - 32 = -16 becomes 0 and row 32 +
// 31 = 63 becomes 39.
TEST(Compensation, DisplacedPositionsClampIntoThePicture) {
  Fixture f(20, 40);
  for (const Compensation& c : everyCompensation()) {
    SCOPED_TRACE(c.name);
    f.setAll(-32, -32, FullPel);
    f.m.run.vectors[1] = BlockVector{31, 0, HalfHorizontal, 0};        // last block column
    // The index is row times columns plus column: 2 * 2 + 0 is the first block of the third row.
    f.m.run.vectors[2 * 2 + 0] = BlockVector{0, 31, HalfVertical, 0};  // bottom block row
    f.m.run.vectors[2 * 2 + 1] = BlockVector{-32, 31, HalfDiagonal, 0};
    f.compensate(c);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) f.expectFrom(x, y, FullPel, 0, 0);
    for (int y = 0; y < 16; ++y)
      for (int x = 16; x < 20; ++x) f.expectFrom(x, y, HalfHorizontal, y, 19);
    for (int y = 32; y < 40; ++y)
      for (int x = 0; x < 16; ++x) f.expectFrom(x, y, HalfVertical, 39, x);
    for (int y = 32; y < 40; ++y)
      for (int x = 16; x < 20; ++x) f.expectFrom(x, y, HalfDiagonal, 39, 0);
  }
}

TEST(Compensation, SplitBlocksUseTheirQuarters) {
  Fixture f(20, 16);  // the second block column holds columns 16..19 only
  for (const Compensation& c : everyCompensation()) {
    SCOPED_TRACE(c.name);
    f.setAll(0, 0, FullPel);
    // Each quarter has its own direction and kind, so taking the wrong one changes the sample. The
    // order is top left, top right, bottom left, bottom right.
    BlockVector subs[4] = {{1, 0, FullPel, 0},
                           {0, 1, HalfVertical, 0},
                           {-1, 0, HalfHorizontal, 0},
                           {0, -1, HalfDiagonal, 0}};
    for (int b = 0; b < 2; ++b) {
      f.m.run.vectors[b].split = true;
      for (int k = 0; k < 4; ++k) f.m.run.vectors[b].sub[k] = &subs[k];
    }
    // Block 1 is cut off at 4 columns, so its right-hand quarters, 1 and 3, have no pixels in the
    // picture. A form that looked at them would dereference null.
    f.m.run.vectors[1].sub[1] = nullptr;  // quarters outside the picture are never consulted
    f.m.run.vectors[1].sub[3] = nullptr;
    f.compensate(c);
    f.expectFrom(0, 0, FullPel, 0, 1);         // sub[0]
    f.expectFrom(8, 7, HalfVertical, 8, 8);    // row 7, column 8: sub[1]
    f.expectFrom(7, 8, HalfHorizontal, 8, 6);  // row 8, column 7: sub[2]
    f.expectFrom(15, 15, HalfDiagonal, 14, 15);
    // Column 19 is the fourth of block 1 and row 8 is in its lower half, hence quarter 2, whose dx
    // of -1 leads to column 18.
    f.expectFrom(19, 8, HalfHorizontal, 8, 18);
    // The pointers lead to a local array and would dangle after this pass, so they are cleared
    // here and again at the end.
    for (auto& v : f.m.run.vectors[0].sub) v = nullptr;
    for (auto& v : f.m.run.vectors[1].sub) v = nullptr;

    // An unsplit block ignores the sub-records it still owns.
    f.m.run.vectors[0].split = false;
    f.m.run.vectors[1].split = false;
    // This record would give a half-diagonal sample at pixel (0, 0), so the full-pel one expected
    // below shows that the split flag decides, not the pointer.
    f.m.run.vectors[0].sub[0] = &subs[3];
    f.compensate(c);
    f.expectFrom(0, 0, FullPel, 0, 0);
    f.m.run.vectors[0].sub[0] = nullptr;
  }
}
