// Every kernel of the table against its plain reference, bit for bit, at each
// level this CPU has where the level has a form of its own (an entry a level
// keeps from the level below is tested there), and the fast search at every
// level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "demo_clip.h"
#include "base/plane_geometry.h"
#include "oracle/plain_half_pel.h"
#include "base/sample_formulas.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"
#include "search/search_kernels.h"
#include "test_support.h"
#include "base/worker_pool.h"

namespace {

std::vector<CpuLevel> availableLevels() { return runnableCpuLevels(); }

std::string levelName(CpuLevel l) { return cpuLevelName(l); }

// ---- SAD kernels ----

struct SadCase {
  const char* name;
  int width, rows;
  SadFn KernelTable::*fn;
  SadFn reference;
};
const SadCase kSadCases[] = {
    {"sad16x16", 16, 16, &KernelTable::sad16x16, sad16x16_c},
    {"sad8x8", 8, 8, &KernelTable::sad8x8, sad8x8_c},
    {"sad16x8", 16, 8, &KernelTable::sad16x8, sad16x8_c},
};

TEST(CheckAsmSad, RandomInputsAtEveryAlignmentAndStride) {
  std::mt19937 rng(1);
  std::vector<uint8_t> a(64 * 80), b(64 * 80);
  for (CpuLevel level : availableLevels()) {
    const KernelTable t = kernelsForLevel(level);
    for (const SadCase& c : kSadCases) {
      if (!hasOwnForm(level, [&](const KernelTable& k) { return k.*c.fn; })) continue;
      for (int32_t stride : {16, 17, 33, 64}) {
        for (auto& v : a) v = uint8_t(rng());
        for (auto& v : b) v = uint8_t(rng());
        for (int oa = 0; oa < 32; ++oa) {
          for (int ob = 0; ob < 32; ++ob) {
            ASSERT_EQ((t.*c.fn)(&a[oa], &b[ob], stride), c.reference(&a[oa], &b[ob], stride))
                << c.name << " " << levelName(level) << " stride " << stride << " offsets " << oa
                << "," << ob;
          }
        }
      }
    }
  }
}

TEST(CheckAsmSad, ExtremesAndSingleSampleDifferences) {
  const int32_t stride = 24;
  for (CpuLevel level : availableLevels()) {
    const KernelTable t = kernelsForLevel(level);
    for (const SadCase& c : kSadCases) {
      if (!hasOwnForm(level, [&](const KernelTable& k) { return k.*c.fn; })) continue;
      std::vector<uint8_t> zeros(stride * c.rows + 8, 0), full(stride * c.rows + 8, 255);
      const int32_t maximum = c.width * c.rows * 255;
      EXPECT_EQ((t.*c.fn)(zeros.data(), full.data(), stride), maximum) << c.name;
      EXPECT_EQ((t.*c.fn)(full.data(), zeros.data(), stride), maximum) << c.name;
      EXPECT_EQ((t.*c.fn)(full.data() + 1, full.data() + 3, stride), 0) << c.name;
      for (int r = 0; r < c.rows; ++r) {
        for (int col = 0; col < c.width; ++col) {
          for (uint8_t base : {uint8_t(0), uint8_t(200), uint8_t(255)}) {
            std::vector<uint8_t> x(stride * c.rows, base), y(stride * c.rows, base);
            y[r * stride + col] = uint8_t(base == 255 ? 254 : base + 1);
            EXPECT_EQ((t.*c.fn)(x.data(), y.data(), stride), 1) << c.name << " " << r << "," << col;
            y[r * stride + col] = uint8_t(base < 128 ? 255 : 0);
            const int32_t d = base < 128 ? 255 - base : base;
            EXPECT_EQ((t.*c.fn)(x.data(), y.data(), stride), d) << c.name << " " << r << "," << col;
            EXPECT_EQ((t.*c.fn)(y.data(), x.data(), stride), d) << c.name << " " << r << "," << col;
          }
        }
      }
      // Samples outside the block (right of it, and the rows below) never count.
      std::vector<uint8_t> x(stride * (c.rows + 2), 7), y(stride * (c.rows + 2), 7);
      for (int r = 0; r < c.rows + 2; ++r)
        for (int col = r < c.rows ? c.width : 0; col < stride; ++col) y[r * stride + col] = 250;
      EXPECT_EQ((t.*c.fn)(x.data(), y.data(), stride), 0) << c.name << " " << levelName(level);
    }
  }
}

// ---- Lower-bound kernel ----

TEST(CheckAsmBound, RandomSumsLimitsAndAlignments) {
  std::mt19937 rng(2);
  std::vector<uint16_t> sums(4096);
  for (CpuLevel level : availableLevels()) {
    const KernelTable t = kernelsForLevel(level);
    if (!hasOwnForm(level, [](const KernelTable& k) { return k.boundMask64; })) continue;
    for (int round = 0; round < 300; ++round) {
      const int spread = round % 3 == 0 ? 16321 : (round % 3 == 1 ? 64 : 2);
      const uint16_t base = uint16_t(rng() % (16321 - spread + 1));
      for (auto& s : sums) s = uint16_t(base + rng() % spread);
      if (round % 7 == 0) std::fill(sums.begin(), sums.end(), uint16_t(round % 2 ? 16320 : 0));
      const intptr_t offsets[4] = {intptr_t(rng() % 16), intptr_t(100 + rng() % 16),
                                   intptr_t(1000 + rng() % 16), intptr_t(3000 + rng() % 16)};
      uint16_t targets[4];
      for (auto& v : targets) v = uint16_t(base + rng() % spread);
      if (round % 5 == 0) targets[0] = targets[1] = targets[2] = targets[3] = 16320;
      uint16_t want[64], got[64];
      boundMask64_c(sums.data(), offsets, targets, 65536, want);
      std::vector<uint32_t> limits = {0,
                                      1,
                                      2,
                                      65280,
                                      65281,
                                      65535,
                                      65536,
                                      70000,
                                      uint32_t(want[0]),
                                      uint32_t(want[0]) + 1,
                                      uint32_t(want[63]),
                                      uint32_t(want[63]) + 1,
                                      uint32_t(rng() % 65537)};
      for (uint32_t below : limits) {
        const uint64_t expected = boundMask64_c(sums.data(), offsets, targets, below, want);
        std::fill(got, got + 64, uint16_t(0xBEEF));
        const uint64_t actual = t.boundMask64(sums.data(), offsets, targets, below, got);
        ASSERT_EQ(actual, expected) << levelName(level) << " round " << round << " below " << below;
        for (int i = 0; i < 64; ++i)  // the bounds that passed are the ones read
          if (expected >> i & 1) {
            ASSERT_EQ(got[i], want[i]) << levelName(level) << " round " << round;
          }
      }
    }
  }
}

// Row after row up to the first with a survivor: rows of 64 sums, each row
// either far from the targets (no survivor) or near them.
TEST(CheckAsmBound, RowsUpToTheFirstSurvivor) {
  std::mt19937 rng(9);
  const intptr_t rowStride = 100;
  std::vector<uint16_t> sums(size_t(rowStride) * 40);
  for (CpuLevel level : availableLevels()) {
    const KernelTable t = kernelsForLevel(level);
    if (!hasOwnForm(level, [](const KernelTable& k) { return k.boundRows; })) continue;
    for (int round = 0; round < 200; ++round) {
      const int nearRow = int(rng() % 24);  // rows from it on may pass
      for (size_t i = 0; i < sums.size(); ++i) {
        const bool near = int(i / size_t(rowStride)) >= nearRow && rng() % 4 == 0;
        sums[i] =
            uint16_t(near ? 5000 + rng() % 200 : (rng() % 2 ? 16320 - rng() % 50 : rng() % 50));
      }
      const intptr_t offsets[4] = {0, 8, 3 * rowStride, 3 * rowStride + 8};
      const uint16_t targets[4] = {5100, 5050, 5000, 5150};
      for (uint32_t below : {0u, 1u, 100u, 400u, 800u, 65536u}) {
        for (int32_t rows : {1, 7, 30}) {
          uint16_t want[64], got[64];
          uint64_t wantMask = 0, gotMask = 0;
          const int32_t expected =
              boundRows_c(sums.data(), rowStride, rows, offsets, targets, below, want, &wantMask);
          const int32_t actual =
              t.boundRows(sums.data(), rowStride, rows, offsets, targets, below, got, &gotMask);
          const std::string where = levelName(level) + " round " + std::to_string(round) +
                                    " below " + std::to_string(below);
          ASSERT_EQ(actual, expected) << where;
          if (expected == rows) continue;
          ASSERT_EQ(gotMask, wantMask) << where;
          for (int i = 0; i < 64; ++i) {
            if (wantMask >> i & 1) {
              ASSERT_EQ(got[i], want[i]) << where;
            }
          }
        }
      }
    }
  }
}

// ---- Box sums ----

TEST(CheckAsmBoxSums, OddPlanesBandsAndExtremes) {
  struct Size {
    int32_t rowLength, rows;
  };
  const Size sizes[] = {{4, 4},     {7, 9},     {8, 8},     {37, 23},  {97, 97},
                        {1027, 11}, {1031, 13}, {1100, 12}, {2100, 9}, {864, 40}};
  std::mt19937 rng(3);
  for (CpuLevel level : availableLevels()) {
    const KernelTable t = kernelsForLevel(level);
    if (!hasOwnForm(level, [](const KernelTable& k) { return k.boxSums; })) continue;
    for (const Size& s : sizes) {
      for (int fill = 0; fill < 3; ++fill) {
        const size_t n = size_t(s.rowLength) * s.rows;
        std::vector<uint8_t> plane(n);
        for (auto& v : plane)
          v = fill == 0 ? uint8_t(rng()) : (fill == 1 ? 255 : uint8_t(rng() & 1));
        std::vector<uint16_t> want4(n, 0xABCD), want8(n, 0xABCD), got4(n, 0xABCD), got8(n, 0xABCD);
        boxSumsReference(plane.data(), s.rowLength, s.rows, 0, s.rows, want4.data(), want8.data());
        // In bands, as the frame search runs them, and the whole plane at
        // once; with the 4x4 sums stored, and with the 8x8 ones alone.
        for (int32_t band : {1, 3, 5, 16, s.rows}) {
          for (bool with4 : {true, false}) {
            std::fill(got4.begin(), got4.end(), uint16_t(0xABCD));
            std::fill(got8.begin(), got8.end(), uint16_t(0xABCD));
            for (int32_t y0 = 0; y0 < s.rows; y0 += band)
              t.boxSums(plane.data(), s.rowLength, s.rows, y0, std::min(s.rows, y0 + band),
                        with4 ? got4.data() : nullptr, got8.data());
            const std::string where = levelName(level) + " " + std::to_string(s.rowLength) + "x" +
                                      std::to_string(s.rows) + " bands of " + std::to_string(band) +
                                      (with4 ? "" : ", 8x8 alone");
            if (with4) {
              EXPECT_EQ(got4, want4) << where;
            }
            EXPECT_EQ(got8, want8) << where;
          }
        }
      }
    }
  }
}

// ---- The fast search against the plain exhaustive search ----

// The five padded planes of one frame search, each in its own exactly sized
// buffer so that a read outside a plane is caught by the sanitizers.
struct SearchFrame {
  int32_t width, height, stride, rows;
  std::vector<uint8_t> cur, ref[4];

