// The module's entry points and its one registration record.
#include "host/filter_interface.h"
#include "host/instance_lifecycle.h"
#include "host/motion_filter_data.h"
#include "host/frame_callback.h"
#include "ui/settings_dialog.h"
#include "ui/summary_text.h"
#include "module/module_entry.h"

namespace {

// The initialisers are positional, so their order must match the declaration of FilterDefinition.
// The host allocates inst_data_size bytes per filter instance and hands them to the callbacks as
// filter_data, which runProc casts back to MotionFilterData.
FilterDefinition gFilterDefinition = {
    nullptr,                                                                    // next
    nullptr,                                                                    // prev
    nullptr,                                                                    // module
    "Torvane Motion Estimation",                                                // name
    "Motion Estimation filter including options for the result visualization",  // desc
    "Torvane",                                                                  // maker
    nullptr,                                                                    // private_data
    sizeof(MotionFilterData),                                                   // inst_data_size
    initProc,
    nullptr,  // deinitProc
    runProc,
    paramProc,
    configProc,
    stringProc,
    startProc,
    endProc,
    nullptr,  // script_obj
    nullptr,  // fssProc
};

// Null until registration succeeds and again after unloading; it carries the handle from the init
// entry point to the deinit one.
FilterDefinition* gRegistered = nullptr;  // the handle addFilter returned

}  // namespace

const FilterDefinition& motionFilterDefinition() { return gFilterDefinition; }

// Returns 0 once the filter is registered and 1 if the host refuses it; the two version outputs
// are written only on success.
TORVANE_EXPORT int TORVANE_CDECL VirtualdubFilterModuleInit2(FilterModule* fm,
                                                             const FilterFunctions* ff,
                                                             int* vdfd_ver, int* vdfd_compat) {
  // The size passed tells the host how much of the record this build defines.
  gRegistered = ff->addFilter(fm, &gFilterDefinition, int(sizeof(FilterDefinition)));
  if (gRegistered == nullptr) return 1;
  *vdfd_ver = kFilterDefinitionVersion;
  *vdfd_compat = kFilterDefinitionCompatible;
  return 0;
}

// Undoes the registration, using the function table passed to this call rather than one kept from
// init.
TORVANE_EXPORT void TORVANE_CDECL VirtualdubFilterModuleDeinit(FilterModule* fm,
                                                               const FilterFunctions* ff) {
  (void)fm;
  ff->removeFilter(gRegistered);
  // Cleared so that no stale handle outlives the registration.
  gRegistered = nullptr;
}
