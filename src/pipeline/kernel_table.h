// The table of every hot function, the search's kernels and the frame's row
// stages, one per CPU level, filled level by level (see search/cpu_dispatch.h),
// and the one list of the CPU levels. A run chooses its table once from a level
// cap (the plug-in's startProc takes the cap from TORVANE_CPU, torvane-me from
// --cpu); a level the CPU lacks is never chosen.
#pragma once

#include <vector>

#include "pipeline/stage_kernels.h"
#include "search/cpu_dispatch.h"

struct KernelTable : SearchKernels {
  // The other per-frame stages in row bands.
  StageKernels stages;
};

// One CPU level: its name (kCpuLevelNames), whether this CPU runs its forms,
// and what it fills into the table over the level below (both nullptr when
// this build has no forms of that level). A new level is one more CpuLevel
// with its name, one more entry here, and its forms in files of their own.
struct CpuLevelEntry {
  CpuLevel level;
  const char* name;
  bool (*cpuRuns)();
  void (*fillSearch)(SearchKernels& t);
  void (*fillStages)(StageKernels& t);
};

// Every level, lowest first: kCpuLevels[int(level)] is level's entry.
extern const CpuLevelEntry kCpuLevels[kCpuLevelCount];

// Whether this build and this CPU run the level's forms.
bool cpuLevelRuns(CpuLevel level);
// The levels that run here, lowest first.
std::vector<CpuLevel> runnableCpuLevels();
// The best level this CPU runs.
CpuLevel detectCpuLevel();

// The table for a level cap, capped further at what the CPU runs: one table
// per level for the whole process, filled on first use.
const KernelTable& kernelTable(CpuLevel cap);

// The same table as a value (its `level` says which level it got).
KernelTable kernelsForLevel(CpuLevel cap);