  SearchFrame(int32_t w, int32_t h)
      : width(w), height(h), stride(w + 2 * kBorder), rows(h + 2 * kBorder) {
    cur.assign(size_t(stride) * rows, 0);
    for (auto& r : ref) r.assign(size_t(stride) * rows, 0);
  }
  uint8_t& at(std::vector<uint8_t>& p, int32_t x, int32_t y) { return p[size_t(y) * stride + x]; }

  // The reference planes from the full-pel plane ref[0], as the driver builds them.
  void buildHalfPel() {
    ref[1] = ref[0];
    halfPelVertical8(ref[1].data(), stride, rows);
    ref[2] = ref[0];
    halfPelHorizontal8(ref[2].data(), stride, rows);
    ref[3] = ref[0];
    halfPelVertical8(ref[3].data(), stride, rows);
    halfPelHorizontal8(ref[3].data(), stride, rows);
  }
};

void expectSameRecord(const BlockVector& got, const BlockVector& want, const std::string& where) {
  EXPECT_EQ(got.dx, want.dx) << where;
  EXPECT_EQ(got.dy, want.dy) << where;
  EXPECT_EQ(got.kind, want.kind) << where;
  EXPECT_EQ(got.error, want.error) << where;
  EXPECT_EQ(got.split, want.split) << where;
}

// Runs the fast search and the reference over a sequence of frames with one
// vectors array each (so sub-records are reused and last frame's vectors are
// the hints), comparing every field of every record and sub-record, under
// each tie rule: the fast search at every level (and, under the nearest rule,
// the dense and exhaustive paths too, which find it their own ways) against
// the plain scan with the same rule. The two rules' plain scans agree on
// every SAD and split, and the nearest rule's vectors are never longer.
class SearchComparison {
 public:
  SearchComparison(int32_t w, int32_t h) : w_(w), h_(h), count_(((w + 15) >> 4) * ((h + 15) >> 4)) {
    for (int t = 0; t < kTieRuleCount; ++t) {
      fast_[t].resize(size_t(count_));
      ref_[t].resize(size_t(count_));
    }
    workspace_ = createSearchWorkspace(w, h);
  }
  ~SearchComparison() { releaseSearchWorkspace(workspace_); }

