#include "partial_outputs.h"

#include <cstdio>
#include <filesystem>

#include "frame_io.h"
#include "log/motion_log.h"

#if defined(TORVANE_HAVE_VIDEO)
#include "video_module.h"
#endif

int64_t framesThatDecode(const std::string& path, int64_t atMost) {
  int64_t n = 0;
#if defined(TORVANE_HAVE_VIDEO)
  try {
    VideoSourceOptions options;
    options.threads = 1;
    options.stopOnDamage = true;  // a cut-off end is damage: what comes before it counts
    const std::unique_ptr<FrameSource> source = videoModule().openSource(path, options);
    Frame frame;
    while (n < atMost && source->read(frame)) ++n;
  } catch (...) {
    // the frames read so far are what decodes
  }
#else
  (void)path;
  (void)atMost;
#endif
  return n;
}

bool cutFile(const std::string& path, uint64_t bytes) {
  std::error_code ec;
  std::filesystem::resize_file(path, bytes, ec);
  return !ec;
}

bool cutLog(const std::string& path, uint64_t bytes, double meanError, double meanLength) {
  if (!cutFile(path, bytes)) return false;
  // The summary's 66 bytes are rewritten in place: no block of the disk is needed.
  FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const std::string summary = formatSummaryLine(meanError, meanLength);
  const bool written = std::fwrite(summary.data(), 1, summary.size(), f) == summary.size();
  return std::fclose(f) == 0 && written;
}

void removeRegularFile(const std::string& path) {
  std::error_code ec;
  if (path != "-" && std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}
