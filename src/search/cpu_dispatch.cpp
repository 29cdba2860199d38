#include "search/cpu_dispatch.h"

#include <cstring>

#include "pipeline/stage_kernels.h"

CpuLevel detectCpuLevel() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CpuLevel::Avx2;
  if (__builtin_cpu_supports("sse2")) return CpuLevel::Sse2;
#endif
  return CpuLevel::C;
}

KernelTable kernelsForLevel(CpuLevel level) {
  const CpuLevel best = detectCpuLevel();
  if (int(level) > int(best)) level = best;
  KernelTable t{CpuLevel::C,   sad16x16_c,  sad8x8_c, sad16x8_c, boundMask64_c, boundRows_c,
                boxSums_c,     denseScan_c, nullptr};
#if defined(TORVANE_SSE2_KERNELS)
  if (int(level) >= int(CpuLevel::Sse2))
    t = KernelTable{CpuLevel::Sse2, sad16x16_sse2, sad8x8_sse2, sad16x8_sse2, boundMask64_sse2, boundRows_sse2,
                    boxSums_sse2, denseScan_sse2, stageKernelsSse2()};
#endif
#if defined(TORVANE_AVX2_KERNELS)
  if (int(level) >= int(CpuLevel::Avx2))
    t = KernelTable{CpuLevel::Avx2, sad16x16_avx2, sad8x8_avx2, sad16x8_avx2, boundMask64_avx2, boundRows_avx2,
                    boxSums_avx2, denseScan_avx2, stageKernelsAvx2()};
#endif
  return t;
}

const KernelTable& kernelTable(CpuLevel cap) {
  // Thread-safe one-time fill.
  static const KernelTable tables[] = {kernelsForLevel(CpuLevel::C),
                                       kernelsForLevel(CpuLevel::Sse2),
                                       kernelsForLevel(CpuLevel::Avx2)};
  const int i = int(cap) < 0 ? 0 : int(cap) > int(CpuLevel::Avx2) ? int(CpuLevel::Avx2) : int(cap);
  return tables[i];
}

CpuLevel cpuLevelFromName(const char* name, CpuLevel otherwise) {
  if (name == nullptr) return otherwise;
  if (std::strcmp(name, "c") == 0) return CpuLevel::C;
  if (std::strcmp(name, "sse2") == 0) return CpuLevel::Sse2;
  if (std::strcmp(name, "avx2") == 0) return CpuLevel::Avx2;
  return otherwise;
}

const char* cpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::C: return "c";
    case CpuLevel::Sse2: return "sse2";
    case CpuLevel::Avx2: return "avx2";
  }
  return "c";
}
