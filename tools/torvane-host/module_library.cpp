/*
 * Loads a plug-in library and fills a ModuleEntry with its path, handle and two entry points. The
 * function pointers lead into the loaded library, so they may be used only while the ModuleLibrary
 * object lives.
 */
#include "module_library.h"

#include "frame_io.h"

namespace {

std::string lastError() {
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
  if (p == nullptr) throw ToolError("module '" + path + "' does not export " + name);
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(p));
}

}  // namespace

ModuleLibrary::ModuleLibrary(const std::string& path) {
  library_ = LoadLibraryA(path.c_str());
  if (library_ == nullptr) throw ToolError("cannot load module '" + path + "': " + lastError());
  // From here on a failure must free the library by hand, since a constructor that throws gets no
  // destructor call. The exception then goes on unchanged.
  try {
    entry_.name = path;
    entry_.init = entryPoint<ModuleInitProc>(library_, "VirtualdubFilterModuleInit2", path);
    entry_.deinit = entryPoint<ModuleDeinitProc>(library_, "VirtualdubFilterModuleDeinit", path);
    entry_.instanceHandle = library_;
  } catch (...) {
    FreeLibrary(library_);
    throw;
  }
}

ModuleLibrary::~ModuleLibrary() { FreeLibrary(library_); }
