// The instance callbacks that manage settings and the working memory of a run.
#pragma once

#include <cstddef>

#include "host/filter_interface.h"
#include "host/motion_filter_data.h"

int TORVANE_CDECL initProc(FilterActivation* fa, const FilterFunctions* ff);
int TORVANE_CDECL startProc(FilterActivation* fa, const FilterFunctions* ff);
int TORVANE_CDECL endProc(FilterActivation* fa, const FilterFunctions* ff);
long TORVANE_CDECL paramProc(FilterActivation* fa, const FilterFunctions* ff);

// Writes the nine settings' defaults (and clears the working state).
void setDefaultSettings(MotionFilterData* mfd);

// The threads of a run: TORVANE_THREADS when it holds a count; otherwise one
// per processor in the Windows module, and 1 (the host's thread) elsewhere.
int runThreadCount();
// Starts runThreadCount() - 1 workers for the run and makes them its runner.
void startRunWorkers(MotionFilterData* mfd);

// Allocation used by startProc. Tests replace it to inject failures; the
// product always uses the default (malloc). Pass nullptr to restore it.
using BufferAllocator = void* (*)(size_t bytes);
void setBufferAllocatorForTesting(BufferAllocator allocator);
