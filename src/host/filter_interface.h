// The video editor's filter interface, as far as this module relies on it.
//
// These are our own declarations of the host's records and callbacks, written
// from what the module uses: the registration record, the activation record
// handed to every callback, the frame bitmaps and the host's service table.
// Field names follow the names the host publishes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/pixel.h"

#if defined(_WIN32)
#define TORVANE_EXPORT extern "C" __declspec(dllexport)
#else
#define TORVANE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Calling convention of every callback and entry point: the C convention.
#if defined(_WIN32) && !defined(_WIN64)
#define TORVANE_CDECL __cdecl
#else
#define TORVANE_CDECL
#endif

struct FilterDefinition;
struct FilterActivation;
struct FilterFunctions;

// One loaded module, as the host keeps it.
struct FilterModule {
  FilterModule* next;
  FilterModule* prev;
  void* hInstModule;  // the module's instance handle (HINSTANCE on Windows)
};

// A frame: rows of 32-bit pixels, row y at data + y * pitch bytes.
struct VFBitmap {
  Pixel32* data;
  int32_t w;
  int32_t h;
  ptrdiff_t pitch;  // bytes from one row to the next
};

struct FilterStateInfo {
  int32_t lCurrentFrame;        // frame number in the output
  int32_t lMicrosecsPerFrame;   // frame duration
  int32_t lCurrentSourceFrame;  // frame number in the source
};

struct FilterActivation {
  FilterDefinition* filter;  // its module's hInstModule locates the dialog resource
  void* filter_data;         // the instance record, inst_data_size bytes
  VFBitmap dst;              // output frame
  VFBitmap src;              // source frame
  VFBitmap last;             // the host's kept previous frame (never read)
  FilterStateInfo* pfsi;
};

using FilterInitProc = int(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff);
using FilterDeinitProc = void(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff);
using FilterRunProc = int(TORVANE_CDECL*)(const FilterActivation* fa, const FilterFunctions* ff);
using FilterParamProc = long(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff);
using FilterConfigProc = int(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff,
                                             void* parentWindow);
using FilterStringProc = void(TORVANE_CDECL*)(const FilterActivation* fa, const FilterFunctions* ff,
                                              char* buf);
using FilterStartProc = int(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff);
using FilterEndProc = int(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff);
using FilterScriptStrProc = bool(TORVANE_CDECL*)(FilterActivation* fa, const FilterFunctions* ff,
                                                 char* buf, int maxlen);

// The registration record. Eighteen pointer-sized slots: 72 bytes on a 32-bit target.
struct FilterDefinition {
  FilterDefinition* next;
  FilterDefinition* prev;
  FilterModule* module;
  const char* name;
  const char* desc;
  const char* maker;
  void* private_data;
  intptr_t inst_data_size;
  FilterInitProc initProc;
  FilterDeinitProc deinitProc;
  FilterRunProc runProc;
  FilterParamProc paramProc;
  FilterConfigProc configProc;
  FilterStringProc stringProc;
  FilterStartProc startProc;
  FilterEndProc endProc;
  void* script_obj;
  FilterScriptStrProc fssProc;
};

static_assert(sizeof(FilterDefinition) == 18 * sizeof(void*), "FilterDefinition has 18 slots");
#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(FilterDefinition) == 72, "FilterDefinition is 72 bytes on 32-bit x86");
#endif

// The host's services. The module uses the first two slots.
struct FilterFunctions {
  FilterDefinition*(TORVANE_CDECL* addFilter)(FilterModule* fm, FilterDefinition* fd, int fd_len);
  void(TORVANE_CDECL* removeFilter)(FilterDefinition* fd);
  bool(TORVANE_CDECL* isFPUEnabled)();
  bool(TORVANE_CDECL* isMMXEnabled)();
  void(TORVANE_CDECL* InitVTables)(void* pvtbls);
};

// paramProc flags.
constexpr long FILTERPARAM_SWAP_BUFFERS = 1;  // separate source and destination buffers
constexpr long FILTERPARAM_NEEDS_LAST = 2;    // the host keeps the previous source frame

constexpr int kFilterDefinitionVersion = 7;
constexpr int kFilterDefinitionCompatible = 4;

// The module's two entry points.
TORVANE_EXPORT int TORVANE_CDECL VirtualdubFilterModuleInit2(FilterModule* fm,
                                                             const FilterFunctions* ff,
                                                             int* vdfd_ver, int* vdfd_compat);
TORVANE_EXPORT void TORVANE_CDECL VirtualdubFilterModuleDeinit(FilterModule* fm,
                                                               const FilterFunctions* ff);