  int splits() const { return splits_; }            // split blocks seen
  int unsplitWithSubs() const { return unsplit_; }  // searched as quarters, kept whole
  int nearerTies() const { return nearer_; }        // records the nearest rule moved

  void check(const SearchFrame& f, const std::string& name, const RowRunner& runner = {}) {
    ASSERT_NE(workspace_, nullptr);
    for (int t = 0; t < kTieRuleCount; ++t) {
      const TieRule ties = TieRule(t);
      const std::string rule = std::string(" ties ") + kTieRuleNames[t];
      searchBlockMotionReference(f.cur.data(), f.ref[0].data(), f.ref[1].data(), f.ref[2].data(),
                                 f.ref[3].data(), w_, h_, ref_[t].data(), ties);
      std::vector<SearchMode> modes = {SearchMode::Fast};
      if (ties == TieRule::Nearest)
        modes.insert(modes.end(), {SearchMode::Dense, SearchMode::Exhaustive});
      for (CpuLevel level : availableLevels()) {
        for (SearchMode mode : modes) {
          searchBlockMotion(f.cur.data(), f.ref[0].data(), f.ref[1].data(), f.ref[2].data(),
                            f.ref[3].data(), w_, h_, fast_[t].data(), workspace_,
                            kernelTable(level), mode, ties, runner);
          compare(fast_[t], ref_[t],
                  name + rule + " " + levelName(level) + " " + kSearchModeNames[int(mode)]);
        }
      }
    }
    compareRules(name);
  }

