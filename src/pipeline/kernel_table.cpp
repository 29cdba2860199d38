/*
 * Fills one kernel table per CPU level and hands out the one matching a cap.
 */
#include "pipeline/kernel_table.h"

KernelTable kernelsForLevel(CpuLevel level) {
  KernelTable t{};
  // Assigns only the base part, including the level tested below, which may be lower than the one
  // requested.
  static_cast<SearchKernels&>(t) = searchKernelsForLevel(level);
  initStageKernelsC(t.stages);
#if defined(TORVANE_SSE2_KERNELS)
  if (int(t.level) >= int(CpuLevel::Sse2)) initStageKernelsSse2(t.stages);
#endif
#if defined(TORVANE_AVX2_KERNELS)
  if (int(t.level) >= int(CpuLevel::Avx2)) initStageKernelsAvx2(t.stages);
#endif
  return t;
}

const KernelTable& kernelTable(CpuLevel cap) {
  // Thread-safe one-time fill.
  static const KernelTable tables[] = {kernelsForLevel(CpuLevel::C),
                                       kernelsForLevel(CpuLevel::Sse2),
                                       kernelsForLevel(CpuLevel::Avx2)};
  // Out-of-range caps are clamped, and the enum value is the index, so the tables must stay in
  // enum order.
  const int i = int(cap) < 0 ? 0 : int(cap) > int(CpuLevel::Avx2) ? int(CpuLevel::Avx2) : int(cap);
  return tables[i];
}
