extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include "av_util.h"
#include "video_join.h"
#include "video_module.h"

namespace {

std::unique_ptr<FrameSource> openSource(const std::string& path,
                                        const VideoSourceOptions& options) {
  return std::make_unique<VideoFrameSource>(path, options);
}

// The pointer form of dynamic_cast gives null for a source of another class instead of throwing.
// The result points at what info() refers to, not at a copy.
const VideoStreamInfo* streamInfo(const FrameSource& source) {
  const auto* video = dynamic_cast<const VideoFrameSource*>(&source);
  return video != nullptr ? &video->info() : nullptr;
}

// A result of 0 does not tell an undamaged video from a source of another class.
int64_t damagedStretches(const FrameSource& source) {
  const auto* video = dynamic_cast<const VideoFrameSource*>(&source);
  return video != nullptr ? video->damagedStretches() : 0;
}

// The versions of the libraries this process runs with, which may be newer
// than the headers it was built with.
std::string libraryVersions() {
  // Each library packs its version into one integer, major above bit 16, minor in bits 8-15, micro
  // in bits 0-7: 3742820 reads as 57.28.100.
  const struct {
    const char* name;
    unsigned version;
  } libraries[] = {{"libavutil", avutil_version()},
                   {"libavcodec", avcodec_version()},
                   {"libavformat", avformat_version()},
                   {"libswscale", swscale_version()}};
  std::string text;
  for (const auto& l : libraries)
    text += (text.empty() ? "" : ", ") + std::string(l.name) + " " +
            std::to_string(AV_VERSION_MAJOR(l.version)) + "." +
            std::to_string(AV_VERSION_MINOR(l.version)) + "." +
            std::to_string(AV_VERSION_MICRO(l.version));
  return text;
}

// Initialised by position, so the entries must keep the order of VideoModule's fields. The record
// sizes are copied singly because an array cannot initialise another; the loader compares them
// with its own.
const VideoModule kModule = {kVideoModuleVersion,
                             {kVideoModuleRecords[0], kVideoModuleRecords[1],
                              kVideoModuleRecords[2], kVideoModuleRecords[3]},
                             installAvLog,
                             openSource,
                             openFrameSink,
                             streamInfo,
                             damagedStretches,
                             outputNameProblem,
                             libraryVersions,
                             joinVideo};

}  // namespace

const VideoModule& linkedVideoModule() { return kModule; }

// C linkage keeps the name unmangled for the loader's dlsym lookup, and default visibility keeps
// it exported even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const VideoModule* torvaneVideoModule() {
  return &kModule;
}
