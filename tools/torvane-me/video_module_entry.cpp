#include "av_util.h"
#include "video_module.h"

namespace {

std::unique_ptr<FrameSource> openSource(const std::string& path,
                                        const VideoSourceOptions& options) {
  return std::make_unique<VideoFrameSource>(path, options);
}

const VideoStreamInfo* streamInfo(const FrameSource& source) {
  const auto* video = dynamic_cast<const VideoFrameSource*>(&source);
  return video != nullptr ? &video->info() : nullptr;
}

int64_t damagedStretches(const FrameSource& source) {
  const auto* video = dynamic_cast<const VideoFrameSource*>(&source);
  return video != nullptr ? video->damagedStretches() : 0;
}

const VideoModule kModule = {kVideoModuleVersion,
                             {kVideoModuleRecords[0], kVideoModuleRecords[1],
                              kVideoModuleRecords[2], kVideoModuleRecords[3]},
                             installAvLog,
                             openSource,
                             openFrameSink,
                             streamInfo,
                             damagedStretches,
                             outputNameProblem};

}  // namespace

const VideoModule& linkedVideoModule() { return kModule; }

extern "C" __attribute__((visibility("default"))) const VideoModule* torvaneVideoModule() {
  return &kModule;
}
