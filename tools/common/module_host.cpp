/*
 * Registers a filter module through a service table, then drives an instance of its filter through
 * the callbacks init, start, run and end. The registration keeps a copy of the module's
 * definition, and each host calls through that copy. Results come back through function pointers
 * placed in the instance record. What an observer throws is held until runProc has returned and
 * then thrown by run(), so no exception crosses the module's frames.
 */
#include "module_host.h"

#include "frame_io.h"

#include <utility>

namespace {

RegisteredModule* gRegistering = nullptr;  // the module whose service table is in use

bool TORVANE_CDECL hostTrue() { return true; }
void TORVANE_CDECL hostInitVTables(void*) {}

}  // namespace

RegisteredModule::RegisteredModule(const ModuleEntry& entry, bool refuseRegistration)
    : entry_(entry), refuse_(refuseRegistration) {
  // Thrown before gRegistering is touched, so the registration already in place keeps working.
  if (gRegistering != nullptr) throw ToolError("a filter module is already registered");
  functions_.addFilter = addFilter;
  functions_.removeFilter = removeFilter;
  functions_.isFPUEnabled = hostTrue;
  functions_.isMMXEnabled = hostTrue;
  functions_.InitVTables = hostInitVTables;
  module_.hInstModule = entry_.instanceHandle;
  // Must precede init, which calls back into addFilter, and addFilter finds this object here.
  gRegistering = this;

  // Start values that let the error message tell versions never written from versions reported.
  constexpr int kUnset = -12345;
  int version = kUnset, compatible = kUnset;
  const int status = entry_.init(&module_, &functions_, &version, &compatible);
  // A constructor that throws gets no destructor call, so each failure path clears gRegistering
  // itself.
  if (status != 0 || !registered_) {
    gRegistering = nullptr;
    const bool untouched = version == kUnset && compatible == kUnset;
    throw ToolError("module '" + entry_.name +
                    "' did not register its filter: VirtualdubFilterModuleInit2 returned " +
                    std::to_string(status) +
                    (untouched ? ", version and compatibility left untouched"
                               : ", version " + std::to_string(version) + " compatibility " +
                                     std::to_string(compatible)));
  }
  if (version != kFilterDefinitionVersion || compatible != kFilterDefinitionCompatible) {
    // The filter is registered by now, so the module is told to deregister before the throw.
    entry_.deinit(&module_, &functions_);
    gRegistering = nullptr;
    throw ToolError("module '" + entry_.name + "' reports filter definition version " +
                    std::to_string(version) + ", compatible down to " + std::to_string(compatible));
  }
}

RegisteredModule::~RegisteredModule() {
  // Runs while gRegistering still points here, so a removeFilter call from the module finds its
  // object.
  entry_.deinit(&module_, &functions_);
  gRegistering = nullptr;
}

FilterDefinition* TORVANE_CDECL RegisteredModule::addFilter(FilterModule* fm, FilterDefinition* fd,
                                                            int fdLen) {
  RegisteredModule* self = gRegistering;
  // A different length means a record laid out differently from ours, so copying it would misread
  // it. There is one slot, so a second filter is refused as well.
  if (self == nullptr || self->refuse_ || fd == nullptr || fdLen != int(sizeof(FilterDefinition)) ||
      self->registered_)
    return nullptr;
  self->definition_ = *fd;
  self->definition_.module = fm;
  self->registered_ = true;
  // The address of the copy is the handle, and removeFilter recognises the filter by it.
  return &self->definition_;
}

void TORVANE_CDECL RegisteredModule::removeFilter(FilterDefinition* fd) {
  RegisteredModule* self = gRegistering;
  if (self != nullptr && fd == &self->definition_) self->registered_ = false;
}

ModuleHost::ModuleHost(RegisteredModule& module)
    : functions_(&module.functions()), definition_(&module.definition()) {
  // The host's raw storage for the instance record.
  instance_.assign(size_t(definition_->inst_data_size), 0xCD);
  // The activation holds raw pointers to instance_ and state_, so instance_ must not be resized
  // after this.
  activation_.filter = definition_;
  activation_.filter_data = instance_.data();
  activation_.pfsi = &state_;
  definition_->initProc(&activation_, functions_);
}

