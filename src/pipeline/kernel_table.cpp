/*
 * Decides which CPU levels can run here and builds one kernel table per level cap. The level list
 * pairs a CPU probe with two fill functions; cpuLevelRuns combines both conditions, and
 * kernelsForLevel layers the fills from the lowest level up. kernelTable keeps the finished tables
 * for the whole process.
 */
#include "pipeline/kernel_table.h"

namespace {

bool always() { return true; }

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
bool cpuHasSse2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}
bool cpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
// With other compilers or processors only the C level runs, whatever forms were built.
bool cpuHasSse2() { return false; }
bool cpuHasAvx2() { return false; }
#endif

}  // namespace

// Entries stay in ascending order and none is left out, since cpuLevelRuns indexes by int(level);
// a level without forms keeps its place with null fills.
const CpuLevelEntry kCpuLevels[kCpuLevelCount] = {
    {CpuLevel::C, kCpuLevelNames[int(CpuLevel::C)], always, initSearchKernelsC, initStageKernelsC},
#if defined(TORVANE_SSE2_KERNELS)
    {CpuLevel::Sse2, kCpuLevelNames[int(CpuLevel::Sse2)], cpuHasSse2, initSearchKernelsSse2,
     initStageKernelsSse2},
#else
    {CpuLevel::Sse2, kCpuLevelNames[int(CpuLevel::Sse2)], cpuHasSse2, nullptr, nullptr},
#endif
#if defined(TORVANE_AVX2_KERNELS)
    {CpuLevel::Avx2, kCpuLevelNames[int(CpuLevel::Avx2)], cpuHasAvx2, initSearchKernelsAvx2,
     initStageKernelsAvx2},
#else
    {CpuLevel::Avx2, kCpuLevelNames[int(CpuLevel::Avx2)], cpuHasAvx2, nullptr, nullptr},
#endif
};

bool cpuLevelRuns(CpuLevel level) {
  const CpuLevelEntry& e = kCpuLevels[int(level)];
  return e.fillSearch != nullptr && e.cpuRuns();
}

std::vector<CpuLevel> runnableCpuLevels() {
  std::vector<CpuLevel> levels;
  for (const CpuLevelEntry& e : kCpuLevels)
    if (cpuLevelRuns(e.level)) levels.push_back(e.level);
  return levels;
}

CpuLevel detectCpuLevel() {
  CpuLevel best = CpuLevel::C;
  for (const CpuLevelEntry& e : kCpuLevels)
    if (cpuLevelRuns(e.level)) best = e.level;
  return best;
}

KernelTable kernelsForLevel(CpuLevel cap) {
  // Each level up to the cap fills its entries over the level below's.
  KernelTable t{};
  for (const CpuLevelEntry& e : kCpuLevels) {
    // Stops at the first level that cannot run, because a higher one fills over the entries of the
    // level below.
    if (int(e.level) > int(cap) || !cpuLevelRuns(e.level)) break;
    e.fillSearch(t);
    e.fillStages(t.stages);
    t.level = e.level;
  }
  return t;
}

const KernelTable& kernelTable(CpuLevel cap) {
  // Thread-safe one-time fill.
  static const KernelTable tables[] = {kernelsForLevel(CpuLevel::C),
                                       kernelsForLevel(CpuLevel::Sse2),
                                       kernelsForLevel(CpuLevel::Avx2)};
  // Out-of-range caps are clamped to the array: -1 gives the C table, 7 the Avx2 one.
  const int i = int(cap) < 0 ? 0 : int(cap) > int(CpuLevel::Avx2) ? int(CpuLevel::Avx2) : int(cap);
  return tables[i];
}