 private:
  void compare(BlockVectors& fast, BlockVectors& ref, const std::string& name) {
    for (int32_t b = 0; b < count_; ++b) {
      const std::string where = name + " block " + std::to_string(b);
      expectSameRecord(fast[b], ref[b], where);
      for (int q = 0; q < 4; ++q) {
        ASSERT_EQ(fast[b].sub[q] == nullptr, ref[b].sub[q] == nullptr) << where << " sub " << q;
        if (ref[b].sub[q] != nullptr)
          expectSameRecord(*fast[b].sub[q], *ref[b].sub[q], where + " sub " + std::to_string(q));
      }
    }
  }

  void compareRules(const std::string& name) {
    BlockVectors& first = ref_[int(TieRule::First)];
    BlockVectors& nearest = ref_[int(TieRule::Nearest)];
    auto same = [&](const BlockVector& a, const BlockVector& n, const std::string& where) {
      EXPECT_EQ(n.error, a.error) << where;
      EXPECT_EQ(n.split, a.split) << where;
      EXPECT_LE(halfPelLengthSquared(n.dx, n.dy, n.kind), halfPelLengthSquared(a.dx, a.dy, a.kind))
          << where;
      if (n.dx != a.dx || n.dy != a.dy || n.kind != a.kind) ++nearer_;
    };
    for (int32_t b = 0; b < count_; ++b) {
      const std::string where = name + " rules block " + std::to_string(b);
      same(first[b], nearest[b], where);
      if (first[b].split) ++splits_;
      if (!first[b].split && written(first[b].sub[0])) ++unsplit_;
      for (int q = 0; q < 4; ++q)
        if (written(first[b].sub[q]))
          same(*first[b].sub[q], *nearest[b].sub[q], where + " sub " + std::to_string(q));
    }
  }

