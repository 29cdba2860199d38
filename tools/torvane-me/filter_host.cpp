#include "filter_host.h"

#include <cstring>
#include <stdexcept>

#include "host/instance_lifecycle.h"

namespace {

// The host side of the module: registered once per process, as an editor
// loads a plug-in once and then creates any number of filter instances.
struct LoadedModule;
LoadedModule* gLoaded = nullptr;  // set before the module's entry point runs

struct LoadedModule {
  FilterModule module{};
  FilterFunctions functions{};
  FilterDefinition definition{};  // our copy of the registered record
  bool registered = false;

  LoadedModule() {
    functions.addFilter = addFilter;
    functions.removeFilter = removeFilter;
    functions.isFPUEnabled = yes;
    functions.isMMXEnabled = yes;
    functions.InitVTables = initVTables;
    gLoaded = this;
    int version = 0, compatible = 0;
    if (VirtualdubFilterModuleInit2(&module, &functions, &version, &compatible) != 0)
      registered = false;
  }
  ~LoadedModule() {
    if (registered) VirtualdubFilterModuleDeinit(&module, &functions);
  }

  static LoadedModule& instance() {
    static LoadedModule loaded;
    return loaded;
  }
  static FilterDefinition* TORVANE_CDECL addFilter(FilterModule* fm, FilterDefinition* fd,
                                                   int fdLen) {
    LoadedModule& self = *gLoaded;
    if (fd == nullptr || fdLen != int(sizeof(FilterDefinition)) || self.registered) return nullptr;
    self.definition = *fd;
    self.definition.module = fm;
    self.registered = true;
    return &self.definition;
  }
  static void TORVANE_CDECL removeFilter(FilterDefinition* fd) {
    if (fd == &gLoaded->definition) gLoaded->registered = false;
  }
  static bool TORVANE_CDECL yes() { return true; }
  static void TORVANE_CDECL initVTables(void*) {}
};

}  // namespace

FilterHost::FilterHost() {
  LoadedModule& loaded = LoadedModule::instance();
  if (!loaded.registered) throw std::runtime_error("the filter module refused to register");
  definition_ = &loaded.definition;
  functions_ = &loaded.functions;
  // The host's raw storage for the instance record.
  instance_.assign(size_t(definition_->inst_data_size), 0xCD);
  activation_.filter = definition_;
  activation_.filter_data = instance_.data();
  activation_.pfsi = &state_;
  definition_->initProc(&activation_, functions_);
}

FilterHost::~FilterHost() { end(); }

void FilterHost::applySettings(const FilterSettings& s) {
  writeSettingsIntoRecord(s, record());
}

void FilterHost::setRowRunner(BlockRowRunner runner, void* runnerCtx) {
  runner_ = runner;
  runnerCtx_ = runnerCtx;
}

bool FilterHost::start(int32_t width, int32_t height) {
  end();
  activation_.dst = VFBitmap{nullptr, width, height, ptrdiff_t(width) * 4};
  activation_.src = activation_.dst;
  definition_->startProc(&activation_, functions_);
  running_ = true;
  if (runner_ != nullptr && ::hasRunBuffers(&record())) {
    record().rowRunner = runner_;
    record().rowRunnerCtx = runnerCtx_;
  }
  if (::hasRunBuffers(&record())) record().analysisOnly = pictureWanted_ ? 0 : 1;
  return hasRunBuffers();
}

bool FilterHost::hasRunBuffers() { return ::hasRunBuffers(&record()); }

void FilterHost::run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame) {
  activation_.src.data = const_cast<Pixel32*>(src);
  activation_.dst.data = dst;
  state_.lCurrentSourceFrame = sourceFrame;
  definition_->runProc(&activation_, functions_);
  ++state_.lCurrentFrame;
}

void FilterHost::end() {
  if (!running_) return;
  definition_->endProc(&activation_, functions_);
  running_ = false;
}

std::string FilterHost::summaryText() {
  char buf[128] = {};
  definition_->stringProc(&activation_, functions_, buf);
  return buf;
}
