// What a run takes from the environment. The processing code never reads it:
// startProc reads it here, for the Windows module (whose host's process has no
// main of ours) and for the tools alike, and hands the values to the run.
#pragma once

#include <cstddef>

#include "search/block_search.h"
#include "pipeline/kernel_table.h"

struct RunEnvironment {
  CpuLevel cpuCap;    // TORVANE_CPU=c|sse2|avx2 (else the CPU's best)
  SearchMode search;  // TORVANE_SEARCH=reference|exhaustive|dense (else the fast search)
  bool stageTimes;    // TORVANE_STAGE_TIMES on: the stages' times on stderr at exit
};

RunEnvironment runEnvironment();

// The thread count TORVANE_THREADS asks for (1 ... kMaxThreads), or 0 when it is
// unset or not such a count.
constexpr int kMaxThreads = 1024;
int threadCountFromEnvironment();

// The text of variable `name` in buffer[size], or nullptr when it is not set;
// a value that does not fit reads as empty. On Windows: the process's
// environment as the system keeps it (the C runtime's copy is taken at its
// start and misses what a host sets later).
const char* environmentText(const char* name, char* buffer, size_t size);

// A switch's value: 1/yes/on/true or 0/no/off/false in any case. Returns
// whether the text is one of them (an unset or empty variable is off);
// `on` says which. Anything else is off too, and reported by the tool.
bool switchFromText(const char* text, bool* on);
