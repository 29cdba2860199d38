#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "search/block_search.h"
#include "search/sad_kernels.h"
#include "test_support.h"

namespace {

// The frame search as a run does it by default: the fast search, the CPU's
// best kernels, one thread.
void searchWithBestKernels(const uint8_t* cur, const std::vector<uint8_t> (&ref)[4], int32_t w,
                           int32_t h, BlockVector* vectors, TieRule ties = TieRule::First) {
  searchBlockMotion(cur, ref[0].data(), ref[1].data(), ref[2].data(), ref[3].data(), w, h, vectors,
                    nullptr, kernelTable(detectCpuLevel()), SearchMode::Fast, ties, RowRunner{});
}

// Five padded planes of one geometry for driving the search directly.
struct Planes {
  int32_t w, h, stride, rows;
  std::vector<uint8_t> cur, ref[4];
  Planes(int32_t width, int32_t height)
      : w(width), h(height), stride(width + 96), rows(height + 96) {
    cur.assign(size_t(stride * rows), 0);
    for (auto& r : ref) r.assign(size_t(stride * rows), 0);
  }
  void noise(std::vector<uint8_t>& p, uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto& s : p) s = uint8_t(d(rng));
  }
  uint8_t& at(std::vector<uint8_t>& p, int x, int y) {
    return p[size_t((y + 48) * stride + x + 48)];
  }
  // The search into `searched` (the same records, sub-records too, every time).
  std::vector<BlockVector> search(TieRule ties = TieRule::First) {
    if (searched.size() == 0) searched.resize(size_t(((h + 15) >> 4) * ((w + 15) >> 4)));
    searchWithBestKernels(cur.data(), ref, w, h, searched.data(), ties);
    return searched.blocks;
  }
  BlockVectors searched;
};

}  // namespace

TEST(Sad, ExtremesSymmetryAndSingleDifferences) {
  const KernelTable& k = kernelTable(detectCpuLevel());  // the kernels the search uses
  const int stride = 40;
  std::vector<uint8_t> zero(size_t(stride * 16), 0), full(size_t(stride * 16), 255);
  EXPECT_EQ(k.sad16x16(zero.data(), full.data(), stride), 65280);
  EXPECT_EQ(k.sad16x16(full.data(), zero.data(), stride), 65280);
  EXPECT_EQ(k.sad8x8(zero.data(), full.data(), stride), 16320);
  EXPECT_EQ(k.sad8x8(full.data(), zero.data(), stride), 16320);
  EXPECT_EQ(k.sad16x16(full.data(), full.data(), stride), 0);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) {
      auto b = zero;
      b[size_t(r * stride + c)] = 1;
      ASSERT_EQ(k.sad16x16(zero.data(), b.data(), stride), 1) << r << "," << c;
      ASSERT_EQ(k.sad16x16(b.data(), zero.data(), stride), 1) << r << "," << c;
      if (r < 8 && c < 8) {
        ASSERT_EQ(k.sad8x8(b.data(), zero.data(), stride), 1) << r << "," << c;
      }
    }
  std::mt19937 rng(5);
  std::vector<uint8_t> a(size_t(stride * 16)), b(size_t(stride * 16));
  for (int trial = 0; trial < 50; ++trial) {
    for (auto& s : a) s = uint8_t(rng());
    for (auto& s : b) s = uint8_t(rng());
    ASSERT_EQ(k.sad16x16(a.data(), b.data(), stride), k.sad16x16(b.data(), a.data(), stride));
    ASSERT_EQ(k.sad16x16(a.data(), b.data(), stride), sad16x16_c(a.data(), b.data(), stride));
    ASSERT_EQ(k.sad8x8(a.data() + 3, b.data() + 1, stride),
              sad8x8_c(a.data() + 3, b.data() + 1, stride));
  }
}

TEST(Search, UniformFramesTakeTheFirstCandidate) {
  Planes p(40, 20);
  for (auto* plane : {&p.cur, &p.ref[0], &p.ref[1], &p.ref[2], &p.ref[3]})
    std::fill(plane->begin(), plane->end(), 128);
  for (const BlockVector& v : p.search()) {
    EXPECT_EQ(v.dx, -32);
    EXPECT_EQ(v.dy, -32);
    EXPECT_EQ(v.kind, FullPel);
    EXPECT_EQ(v.error, 0);
    EXPECT_FALSE(v.split);
  }
}

