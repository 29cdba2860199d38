// The raw-frame reader on arbitrary bytes: a file of any length is read as
// whole frames of the chosen size, the frames hold exactly the file's bytes, and
// a partial last frame ends in a ToolError naming the file, and so does opening
// a file shorter than one frame, never a crash.
// What was read is written back through the raw-frame writer, byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame_io.h"

namespace {

// Set once in LLVMFuzzerInitialize and reused by each input. They are globals because the atexit
// handler captures nothing and still needs the paths.
std::string gDir, gInput, gOutput;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "raw_frames_fuzzer: %s\n", what.c_str());
  std::abort();
}

// An empty body skips fwrite, since an empty vector's data() may be null. The result of fclose
// counts too: buffered bytes may reach the disk, and fail, only there.
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    broken("cannot write " + path);
}

// A file that cannot be opened reads as empty. The caller expects at least one whole frame by
// then, so a missing output still fails its size check.
std::string readFile(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/torvane-raw-fuzz.XXXXXX";
  if (mkdtemp(dir) == nullptr) broken("no work directory");
  gDir = dir;
  gInput = gDir + "/in.raw";
  gOutput = gDir + "/out.raw";
  std::atexit([] {
    unlink(gInput.c_str());
    unlink(gOutput.c_str());
    rmdir(gDir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The provider takes integers from the end of the input, so the file body is the input's front
  // part. Small sizes let short inputs hold several frames.
  const int32_t w = in.ConsumeIntegralInRange<int32_t>(1, 24);
  const int32_t h = in.ConsumeIntegralInRange<int32_t>(1, 24);
  const std::vector<uint8_t> body = in.ConsumeRemainingBytes<uint8_t>();
  writeFile(gInput, body.data(), body.size());

  // For example, 2x3 pixels make 24 bytes a frame; a 50-byte body then has whole = 2 and leftover
  // = 2, so two frames must be read and finish() must throw.
  const size_t frameBytes = size_t(w) * size_t(h) * 4;
  const size_t whole = body.size() / frameBytes, leftover = body.size() % frameBytes;
  // An empty body lands here as well.
  if (whole == 0) {
    try {
      RawFrameSource tooShort(gInput, w, h);
    } catch (const ToolError& e) {
      if (std::string(e.what()).find(gInput) == std::string::npos)
        broken(std::string("error does not name the file: ") + e.what());
      return 0;
    }
    broken("a file shorter than one frame must be refused when opened");
  }
  RawFrameSource source(gInput, w, h);
  {
    RawFrameSink sink(gOutput);
    Frame frame;
    size_t frames = 0;
    while (source.read(frame)) {
      // Checked before the comparison below, which would otherwise read past the end of body.
      if (frames >= whole) broken("more frames than the file holds");
      // The pixel count is tested before memcmp, so a frame of the wrong size is reported and not
      // read out of bounds.
      if (frame.width != w || frame.height != h || frame.index != int64_t(frames) ||
          frame.pixels.size() * 4 != frameBytes ||
          std::memcmp(frame.pixels.data(), body.data() + frames * frameBytes, frameBytes) != 0)
        broken("frame " + std::to_string(frames) + " is not the file's bytes");
      sink.write(frame);
      ++frames;
    }
    if (frames != whole) broken("frames missing: read " + std::to_string(frames));
    // The output must be closed before readFile opens it, or buffered frames could be absent from
    // the copy.
    sink.close();
  }
  bool threw = false;
  try {
    source.finish();
  } catch (const ToolError& e) {
    threw = true;
    if (std::string(e.what()).find(gInput) == std::string::npos)
      broken(std::string("error does not name the file: ") + e.what());
  }
  if (threw != (leftover != 0)) broken("a partial last frame must be reported, and only that");
  const std::string copied = readFile(gOutput);
  if (copied.size() != whole * frameBytes ||
      (!copied.empty() && std::memcmp(copied.data(), body.data(), copied.size()) != 0))
    broken("the written frames are not the frames read");
  return 0;
}
