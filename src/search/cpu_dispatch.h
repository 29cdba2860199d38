// The table of every hot function, the search's kernels and the frame's row
// stages, filled once from the CPU's features.
//
// It is filled level by level: first every entry with its C form, then each
// level the CPU has overrides the entries its own forms do better (an entry a
// level does not improve keeps the form of the level below).
// TORVANE_CPU=c|sse2|avx2 in the environment caps the level (for tests and
// benchmarks); a level the CPU lacks is never chosen.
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

// The table in use. Filled on first use from the CPU and TORVANE_CPU.
const KernelTable& kernels();

// The table for one level (capped at what the CPU supports), for tests.
KernelTable kernelsForLevel(CpuLevel level);

// Replaces the table in use (tests and benchmarks). Not thread-safe.
void useKernelLevel(CpuLevel level);

// The best level this CPU runs.
CpuLevel detectCpuLevel();

const char* cpuLevelName(CpuLevel level);
