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

#include "search/sad_kernels.h"
#include "search/search_kernels.h"

enum class CpuLevel : int { C = 0, Sse2 = 1, Avx2 = 2 };

struct SearchKernels {
  CpuLevel level;
  SadFn sad16x16;
  SadFn sad8x8;
  SadFn sad16x8;            // the top or bottom half of a 16x16 block
  BoundMaskFn boundMask64;  // lower bounds of 64 consecutive candidates
  BoundRowsFn boundRows;    // the same row after row, up to the first with a survivor
  BoxSumsFn boxSums;        // 4x4 and 8x8 box sums of a padded plane
  DenseScanFn denseScan;    // every candidate of a block, with its quarters
};

// Each level's entries over those of the level below (sad_kernels.cpp,
// kernels_sse2.cpp, kernels_avx2.cpp).
void initSearchKernelsC(SearchKernels& t);
void initSearchKernelsSse2(SearchKernels& t);
void initSearchKernelsAvx2(SearchKernels& t);
