// The part of torvane-me that uses the FFmpeg libraries (video_source,
// video_sink and their helpers), built as a module of its own and loaded only
// when a video file is read or written (and by --version, for the libraries'
// versions): runs on raw frames and the demo clip and --help never load those
// libraries and the hundred-odd libraries they pull in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame_io.h"
#include "video_sink.h"
#include "video_source.h"

// The module's file name. It is looked for beside the executable, or, when it
// is not there and the executable is in a directory named bin (an installed
// tool), in kVideoModuleInstallDir of the prefix above it.
constexpr char kVideoModuleFile[] = "torvane-me-video.so";
#if defined(TORVANE_VIDEO_MODULE_DIR)
constexpr char kVideoModuleInstallDir[] = TORVANE_VIDEO_MODULE_DIR;  // "lib/torvane-me"
#endif
// Changes whenever the table below does; with the sizes of the records it
// passes, it tells a module of another build, which is refused.
constexpr int kVideoModuleVersion = 5;
constexpr size_t kVideoModuleRecords[] = {sizeof(VideoSourceOptions), sizeof(VideoSinkOptions),
                                          sizeof(VideoStreamInfo), sizeof(Frame)};

// The module's entry points, as its one exported function returns them.
struct VideoModule {
  int version;
  size_t records[4];  // kVideoModuleRecords
  // Routes the libraries' messages (installAvLog); called once on loading.
  void (*installLog)();
  // A VideoFrameSource; throws ToolError.
  std::unique_ptr<FrameSource> (*openSource)(const std::string& path,
                                             const VideoSourceOptions& options);
  // openFrameSink; throws ToolError.
  std::unique_ptr<FrameSink> (*openSink)(const std::string& path, int32_t width, int32_t height,
                                         const VideoSinkOptions& options);
  // The stream of a source that openSource made, nullptr for any other.
  const VideoStreamInfo* (*streamInfo)(const FrameSource& source);
  // Its damaged stretches so far (0 for any other source).
  int64_t (*damagedStretches)(const FrameSource& source);
  // The refusal of an OUTPUT name no format claims, "" for any other.
  std::string (*outputNameProblem)(const std::string& path);
  // The FFmpeg libraries' versions as loaded: "libavutil 57.28.100, ...".
  std::string (*libraryVersions)();
  // joinVideo: the pieces' videos by stream copy.
  std::string (*joinVideo)(const std::vector<std::string>& pieces, const std::string& name,
                           const std::string& writePath);
};

// The table of this build's video code (in the module, and in programs that
// link that code directly).
const VideoModule& linkedVideoModule();
extern "C" const VideoModule* torvaneVideoModule();

// The path the module is loaded from (see kVideoModuleFile).
std::string videoModulePath();
// The loaded module, loaded on the first call with its messages routed; throws
// ToolError naming the module's file when it is missing or cannot be loaded.
const VideoModule& videoModule();
// The stream of a source the module opened; nullptr for any other source (and
// whenever the module is not loaded).
const VideoStreamInfo* videoStreamInfo(const FrameSource& source);
