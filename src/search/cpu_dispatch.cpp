#include "search/cpu_dispatch.h"

#include <cstdlib>
#include <cstring>

namespace {

KernelTable gTable;
bool gTableReady = false;

CpuLevel levelFromEnvironment(CpuLevel best) {
  const char* forced = std::getenv("TORVANE_CPU");
  if (forced == nullptr) return best;
  CpuLevel wanted = best;
  if (std::strcmp(forced, "c") == 0) wanted = CpuLevel::C;
  else if (std::strcmp(forced, "sse2") == 0) wanted = CpuLevel::Sse2;
  else if (std::strcmp(forced, "avx2") == 0) wanted = CpuLevel::Avx2;
  return int(wanted) < int(best) ? wanted : best;
}

}  // namespace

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
  KernelTable t{};
  t.level = CpuLevel::C;
  initSearchKernelsC(t);
  initStageKernelsC(t.stages);
#if defined(TORVANE_SSE2_KERNELS)
  if (int(level) >= int(CpuLevel::Sse2)) {
    t.level = CpuLevel::Sse2;
    initSearchKernelsSse2(t);
    initStageKernelsSse2(t.stages);
  }
#endif
#if defined(TORVANE_AVX2_KERNELS)
  if (int(level) >= int(CpuLevel::Avx2)) {
    t.level = CpuLevel::Avx2;
    initSearchKernelsAvx2(t);
    initStageKernelsAvx2(t.stages);
  }
#endif
  return t;
}

void useKernelLevel(CpuLevel level) {
  gTable = kernelsForLevel(level);
  gTableReady = true;
}

const KernelTable& kernels() {
  // Thread-safe one-time fill; a table chosen earlier by useKernelLevel stays.
  static const bool filled = [] {
    if (!gTableReady) useKernelLevel(levelFromEnvironment(detectCpuLevel()));
    return true;
  }();
  (void)filled;
  return gTable;
}

const char* cpuLevelName(CpuLevel level) {
  switch (level) {
    case CpuLevel::C: return "c";
    case CpuLevel::Sse2: return "sse2";
    case CpuLevel::Avx2: return "avx2";
  }
  return "c";
}
