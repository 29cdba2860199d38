// The filter as torvane-me, the tests and the benchmarks host it: the core is
// linked into the program, and its entry points are registered the way a
// loaded module's are (see module_host.h).
#pragma once

#include "module_host.h"

// The linked-in module, registered on the first call for the whole process.
// Throws ToolError if it refuses.
RegisteredModule& linkedModule();

// A filter instance of the linked-in module.
class FilterHost : public ModuleHost {
 public:
  FilterHost() : ModuleHost(linkedModule()) {}
};
