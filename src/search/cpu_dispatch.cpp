/*
 * Finds the best level the CPU reports, caps a requested level at it, and builds the kernel table
 * by layering the compiled-in levels over the C entries.
 */
#include "search/cpu_dispatch.h"

#include <cstring>

CpuLevel detectCpuLevel() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return CpuLevel::Avx2;
  if (__builtin_cpu_supports("sse2")) return CpuLevel::Sse2;
#endif
  return CpuLevel::C;
}

SearchKernels searchKernelsForLevel(CpuLevel level) {
  const CpuLevel best = detectCpuLevel();
  // Without this cap, an Avx2 request on an SSE2-only CPU would install kernels it cannot execute.
  if (int(level) > int(best)) level = best;
  SearchKernels t{};
  t.level = CpuLevel::C;
  initSearchKernelsC(t);
#if defined(TORVANE_SSE2_KERNELS)
  if (int(level) >= int(CpuLevel::Sse2)) {
    t.level = CpuLevel::Sse2;
    initSearchKernelsSse2(t);
  }
#endif
#if defined(TORVANE_AVX2_KERNELS)
  if (int(level) >= int(CpuLevel::Avx2)) {
    // Set only where these kernels are compiled in; otherwise an Avx2 request reports Sse2 or C.
    t.level = CpuLevel::Avx2;
    initSearchKernelsAvx2(t);
  }
#endif
  return t;
}

CpuLevel cpuLevelFromName(const char* name, CpuLevel otherwise) {
  if (name == nullptr) return otherwise;
  // Matching is exact and case-sensitive, so "AVX2" yields `otherwise`.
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
