// Shared helpers of the video tests: temporary directories, synthetic clips
// written losslessly through the FFmpeg libraries, and running the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_io.h"

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// n frames of w x h: a random texture (every byte value occurs) moving by
// (+2, +1) pixels a frame under a square moving by (-1, +2); bits 24-31 zero.
std::vector<Frame> syntheticClip(int32_t w, int32_t h, int n, uint32_t seed);

// Writes frames with the library writer; pixelFormat/codec empty: the defaults.
// With a valid timeBase the frames' pts are written (where the container keeps them).
void writeVideo(const std::string& path, const std::vector<Frame>& frames,
                const std::string& pixelFormat = "", const std::string& codec = "",
                TimeBase timeBase = {}, TimeBase pixelAspect = {}, FrameRate rate = {});
void writeRaw(const std::string& path, const std::vector<Frame>& frames);

// A Matroska file with two FFV1 bgr0 video streams, 0 holding `first` and 1 `second`.
void writeTwoStreams(const std::string& path, const std::vector<Frame>& first,
                     const std::vector<Frame>& second);

std::vector<Frame> readVideo(const std::string& path);
std::vector<Frame> readRaw(const std::string& path, int32_t w, int32_t h);

std::string readFile(const std::string& path);

struct ToolResult {
  int status = -1;     // exit status; -1 if it did not exit normally (a crash)
  std::string errors;  // everything it wrote to stderr
  std::string output;  // and to stdout
};

// Runs the built torvane-me -y (outputs that exist are overwritten) with args,
// in directory `cwd`, standard input read from `input`.
ToolResult runTool(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& input = "/dev/null");

// First index where two frame lists differ, or -1 when equal (sizes included).
int firstDifference(const std::vector<Frame>& a, const std::vector<Frame>& b);