ModuleHost::~ModuleHost() { end(); }

void ModuleHost::addFrameObserver(Observer observer) {
  observers_.push_back(std::move(observer));
  registerObservers();
}

void ModuleHost::addBandObserver(BandObserver observer) {
  bandObservers_.push_back(std::move(observer));
  registerObservers();
}

void ModuleHost::registerObservers() {
  // Rebuilt after each addition, so the band callback stays null until a band observer exists.
  record().requests.observer =
      FrameObserver{observe, this, false, bandObservers_.empty() ? nullptr : observeBand};
}

void ModuleHost::observeBand(void* self, const FrameResult& result, int32_t y0, int32_t y1) {
  auto* host = static_cast<ModuleHost*>(self);
  try {
    for (const BandObserver& o : host->bandObservers_) o(result, y0, y1);
  } catch (...) {
    // Bands finish on several threads, so the lock guards the slot; the first error stored is
    // kept.
    const std::lock_guard<std::mutex> lock(host->bandErrorLock_);
    if (!host->bandError_) host->bandError_ = std::current_exception();
  }
}

void ModuleHost::observe(void* self, const FrameResult& result) {
  auto* host = static_cast<ModuleHost*>(self);
  // The bands are all done: what one of them threw is the frame's error.
  if (host->bandError_ && !host->observerError_) host->observerError_ = host->bandError_;
  // Cleared even when an older error is kept, so it cannot leak into the next frame.
  host->bandError_ = nullptr;
  if (host->observerError_) return;
  try {
    for (const Observer& o : host->observers_) o(result);
  } catch (...) {
    host->observerError_ = std::current_exception();
  }
}

void ModuleHost::applySettings(const FilterSettings& s) { writeSettingsIntoRecord(s, record()); }

bool ModuleHost::start(int32_t width, int32_t height) {
  // Ends a run still open, so each startProc is paired with an endProc.
  end();
  // The last value is a row's length in bytes: 320 pixels give 1280. The data pointers are set per
  // frame.
  activation_.dst = VFBitmap{nullptr, width, height, ptrdiff_t(width) * 4};
  activation_.src = activation_.dst;
  definition_->startProc(&activation_, functions_);
  // Set even when the run got no buffers, so end() still calls endProc.
  running_ = true;
  return hasRunBuffers();
}

bool ModuleHost::hasRunBuffers() { return ::hasRunBuffers(&record()); }

void ModuleHost::run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame) {
  activation_.src.data = const_cast<Pixel32*>(src);
  activation_.dst.data = dst;
  state_.lCurrentSourceFrame = sourceFrame;
  definition_->runProc(&activation_, functions_);
  ++state_.lCurrentFrame;
  // The exchange empties the slot before throwing, so a later run() does not throw the same error
  // again.
  if (observerError_) std::rethrow_exception(std::exchange(observerError_, nullptr));
}

void ModuleHost::prime(const Pixel32* src, int32_t framesBefore) {
  // Zero stands for no priming, so smaller counts are raised to 1.
  record().requests.primeAs = framesBefore > 0 ? framesBefore : 1;
  activation_.src.data = const_cast<Pixel32*>(src);
  activation_.dst.data = const_cast<Pixel32*>(src);
  definition_->runProc(&activation_, functions_);
  record().requests.primeAs = 0;  // a run without buffers leaves it set
}

void ModuleHost::end() {
  if (!running_) return;
  definition_->endProc(&activation_, functions_);
  running_ = false;
}

int ModuleHost::config(void* parentWindow) {
  return definition_->configProc(&activation_, functions_, parentWindow);
}

std::string ModuleHost::summaryText() {
  char buf[128] = {};
  definition_->stringProc(&activation_, functions_, buf);
  return buf;
}
