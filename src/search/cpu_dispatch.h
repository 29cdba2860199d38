// The table of every hot function, the search's kernels and the frame's row
// stages, one per CPU level.
//
// It is filled level by level: first every entry with its C form, then each
// level the CPU has overrides the entries its own forms do better (an entry a
// level does not improve keeps the form of the level below). A run chooses its
// table once from a level cap (startProc takes the cap from TORVANE_CPU, for
// tests and benchmarks); a level the CPU lacks is never chosen.
#pragma once

#include <cstdint>

#include "pipeline/stage_kernels.h"
#include "search/sad_kernels.h"
#include "search/search_kernels.h"

enum class CpuLevel : int { C = 0, Sse2 = 1, Avx2 = 2 };

struct KernelTable {
  CpuLevel level;
  SadFn sad16x16;
  SadFn sad8x8;
  SadFn sad16x8;            // the top or bottom half of a 16x16 block
  BoundMaskFn boundMask64;  // lower bounds of 64 consecutive candidates
  BoundRowsFn boundRows;    // the same row after row, up to the first with a survivor
  BoxSumsFn boxSums;        // 4x4 and 8x8 box sums of a padded plane
  DenseScanFn denseScan;    // every candidate of a block, with its quarters
  // The other per-frame stages in row bands.
  StageKernels stages;
};

// Each level's entries over the table of the level below: the search kernels
// (sad_kernels.cpp, kernels_sse2.cpp, kernels_avx2.cpp); the row stages are
// filled by initStageKernels* (pipeline/stage_kernels.h).
void initSearchKernelsC(KernelTable& t);
void initSearchKernelsSse2(KernelTable& t);
void initSearchKernelsAvx2(KernelTable& t);

// The table for a level cap, capped further at what the CPU runs: one table
// per level for the whole process, filled on first use.
const KernelTable& kernelTable(CpuLevel cap);

// The same table as a value.
KernelTable kernelsForLevel(CpuLevel level);

// The best level this CPU runs.
CpuLevel detectCpuLevel();

const char* cpuLevelName(CpuLevel level);
// The level named c, sse2 or avx2; `otherwise` for any other name or none.
CpuLevel cpuLevelFromName(const char* name, CpuLevel otherwise);
