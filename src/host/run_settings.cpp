/*
 * Merges the host's requests, the environment and the record's flags into a run's RunConfig.
 * startingRunConfig gives the first value; applyRecordSettings then overlays the flag-driven
 * fields, registers the observers again and snapshots the settings bytes. refreshRunSettings
 * compares the record with that snapshot and reapplies only on a difference.
 */
#include "host/run_settings.h"

#include <cstring>

#include "engine/engine.h"
#include "log/motion_log.h"
#include "pipeline/kernel_table.h"

namespace {

void writeLogLine(void* ctx, const FrameResult& result) {
  writeRecordLog(static_cast<const MotionFilterData*>(ctx), result);
}

}  // namespace

RunConfig startingRunConfig(const HostRequests& requests, const RunEnvironment& environment) {
  RunConfig config{};
  // Requests count from 1, and 0 means none: cpuLevel 2 gives CpuLevel(1), Sse2, while 0 takes the
  // environment's cap.
  config.kernels =
      &kernelTable(requests.cpuLevel > 0 ? CpuLevel(requests.cpuLevel - 1) : environment.cpuCap);
  config.searchMode =
      requests.searchMode > 0 ? SearchMode(requests.searchMode - 1) : environment.search;
  config.tieRule = requests.tieRule == int8_t(TieRule::Nearest) ? TieRule::Nearest : TieRule::First;
  config.stageTimes = environment.stageTimes ? 1 : 0;
  config.analysisOnly = requests.analysisOnly;
  config.planesOnly = requests.planesOnly;
  config.runner = requests.runner;
  return config;
}

void applyRecordSettings(MotionFilterData* mfd) {
  RunConfig config = runConfig(mfd->run);  // the level, search, threads and host's choice stay
  config.picture = flaggedPicture(pictureFlags(*mfd), kRenderPrecedence);
  config.drawNothing = mfd->drawNothing;
  config.showVectors = mfd->showVectors;
  config.rgbArithmetic = mfd->rgbArithmetic;
  configureRun(&mfd->run, config);
  // Without this, each reapply would register the log and the host's observer once more.
  clearFrameObservers(&mfd->run);
  if (mfd->writeLog) addFrameObserver(&mfd->run, FrameObserver{writeLogLine, mfd, true, nullptr});
  if (mfd->requests.observer.fn != nullptr) addFrameObserver(&mfd->run, mfd->requests.observer);
  std::memcpy(mfd->derivedFrom, &mfd->showVectors, kSettingsBytes);
}

void refreshRunSettings(MotionFilterData* mfd) {
  // Compares raw bytes from showVectors on, so a field outside those kSettingsBytes triggers no
  // reapply.
  if (std::memcmp(mfd->derivedFrom, &mfd->showVectors, kSettingsBytes) != 0)
    applyRecordSettings(mfd);
}

void writeRecordLog(const MotionFilterData* mfd, const FrameResult& result) {
  char path[kLogPathSize];
  std::memcpy(path, mfd->logPath, kLogPathSize);
  // A path filling the whole array loses its last character instead of being read past its end.
  path[kLogPathSize - 1] = '\0';
  writeMotionLog(path, result.frameCount, result.statistics, result.sourceFrame);
}