  int32_t w_, h_, count_;
  BlockVectors fast_[kTieRuleCount], ref_[kTieRuleCount];
  SearchWorkspace* workspace_ = nullptr;
  int splits_ = 0;
  int unsplit_ = 0;
  int nearer_ = 0;
};

void fillRandom(std::vector<uint8_t>& p, std::mt19937& rng, int lo, int hi) {
  for (auto& v : p) v = uint8_t(lo + int(rng() % uint32_t(hi - lo + 1)));
}

// A periodic texture: every shift by a whole period is an exact tie.
uint8_t periodic(int32_t x, int32_t y, int px, int py) {
  const int a = ((x % px) + px) % px, b = ((y % py) + py) % py;
  return uint8_t(40 + 23 * a + 37 * b + ((a * b) & 3) * 11);
}

// ---- Dense scan of a block with its quarters ----

// How many candidates of the (sub-)block at `offset` have SAD `error`.
int candidatesWithSad(const SearchPlanes& planes, intptr_t offset, int size, int32_t error) {
  const SadFn sad = size == kBlockSize ? sad16x16_c : sad8x8_c;
  int n = 0;
  for (int kind = 0; kind < 4; ++kind)
    for (int dy = -kSearchRange; dy < kSearchRange; ++dy)
      for (int dx = -kSearchRange; dx < kSearchRange; ++dx)
        n += sad(planes.cur + offset, planes.ref[kind] + offset + dy * planes.stride + dx,
                 planes.stride) == error;
  return n;
}

// The dense kernels of every level against the plain one, and the plain one
// against the plain scans of the block and of each sub-block: the quarters'
// first minima are the sub-block scans' results. The scans that look for ties
// give the same minima, and tell a shared one where more than one candidate
// has it.
TEST(CheckAsmDense, EveryLevelEqualsTheBlockAndSubBlockScans) {
  std::mt19937 rng(8);
  struct Fill {
    const char* name;
    int kind;
  };
  // Random; flat (every candidate ties); 0 against 255 (the largest sums);
  // a periodic texture (many ties at the best); small noise on a shifted copy;
  // a ramp under a bright block, whose SADs run from below 32768 to far above
  // (a signed 16-bit comparison of them goes wrong); samples of 0 to 3 with
  // one exact copy of the block, whose larger SADs tie often before the one
  // smallest (a tie of a minimum that does not last is none).
  const Fill fills[] = {{"random", 0}, {"flat", 1}, {"extremes", 2},      {"periodic", 3},
                        {"noise", 4},  {"ramp", 5}, {"one exact copy", 6}};
  for (const Fill& fill : fills) {
    SearchFrame f(17, 17);  // blocks (0, 0) and (1, 1): the latter reads furthest right and down
    switch (fill.kind) {
      case 0:
        fillRandom(f.ref[0], rng, 0, 255);
        fillRandom(f.cur, rng, 0, 255);
        break;
      case 1:
        std::fill(f.ref[0].begin(), f.ref[0].end(), uint8_t(90));
        std::fill(f.cur.begin(), f.cur.end(), uint8_t(97));
        break;
      case 2:
        std::fill(f.ref[0].begin(), f.ref[0].end(), uint8_t(0));
        std::fill(f.cur.begin(), f.cur.end(), uint8_t(255));
        break;
      case 3:
        for (int32_t y = 0; y < f.rows; ++y)
          for (int32_t x = 0; x < f.stride; ++x) {
            f.at(f.ref[0], x, y) = periodic(x, y, 4, 3);
            f.at(f.cur, x, y) = periodic(x + 1, y + 2, 4, 3);
          }
        break;
      case 5:
        for (int32_t y = 0; y < f.rows; ++y)
          for (int32_t x = 0; x < f.stride; ++x) {
            f.at(f.ref[0], x, y) = uint8_t(std::min(255, 2 * x + y / 2));
            f.at(f.cur, x, y) = uint8_t(255 - (7 * x + 3 * y) % 5);
          }
        break;
      case 6:
        fillRandom(f.ref[0], rng, 0, 3);
        for (size_t i = 0; i + 3 * f.stride + 5 < f.cur.size(); ++i)
          f.cur[i] = f.ref[0][i + 3 * f.stride + 5];
        break;
      default:
        fillRandom(f.ref[0], rng, 0, 255);
        for (size_t i = 0; i < f.cur.size(); ++i)
          f.cur[i] = uint8_t(std::clamp(
              int(f.ref[0][(i + 5 * f.stride + 3) % f.cur.size()]) + int(rng() % 25) - 12, 0, 255));
    }
    f.buildHalfPel();
    const SearchPlanes planes{f.cur.data(),
                              {f.ref[0].data(), f.ref[1].data(), f.ref[2].data(), f.ref[3].data()},
                              17,
                              17,
                              f.stride};
    for (int b = 0; b < 2; ++b) {
      const intptr_t offset = intptr_t(kBorder + 16 * b) * f.stride + kBorder + 16 * b;
      const uint8_t* refs[4] = {f.ref[0].data() + offset, f.ref[1].data() + offset,
                                f.ref[2].data() + offset, f.ref[3].data() + offset};
      DenseMinima want, wantTies;
      denseScan_c(f.cur.data() + offset, refs, f.stride, want);
      denseScanTies_c(f.cur.data() + offset, refs, f.stride, wantTies);
      for (int i = 0; i < 5; ++i) {
        const intptr_t at = i == 0 ? offset : subBlockOffset(offset, i - 1, f.stride);
        const int size = i == 0 ? kBlockSize : kSubBlockSize;
        const CandidateResult r = scanCandidatesReference(planes, at, size);
        const std::string where =
            std::string(fill.name) + " block " + std::to_string(b) + " result " + std::to_string(i);
        EXPECT_EQ(want.error[i], r.error) << where;
        EXPECT_EQ(want.position[i], r.kind * 4096 + (r.dy + 32) * 64 + r.dx + 32) << where;
        EXPECT_EQ(wantTies.error[i], want.error[i]) << where;
        EXPECT_EQ(wantTies.position[i], want.position[i]) << where;
        EXPECT_EQ(wantTies.tied[i], candidatesWithSad(planes, at, size, r.error) > 1) << where;
      }
      for (CpuLevel level : availableLevels()) {
        for (DenseScanFn KernelTable::*scan :
             {&KernelTable::denseScan, &KernelTable::denseScanTies}) {
          if (!hasOwnForm(level, [&](const KernelTable& k) { return k.*scan; })) continue;
          const bool ties = scan == &KernelTable::denseScanTies;
          DenseMinima got;
          std::memset(&got, 0xA5, sizeof(got));
          (kernelsForLevel(level).*scan)(f.cur.data() + offset, refs, f.stride, got);
          for (int i = 0; i < 5; ++i) {
            const std::string where = std::string(fill.name) + " " + levelName(level) +
                                      (ties ? " ties" : "") + " block " + std::to_string(b) +
                                      " result " + std::to_string(i);
            EXPECT_EQ(got.error[i], want.error[i]) << where;
            EXPECT_EQ(got.position[i], want.position[i]) << where;
            if (ties) {
              EXPECT_EQ(got.tied[i], wantTies.tied[i]) << where;
            }
          }
        }
      }
    }
  }
}

struct SizeCase {
  int32_t w, h;
};
const SizeCase kSizes[] = {{1, 1}, {17, 9}, {33, 20}, {48, 32}};

TEST(CheckAsmSearch, RandomFramesWithAndWithoutSplits) {
  std::mt19937 rng(4);
  for (const SizeCase& s : kSizes) {
    SearchComparison cmp(s.w, s.h);
    for (int frame = 0; frame < 8; ++frame) {
      SearchFrame f(s.w, s.h);
      // Frame 0: noise everywhere (big SADs, quarters searched); frames 1 and 2:
      // smooth previous frames with small noise on the current one, so most
      // blocks match well; frame 3: the four quarters of every block move apart,
      // so the split stands; frames 4 to 7: grain, a flat picture with fresh
      // noise in both frames, where the bounds prune nothing and blocks go
      // dense, then try the bounds again.
      if (frame >= 4) {
        const int level = frame == 6 ? 40 : 120;  // frame 6 is textured: the bounds prune again
        for (int32_t y = 0; y < f.rows; ++y)
          for (int32_t x = 0; x < f.stride; ++x) {
            const int base = frame == 6 ? level + 90 * ((x / 3 + y / 2) % 2) : level;
            f.at(f.ref[0], x, y) = uint8_t(base + int(rng() % 25));
            f.at(f.cur, x, y) = uint8_t(base + int(rng() % 25));
          }
      } else if (frame == 3) {
        fillRandom(f.ref[0], rng, 0, 255);
        fillRandom(f.cur, rng, 0, 255);
        for (int32_t y = kBorder; y < kBorder + s.h; ++y) {
          for (int32_t x = kBorder; x < kBorder + s.w; ++x) {
            const int q = (((y - kBorder) >> 3) & 1) * 2 + (((x - kBorder) >> 3) & 1);
            f.at(f.cur, x, y) = f.at(f.ref[0], x + 3 * q - 5, y + 7 - 4 * q);
          }
        }
      } else if (frame == 0) {
        fillRandom(f.ref[0], rng, 0, 255);
        fillRandom(f.cur, rng, 0, 255);
      } else {
        for (int32_t y = 0; y < f.rows; ++y)
          for (int32_t x = 0; x < f.stride; ++x)
            f.at(f.ref[0], x, y) = uint8_t(128 + 60 * ((x / 5 + y / 7) % 3) - frame * (x % 4));
        for (size_t i = 0; i < f.cur.size(); ++i)
          f.cur[i] = uint8_t(std::clamp(int(f.ref[0][(i + 3 * f.stride + 2) % f.cur.size()]) +
                                            int(rng() % (frame == 1 ? 5 : 40)) - 2,
                                        0, 255));
      }
      f.buildHalfPel();
      cmp.check(
          f, std::to_string(s.w) + "x" + std::to_string(s.h) + " frame " + std::to_string(frame));
    }
    if (s.w >= 33) {
      EXPECT_GT(cmp.splits(), 0) << s.w << "x" << s.h;
      EXPECT_GT(cmp.unsplitWithSubs(), 0) << s.w << "x" << s.h;
    }
  }
}

TEST(CheckAsmSearch, FlatFramesWhereEveryCandidateTies) {
  // Equal flat frames tie at 0; a flat offset of 1 ties at 256 (no split); an
  // offset of 10 ties at 2560 everywhere and the quarters tie at 640.
  for (int offset : {0, 1, 10}) {
    for (const SizeCase& s : kSizes) {
      SearchComparison cmp(s.w, s.h);
      SearchFrame f(s.w, s.h);
      std::fill(f.ref[0].begin(), f.ref[0].end(), uint8_t(100));
      std::fill(f.cur.begin(), f.cur.end(), uint8_t(100 + offset));
      f.buildHalfPel();
      cmp.check(f, "flat +" + std::to_string(offset) + " " + std::to_string(s.w) + "x" +
                       std::to_string(s.h));
      EXPECT_GT(cmp.nearerTies(), 0);  // the first rule's (-32, -32), the nearest's (0, 0)
    }
  }
}

TEST(CheckAsmSearch, PeriodicFramesWithManyTiesAtTheBest) {
  std::mt19937 rng(5);
  struct Pattern {
    int px, py, noise, shift;
  };
  const Pattern patterns[] = {{4, 4, 0, 1},  {3, 5, 0, 2}, {8, 2, 3, 1}, {16, 16, 0, 5},
                              {5, 5, 60, 3}, {2, 2, 0, 0}, {7, 3, 12, 4}};
  for (const Pattern& p : patterns) {
    for (const SizeCase& s : {SizeCase{33, 20}, SizeCase{17, 9}}) {
      SearchComparison cmp(s.w, s.h);
      for (int frame = 0; frame < 2; ++frame) {
        SearchFrame f(s.w, s.h);
        for (int32_t y = 0; y < f.rows; ++y) {
          for (int32_t x = 0; x < f.stride; ++x) {
            f.at(f.ref[0], x, y) = periodic(x, y, p.px, p.py);
            const int n = p.noise ? int(rng() % uint32_t(p.noise)) : 0;
            f.at(f.cur, x, y) =
                uint8_t(std::min(255, periodic(x + p.shift + frame, y, p.px, p.py) + n));
          }
        }
        f.buildHalfPel();
        cmp.check(f, "periodic " + std::to_string(p.px) + "x" + std::to_string(p.py) + " noise " +
                         std::to_string(p.noise) + " frame " + std::to_string(frame));
      }
    }
  }
}

TEST(CheckAsmSearch, WinnerAtTheLastCandidateOfTheScan) {
  // The current blocks are copies of the diagonal plane at (+31, +31): the only
  // exact match is the very last candidate, far from every hint.
  std::mt19937 rng(6);
  SearchFrame f(48, 32);
  fillRandom(f.ref[0], rng, 0, 255);
  f.buildHalfPel();
  for (int32_t y = kBorder; y < kBorder + 32; ++y)
    for (int32_t x = kBorder; x < kBorder + 48; ++x)
      f.at(f.cur, x, y) = f.at(f.ref[3], x + 31, y + 31);
  SearchComparison cmp(48, 32);
  cmp.check(f, "last candidate");
}

TEST(CheckAsmSearch, NearerTiesThanTheLastFramesVector) {
  // Frame 0 matches only at one vector, which becomes every block's hint for
  // frame 1, where it is a tie and nearer or equally near earlier ties lie in
  // rows after the scan's first: ties that the first rule passes over and the
  // nearest may not. At (+21, 0), then a texture of period 5 across and 7 down
  // moved by 1 (ties at dx = 1 + 5k, dy = 7k); at (0, +3), then rows of
  // period 6 moved by 3 (ties at dx = 0, dy = 3 + 6k: (0, -3) is as near as
  // the hint and comes first).
  struct Case {
    int32_t hintX, hintY, px, py, moveX, moveY;
  };
  for (const Case& c : {Case{21, 0, 5, 7, 1, 0}, Case{0, 3, 64, 6, 0, 3}}) {
    std::mt19937 rng(9);
    SearchComparison cmp(48, 32);
    SearchFrame f(48, 32);
    fillRandom(f.ref[0], rng, 0, 255);
    for (int32_t y = 0; y < f.rows; ++y)
      for (int32_t x = 0; x < f.stride; ++x)
        f.at(f.cur, x, y) =
            f.at(f.ref[0], std::min(x + c.hintX, f.stride - 1), std::min(y + c.hintY, f.rows - 1));
    f.buildHalfPel();
    const std::string name =
        "hint (" + std::to_string(c.hintX) + "," + std::to_string(c.hintY) + ")";
    cmp.check(f, name);
    // A texture that repeats every px across and py down.
    std::vector<uint8_t> tile(size_t(c.px * c.py));
    fillRandom(tile, rng, 0, 255);
    auto texture = [&](int32_t x, int32_t y) { return tile[size_t((y % c.py) * c.px + x % c.px)]; };
    for (int32_t y = 0; y < f.rows; ++y)
      for (int32_t x = 0; x < f.stride; ++x) {
        f.at(f.ref[0], x, y) = texture(x, y);
        f.at(f.cur, x, y) = texture(x + c.moveX, y + c.moveY);
      }
    f.buildHalfPel();
    cmp.check(f, name + " then the texture");
    EXPECT_GT(cmp.nearerTies(), 0) << name;
  }
}

TEST(CheckAsmSearch, DemoClipFrames) {
  // Real motion: frames of the built-in clip, through the colour conversion.
  const int32_t w = 96, h = 64;  // a window of the clip keeps the reference scan short
  SearchComparison cmp(w, h);
  Frame previous = demoFrame(0);
  for (int64_t n = 1; n <= 3; ++n) {
    const Frame current = demoFrame(n * 7);
    SearchFrame f(w, h);
    auto lumaOf = [&](const Frame& fr, std::vector<uint8_t>& plane) {
      for (int32_t y = 0; y < f.rows; ++y) {
        for (int32_t x = 0; x < f.stride; ++x) {
          const int32_t sx = std::clamp(x - kBorder, 0, w - 1) + 100;
          const int32_t sy = std::clamp(y - kBorder, 0, h - 1) + 80;
          plane[size_t(y) * f.stride + x] =
              uint8_t(convertPixel(fr.pixels[size_t(sy) * fr.width + sx]).luma);
        }
      }
    };
    lumaOf(previous, f.ref[0]);
    lumaOf(current, f.cur);
    f.buildHalfPel();
    cmp.check(f, "demo frame " + std::to_string(n * 7));
    previous = current;
  }
}

// Rows run on a thread pool, in any order, give the same records.
TEST(CheckAsmSearch, RowsOnAThreadPool) {
  std::mt19937 rng(7);
  SearchFrame f(40, 70);
  fillRandom(f.ref[0], rng, 0, 255);
  for (size_t i = 0; i < f.cur.size(); ++i)
    f.cur[i] = uint8_t(
        std::clamp(int(f.ref[0][(i + f.stride + 1) % f.cur.size()]) + int(rng() % 9) - 4, 0, 255));
  f.buildHalfPel();
  WorkerPool pool(4);
  SearchComparison cmp(40, 70);
  cmp.check(f, "pool", RowRunner{WorkerPool::runner, &pool});
}

}  // namespace
