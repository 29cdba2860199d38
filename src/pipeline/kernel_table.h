// The table of every hot function, the search's kernels and the frame's row
// stages, one per CPU level, filled level by level (see search/cpu_dispatch.h).
// A run chooses its table once from a level cap (the plug-in's startProc takes
// the cap from TORVANE_CPU, for tests and benchmarks); a level the CPU lacks is
// never chosen.
#pragma once

#include "pipeline/stage_kernels.h"
#include "search/cpu_dispatch.h"

struct KernelTable : SearchKernels {
  // The other per-frame stages in row bands.
  StageKernels stages;
};

// The table for a level cap, capped further at what the CPU runs: one table
// per level for the whole process, filled on first use.
const KernelTable& kernelTable(CpuLevel cap);

// The same table as a value.
KernelTable kernelsForLevel(CpuLevel level);