TEST(Search, TiesGoToTheEarlierPlaneThenSmallerDyThenDx) {
  Planes p(16, 16);
  p.noise(p.ref[0], 1);
  p.ref[3] = p.ref[0];  // the same texture in the full-pel and diagonal planes
  p.noise(p.ref[1], 2);
  p.noise(p.ref[2], 3);
  p.cur = p.ref[0];
  auto v = p.search();
  EXPECT_EQ(v[0].kind, FullPel);
  EXPECT_EQ(v[0].dx, 0);
  EXPECT_EQ(v[0].dy, 0);
  EXPECT_EQ(v[0].error, 0);

  // The block's content appears in the vertical plane at (5, -20) and (-7, 10):
  // the smaller dy wins, whatever dx.
  Planes q(16, 16);
  for (auto* plane : {&q.cur, &q.ref[0], &q.ref[1], &q.ref[2], &q.ref[3]}) q.noise(*plane, 9);
  q.noise(q.ref[0], 20);
  q.noise(q.ref[1], 21);
  q.noise(q.ref[2], 22);
  q.noise(q.ref[3], 23);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      q.at(q.ref[1], x + 5, y - 20) = q.at(q.cur, x, y);
      q.at(q.ref[1], x - 7, y + 10) = q.at(q.cur, x, y);
      q.at(q.ref[2], x + 1, y - 25) = q.at(q.cur, x, y);  // later plane: loses the tie
    }
  v = q.search();
  EXPECT_EQ(v[0].kind, HalfVertical);
  EXPECT_EQ(v[0].dx, 5);
  EXPECT_EQ(v[0].dy, -20);
  EXPECT_EQ(v[0].error, 0);
}

TEST(Search, NearestTieRuleTakesTheShortestVectorThenTheFirst) {
  // Flat: every candidate ties, and the zero vector is the shortest.
  Planes flat(40, 20);
  for (auto* plane : {&flat.cur, &flat.ref[0], &flat.ref[1], &flat.ref[2], &flat.ref[3]})
    std::fill(plane->begin(), plane->end(), 128);
  for (const BlockVector& v : flat.search(TieRule::Nearest)) {
    EXPECT_EQ(v.dx, 0);
    EXPECT_EQ(v.dy, 0);
    EXPECT_EQ(v.kind, FullPel);
    EXPECT_EQ(v.error, 0);
  }
  // Exact copies of the block at the offsets given, each in its plane: the
  // shortest in half pels wins whatever its plane (a half-pel plane lies half
  // a sample further), and of equally short ones the first in scan order.
  struct Copy {
    int kind, dx, dy;
  };
  struct Case {
    std::vector<Copy> copies;
    Copy want;
  };
  const Case cases[] = {
      // (5, -20) and (1, -25) are further than (-7, 10) (in half pels
      // 10,-39: 1621; 3,-50: 2509; -14,21: 637).
      {{{HalfVertical, 5, -20}, {HalfVertical, -7, 10}, {HalfHorizontal, 1, -25}},
       {HalfVertical, -7, 10}},
      // Half a sample right of (-2, 0) beats (2, 0) (9 against 16).
      {{{FullPel, 2, 0}, {HalfHorizontal, -2, 0}}, {HalfHorizontal, -2, 0}},
      // Three of length 36: the earliest row, then the earliest column.
      {{{FullPel, 3, 0}, {FullPel, -3, 0}, {FullPel, 0, -3}}, {FullPel, 0, -3}},
      {{{FullPel, 3, 0}, {FullPel, -3, 0}}, {FullPel, -3, 0}},
  };
  for (const Case& c : cases) {
    Planes q(16, 16);
    q.noise(q.cur, 9);
    for (int k = 0; k < 4; ++k) q.noise(q.ref[k], 20 + uint32_t(k));
    for (const Copy& copy : c.copies)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          q.at(q.ref[copy.kind], x + copy.dx, y + copy.dy) = q.at(q.cur, x, y);
    const auto v = q.search(TieRule::Nearest);
    EXPECT_EQ(v[0].kind, c.want.kind) << c.want.dx << "," << c.want.dy;
    EXPECT_EQ(v[0].dx, c.want.dx);
    EXPECT_EQ(v[0].dy, c.want.dy);
    EXPECT_EQ(v[0].error, 0);
  }
}

