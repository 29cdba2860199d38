// Small helpers shared by the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <random>
#include <vector>

#include "filter_host.h"
#include "host/filter_interface.h"
#include "search/block_search.h"
#include "pipeline/kernel_table.h"

inline Pixel32 rgb(int r, int g, int b) { return Pixel32(r) << 16 | Pixel32(g) << 8 | Pixel32(b); }
inline Pixel32 grey(int v) { return rgb(v, v, v); }

// A frame of random pixels (all 32 bits random).
inline std::vector<Pixel32> randomFrame(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Pixel32> f(size_t(w) * size_t(h));
  for (auto& p : f) p = rng();
  return f;
}

// Whether the table of `level` has a form of its own of the entry that
// entry(table) returns: always at C; at a higher level only where it overrides
// the level below (an entry it keeps is tested at the level that set it).
template <typename Entry>
bool hasOwnForm(CpuLevel level, Entry entry) {
  if (level == CpuLevel::C) return true;
  const CpuLevel below = CpuLevel(int(level) - 1);
  return entry(kernelsForLevel(level)) != entry(kernelsForLevel(below));
}

// A vectors array of `count` blocks with their sub-records attached, as a run
// holds them.
struct BlockVectors {
  std::vector<BlockVector> blocks, subs;
  explicit BlockVectors(size_t count = 0) { resize(count); }
  BlockVectors(const BlockVectors&) = delete;
  BlockVectors& operator=(const BlockVectors&) = delete;
  void resize(size_t count) {
    blocks.assign(count, BlockVector());
    subs.assign(4 * count, BlockVector());
    attachSubRecords(blocks.data(), int32_t(count), subs.data());
  }
  BlockVector* data() { return blocks.data(); }
  size_t size() const { return blocks.size(); }
  BlockVector& operator[](size_t i) { return blocks[i]; }
};

// Whether a sub-record was ever written by a search.
inline bool written(const BlockVector* sub) { return sub->error != BlockVector().error; }

// The host's later runs at this CPU level (capped at the CPU's).
inline void useLevel(ModuleHost& host, CpuLevel level) { host.setCpuLevel(level); }

// Runs one instance of the module over frames of one size.
struct Harness {
  FilterHost host;
  int32_t w, h;
  std::vector<Pixel32> out;
  int32_t frame = 0;

  // threads: the workers the module starts for the run (0: its own choice).
  Harness(int32_t width, int32_t height, const FilterSettings& s = {}, int threads = 0)
      : w(width), h(height) {
    host.applySettings(s);
    host.setThreads(threads);
    host.start(w, h);
    out.assign(size_t(w) * size_t(h), 0);
  }
  MotionFilterData& m() { return host.record(); }
  const std::vector<Pixel32>& run(const std::vector<Pixel32>& in) {
    host.run(in.data(), out.data(), frame++);
    return out;
  }
};

// The whole file, as bytes.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
