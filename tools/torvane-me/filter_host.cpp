/*
 * Registers the linked-in filter module once, on first use, for the whole process.
 */
#include "filter_host.h"

RegisteredModule& linkedModule() {
  static RegisteredModule linked(ModuleEntry{"torvane-me", VirtualdubFilterModuleInit2,
                                             VirtualdubFilterModuleDeinit, nullptr});
  return linked;
}