TEST(Search, SplitThresholdAndReuseOfSubRecords) {
  // The block matches at (0, 0) but for an added error of exactly `extra`;
  // every other candidate of the noise planes is far worse.
  auto run = [](Planes& p, int extra) {
    p.noise(p.ref[0], 31, 40, 215);
    for (int k = 1; k < 4; ++k) p.noise(p.ref[k], 31 + uint32_t(k), 40, 215);
    p.cur = p.ref[0];
    for (int i = 0; i < 256; ++i)
      p.at(p.cur, i % 16, i / 16) += uint8_t(extra / 256 + (i < extra % 256 ? 1 : 0));
    return p.search();
  };
  Planes p1000(16, 16);
  auto v = run(p1000, 1000);
  EXPECT_EQ(v[0].error, 1000);
  EXPECT_FALSE(v[0].split);
  EXPECT_FALSE(written(v[0].sub[0]));  // not searched further

  Planes p(16, 16);
  v = run(p, 1001);
  EXPECT_EQ(v[0].error, 1001);
  ASSERT_TRUE(written(v[0].sub[3]));  // the quarters were searched...
  EXPECT_FALSE(v[0].split);           // ...but together they are no better
  int sum = 0;
  for (auto* s : v[0].sub) {
    sum += s->error;
    EXPECT_EQ(s->dx, 0);
    EXPECT_FALSE(s->split);
  }
  EXPECT_EQ(sum, 1001);

  // Searching again reuses the same sub-records.
  BlockVector* const kept[4] = {v[0].sub[0], v[0].sub[1], v[0].sub[2], v[0].sub[3]};
  searchWithBestKernels(p.cur.data(), p.ref, 16, 16, p.searched.data());
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.searched[0].sub[k], kept[k]);
}

TEST(Search, SplitStandsWhenQuartersMatchElsewhere) {
  // Each 8x8 quarter of the block is found exactly at its own offset in the
  // full-pel plane; the block as a whole matches nowhere well.
  Planes p(16, 16);
  for (auto& r : p.ref) p.noise(r, 77);
  p.noise(p.ref[0], 78);
  p.noise(p.cur, 79);
  const int offsets[4][2] = {{20, 0}, {-30, 0}, {0, 20}, {0, -30}};  // disjoint copies
  for (int k = 0; k < 4; ++k)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int bx = (k & 1) * 8 + x, by = (k >> 1) * 8 + y;
        p.at(p.ref[0], bx + offsets[k][0], by + offsets[k][1]) = p.at(p.cur, bx, by);
      }
  auto v = p.search();
  ASSERT_TRUE(v[0].split);
  EXPECT_GT(v[0].error, 1000);  // the block's own result stays the 16x16 scan's
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(v[0].sub[k]->dx, offsets[k][0]);
    EXPECT_EQ(v[0].sub[k]->dy, offsets[k][1]);
    EXPECT_EQ(v[0].sub[k]->kind, FullPel);
    EXPECT_EQ(v[0].sub[k]->error, 0);
  }
}

TEST(Search, SplitRatioInDoublePrecision) {
  EXPECT_TRUE(keepSplit(1010, 707));   // 1010 * 0.7 is exactly 707.0
  EXPECT_FALSE(keepSplit(1300, 910));  // 1300 * 0.7 is 909.9999999999999
  EXPECT_TRUE(keepSplit(1300, 909));
  EXPECT_TRUE(keepSplit(65280, 45696));
}

TEST(Search, PartialBlocksUseTheReplicatedBorder) {
  // Width 17: the second block column holds picture column 16 and 15 border columns.
  Harness t(17, 9);
  const auto a = randomFrame(17, 9, 4);
  t.run(a);
  t.run(a);
  const MotionFilterData& m = t.m();
  ASSERT_EQ(m.run.blockCols, 2);
  ASSERT_EQ(m.run.blockRows, 1);
  for (int b = 0; b < 2; ++b) {
    EXPECT_EQ(m.run.vectors[b].error, 0);
    EXPECT_EQ(m.run.vectors[b].kind, FullPel);
  }
  // 1 x 1: one block of one replicated sample, so every candidate ties.
  Harness one(1, 1);
  one.run({grey(7)});
  EXPECT_EQ(one.m().run.vectors[0].dx, -32);
  EXPECT_EQ(one.m().run.vectors[0].dy, -32);
  EXPECT_EQ(one.m().run.vectors[0].error, 0);
}

TEST(Search, DispatchedSearchEqualsReferenceOnRandomFrames) {
  for (auto [w, h] : {std::pair{33, 20}, std::pair{48, 32}}) {
    Planes p(w, h);
    p.noise(p.cur, 1, 100, 140);
    for (int k = 0; k < 4; ++k) p.noise(p.ref[k], 2 + uint32_t(k), 100, 140);
    auto fast = p.search();
    BlockVectors ref(fast.size());
    searchBlockMotionReference(p.cur.data(), p.ref[0].data(), p.ref[1].data(), p.ref[2].data(),
                               p.ref[3].data(), w, h, ref.data());
    for (size_t b = 0; b < ref.size(); ++b) {
      EXPECT_EQ(fast[b].dx, ref[b].dx);
      EXPECT_EQ(fast[b].dy, ref[b].dy);
      EXPECT_EQ(fast[b].kind, ref[b].kind);
      EXPECT_EQ(fast[b].error, ref[b].error);
      EXPECT_EQ(fast[b].split, ref[b].split);
    }
  }
}
