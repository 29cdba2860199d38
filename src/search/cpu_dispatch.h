// The CPU levels and the search's part of the table of every hot function,
// one per level.
//
// It is filled level by level: first every entry with its C form, then each
// level the CPU has overrides the entries its own forms do better (an entry a
// level does not improve keeps the form of the level below). The whole table,
// with the frame's row stages, and the one list of the levels (their names,
// how the CPU is asked for them, what each fills in) are in
// pipeline/kernel_table.h; the search takes its part alone.
#pragma once

#include <cstdint>
#include <cstring>

#include "search/sad_kernels.h"
#include "search/search_kernels.h"

enum class CpuLevel : int { C = 0, Sse2 = 1, Avx2 = 2 };
constexpr int kCpuLevelCount = 3;

// The levels' names, as TORVANE_CPU and --cpu take them, indexed by CpuLevel
// (in the header, for the tools that parse them without the filter's code).
constexpr const char* kCpuLevelNames[kCpuLevelCount] = {"c", "sse2", "avx2"};

// The index of the level of that name, or -1.
inline int cpuLevelIndex(const char* name) {
  if (name != nullptr)
    for (int i = 0; i < kCpuLevelCount; ++i)
      if (std::strcmp(name, kCpuLevelNames[i]) == 0) return i;
  return -1;
}
inline const char* cpuLevelName(CpuLevel level) {
  const int i = int(level);
  return kCpuLevelNames[i >= 0 && i < kCpuLevelCount ? i : 0];
}
// The level of that name; `otherwise` for any other name or none.
inline CpuLevel cpuLevelFromName(const char* name, CpuLevel otherwise) {
  const int i = cpuLevelIndex(name);
  return i >= 0 ? CpuLevel(i) : otherwise;
}

struct SearchKernels {
  CpuLevel level;
  SadFn sad16x16;
  SadFn sad8x8;
  SadFn sad16x8;              // the top or bottom half of a 16x16 block
  BoundMaskFn boundMask64;    // lower bounds of 64 consecutive candidates
  BoundRowsFn boundRows;      // the same row after row, up to the first with a survivor
  BoxSumsFn boxSums;          // 4x4 and 8x8 box sums of a padded plane
  DenseScanFn denseScan;      // every candidate of a block, with its quarters
  DenseScanFn denseScanTies;  // the same, telling whether each minimum is shared
};

// Each level's entries over those of the level below (sad_kernels.cpp,
// kernels_sse2.cpp, kernels_avx2.cpp).
void initSearchKernelsC(SearchKernels& t);
void initSearchKernelsSse2(SearchKernels& t);
void initSearchKernelsAvx2(SearchKernels& t);
