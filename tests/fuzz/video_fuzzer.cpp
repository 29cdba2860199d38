// The video reader on arbitrary bytes. The first byte of an input picks the
// file's extension (which steers the libraries' format probing) and, above
// the extension count, the reader's options (stop at damage, keep the coded
// orientation, one decoder thread); the rest is the file. Whatever the bytes, opening and reading
// end in frames of the first frame's size with bits 24-31 clear, or in a ToolError naming the file;
// no other exception and no crash of ours.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "av_util.h"
#include "frame_io.h"
#include "video_source.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace {

std::string gDir;
const char* const kExtensions[] = {"",     ".bin", ".avi", ".mkv", ".mp4", ".mov", ".y4m",
                                   ".png", ".gif", ".bmp", ".ts",  ".nut", ".jpg"};
constexpr size_t kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];
constexpr int kMaxFrames = 8;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "video_fuzzer: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  installAvLog();  // the libraries' messages off stderr, as in the tool
  // A crafted header can make the libraries ask for gigabytes at once; capped,
  // such a request fails inside them and the reader's error path is what runs.
  // 256 MB still holds one 8192x8192 frame of 32-bit pixels.
  av_max_alloc(size_t(256) << 20);
  char dir[] = "/tmp/torvane-video-fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) broken("no work directory");
  gDir = dir;
  std::atexit([] {
    for (const char* ext : kExtensions) unlink((gDir + "/input" + ext).c_str());
    rmdir(gDir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = gDir + "/input" + kExtensions[data[0] % kExtensionCount];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) ||
      std::fclose(f) != 0)
    broken("cannot write " + path);

  try {
    const unsigned mode = data[0] / kExtensionCount;
    VideoSourceOptions options;
    options.stopOnDamage = (mode & 1) != 0;
    options.autorotate = (mode & 2) == 0;
    options.threads = (mode & 4) != 0 ? 1 : 0;
    VideoFrameSource source(path, options);
    const int32_t w = source.width(), h = source.height();
    if (w <= 0 || h <= 0) broken("a source of no size");
    Frame frame;
    for (int n = 0; n < kMaxFrames && source.read(frame); ++n) {
      if (frame.width != w || frame.height != h || frame.pixels.size() != size_t(w) * size_t(h))
        broken("frame " + std::to_string(n) + " is not " + std::to_string(w) + "x" +
               std::to_string(h));
      if (frame.index != n) broken("frame numbers out of order");
      for (Pixel32 p : frame.pixels)
        if (p >> 24 != 0) broken("bits 24-31 set in a decoded pixel");
    }
    source.finish();
  } catch (const ToolError& e) {
    const std::string message = e.what();
    if (message.find(path) == std::string::npos) broken("error does not name the file: " + message);
  }
  unlink(path.c_str());
  return 0;
}
