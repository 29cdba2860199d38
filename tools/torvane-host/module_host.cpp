/*
 * Loads a filter module, takes the one filter it registers and drives that filter's callbacks on
 * one instance record. The constructor ends with initProc; after that, start, the run calls and
 * end form a pass, which can be repeated at another size. The module calls back through plain
 * functions that know no ModuleHost, so the registered definition and the refuse flag are
 * file-level state shared by all hosts in the process.
 */
#include "module_host.h"

#include <cstring>

#include "frame_io.h"

namespace {

using ModuleInitProc = int(TORVANE_CDECL*)(FilterModule*, const FilterFunctions*, int*, int*);
using ModuleDeinitProc = void(TORVANE_CDECL*)(FilterModule*, const FilterFunctions*);

// The host's side of registration: one filter, kept in a static slot.
FilterDefinition gHosted{};
bool gRegistered = false;
bool gRefuse = false;

// A definition whose size differs from the host's is turned away before any of its fields is read.
// The address of the copy is the handle that hostRemoveFilter compares.
FilterDefinition* TORVANE_CDECL hostAddFilter(FilterModule* fm, FilterDefinition* fd, int fdLen) {
  if (gRefuse || fd == nullptr || fdLen != int(sizeof(FilterDefinition)) || gRegistered)
    return nullptr;
  gHosted = *fd;
  gHosted.module = fm;
  gRegistered = true;
  return &gHosted;
}

void TORVANE_CDECL hostRemoveFilter(FilterDefinition* fd) {
  if (fd == &gHosted) gRegistered = false;
}

bool TORVANE_CDECL hostTrue() { return true; }
void TORVANE_CDECL hostInitVTables(void*) {}

std::string lastError() {
  // Fetched first, because a later Windows call may replace the code.
  const DWORD code = GetLastError();
  char text[256] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     text, sizeof text, nullptr) == 0)
    return "error " + std::to_string(code);
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

template <typename Proc>
Proc entryPoint(HMODULE library, const char* name, const std::string& path) {
  FARPROC p = GetProcAddress(library, name);
  if (p == nullptr)
    throw ToolError("module '" + path + "' does not export " + name);
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(p));
}

bool hasRunBuffers(const MotionFilterData& m) {
  return m.curLuma != nullptr && m.vectors != nullptr && m.prevRgbH != nullptr;
}

}  // namespace

ModuleHost::ModuleHost(const std::string& modulePath, bool refuseRegistration)
    : path_(modulePath) {
  library_ = LoadLibraryA(modulePath.c_str());
  if (library_ == nullptr)
    throw ToolError("cannot load module '" + modulePath + "': " + lastError());
  auto init = entryPoint<ModuleInitProc>(library_, "VirtualdubFilterModuleInit2", path_);
  // Looked up only to fail early when the export is absent; the destructor fetches the address
  // again.
  entryPoint<ModuleDeinitProc>(library_, "VirtualdubFilterModuleDeinit", path_);

  functions_.addFilter = hostAddFilter;
  functions_.removeFilter = hostRemoveFilter;
  functions_.isFPUEnabled = hostTrue;
  functions_.isMMXEnabled = hostTrue;
  functions_.InitVTables = hostInitVTables;
  module_.hInstModule = library_;
  gRefuse = refuseRegistration;

  // Put in both outputs before the call, so the error text can tell whether the module wrote them.
  constexpr int kUnset = -12345;
  int version = kUnset, compatible = kUnset;
  const int status = init(&module_, &functions_, &version, &compatible);
  if (status != 0 || !gRegistered) {
    const bool untouched = version == kUnset && compatible == kUnset;
    // The destructor does not run for a constructor that throws, so the library is released here.
    FreeLibrary(library_);
    library_ = nullptr;
    throw ToolError("module '" + path_ + "' did not register its filter: VirtualdubFilterModuleInit2 returned " +
                    std::to_string(status) +
                    (untouched ? ", version and compatibility left untouched"
                               : ", version " + std::to_string(version) + " compatibility " +
                                     std::to_string(compatible)));
  }
  if (version != kFilterDefinitionVersion || compatible != kFilterDefinitionCompatible)
    throw ToolError("module '" + path_ + "' reports filter definition version " +
                    std::to_string(version) + ", compatible down to " + std::to_string(compatible));
  definition_ = &gHosted;
  // The host's raw storage for the instance record.
  instance_.assign(size_t(definition_->inst_data_size), 0xCD);
  // The vector is not resized after this point, so the pointer stays valid for the later
  // callbacks. Until initProc writes the record, its bytes are 0xCD, not zero.
  activation_.filter = definition_;
  activation_.filter_data = instance_.data();
  activation_.pfsi = &state_;
  definition_->initProc(&activation_, &functions_);
}

ModuleHost::~ModuleHost() {
  if (library_ == nullptr) return;
  // endProc and deinit are code inside the library, so both must run before FreeLibrary.
  end();
  auto deinit = reinterpret_cast<ModuleDeinitProc>(
      reinterpret_cast<void*>(GetProcAddress(library_, "VirtualdubFilterModuleDeinit")));
  if (deinit != nullptr) deinit(&module_, &functions_);
  FreeLibrary(library_);
}

void ModuleHost::applySettings(const FilterSettings& s) {
  writeSettingsIntoRecord(s, record());
}

// An open pass is closed first, so a restart does not leave a startProc without its endProc. The
// pitch is in bytes, four per pixel (width 720 gives 2880); the pixel pointers come with each run.
// Success is judged by the buffers in the record, not by startProc's return value, and running_ is
// set even on false, so end still calls endProc.
bool ModuleHost::start(int32_t width, int32_t height) {
  end();
  activation_.dst = VFBitmap{nullptr, width, height, ptrdiff_t(width) * 4};
  activation_.src = activation_.dst;
  definition_->startProc(&activation_, &functions_);
  running_ = true;
  return hasRunBuffers(record());
}

// Needs start first, which sets the bitmap sizes. lCurrentFrame counts finished calls, so it can
// differ from the caller's sourceFrame.
void ModuleHost::run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame) {
  activation_.src.data = const_cast<Pixel32*>(src);
  activation_.dst.data = dst;
  state_.lCurrentSourceFrame = sourceFrame;
  definition_->runProc(&activation_, &functions_);
  ++state_.lCurrentFrame;
}

void ModuleHost::end() {
  if (!running_) return;
  definition_->endProc(&activation_, &functions_);
  running_ = false;
}

int ModuleHost::config(HWND parent) {
  return definition_->configProc(&activation_, &functions_, parent);
}

std::string ModuleHost::summaryText() {
  char buf[128] = {};
  definition_->stringProc(&activation_, &functions_, buf);
  return buf;
}

std::string describeSettings(const MotionFilterData& m) {
  // The path may fill all kLogPathSize bytes with no terminator; the extra zero byte ends the
  // string.
  char name[kLogPathSize + 1] = {};
  std::memcpy(name, m.logPath, kLogPathSize);
  std::string s;
  auto flag = [&](const char* field, uint8_t v) {
    s += std::string(field) + ": " + std::to_string(int(v)) + "\n";
  };
  flag("showVectors", m.showVectors);
  flag("showResidualAfter", m.showResidualAfter);
  flag("showResidualBefore", m.showResidualBefore);
  flag("showCompensated", m.showCompensated);
  flag("drawNothing", m.drawNothing);
  flag("showSource", m.showSource);
  flag("writeLog", m.writeLog);
  s += std::string("logPath: ") + name + "\n";
  flag("rgbArithmetic", m.rgbArithmetic);
  return s;
}
