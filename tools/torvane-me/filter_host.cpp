#include "filter_host.h"

#include <cstring>
#include <stdexcept>

#include "host/instance_lifecycle.h"

namespace {

// The host side of registration: one filter, kept in a static slot.
FilterDefinition gHosted{};
bool gRegistered = false;

FilterDefinition* TORVANE_CDECL hostAddFilter(FilterModule* fm, FilterDefinition* fd, int fdLen) {
  if (fd == nullptr || fdLen != int(sizeof(FilterDefinition)) || gRegistered) return nullptr;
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

}  // namespace

FilterHost::FilterHost() {
  functions_.addFilter = hostAddFilter;
  functions_.removeFilter = hostRemoveFilter;
  functions_.isFPUEnabled = hostTrue;
  functions_.isMMXEnabled = hostTrue;
  functions_.InitVTables = hostInitVTables;
  int version = 0, compatible = 0;
  if (VirtualdubFilterModuleInit2(&module_, &functions_, &version, &compatible) != 0 ||
      !gRegistered)
    throw std::runtime_error("the filter module refused to register");
  definition_ = &gHosted;
  // The host's raw storage for the instance record.
  instance_.assign(size_t(definition_->inst_data_size), 0xCD);
  activation_.filter = definition_;
  activation_.filter_data = instance_.data();
  activation_.pfsi = &state_;
  definition_->initProc(&activation_, &functions_);
}

FilterHost::~FilterHost() {
  end();
  VirtualdubFilterModuleDeinit(&module_, &functions_);
}

void FilterHost::applySettings(const FilterSettings& s) {
  MotionFilterData& m = record();
  m.showResidualAfter = s.picture == FilterSettings::Picture::ResidualAfter;
  m.showResidualBefore = s.picture == FilterSettings::Picture::ResidualBefore;
  m.showCompensated = s.picture == FilterSettings::Picture::Compensated;
  m.showSource = s.picture == FilterSettings::Picture::Source;
  m.showVectors = s.showVectors;
  m.rgbArithmetic = s.rgbArithmetic;
  m.writeLog = s.writeLog;
  m.drawNothing = s.drawNothing;
  std::memset(m.logPath, 0, sizeof(m.logPath));
  std::strncpy(m.logPath, s.logPath.c_str(), sizeof(m.logPath) - 1);
}

bool FilterHost::start(int32_t width, int32_t height) {
  end();
  activation_.dst = VFBitmap{nullptr, width, height, ptrdiff_t(width) * 4};
  activation_.src = activation_.dst;
  definition_->startProc(&activation_, &functions_);
  running_ = true;
  return hasRunBuffers();
}

bool FilterHost::hasRunBuffers() { return ::hasRunBuffers(&record()); }

void FilterHost::run(const Pixel32* src, Pixel32* dst, int32_t sourceFrame) {
  activation_.src.data = const_cast<Pixel32*>(src);
  activation_.dst.data = dst;
  state_.lCurrentSourceFrame = sourceFrame;
  definition_->runProc(&activation_, &functions_);
  ++state_.lCurrentFrame;
}

void FilterHost::end() {
  if (!running_) return;
  definition_->endProc(&activation_, &functions_);
  running_ = false;
}

std::string FilterHost::summaryText() {
  char buf[128] = {};
  definition_->stringProc(&activation_, &functions_, buf);
  return buf;
}
