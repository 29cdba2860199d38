#include "video_test_support.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "video_sink.h"
#include "video_source.h"

namespace {

uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/torvane-video-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  for (const auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
    if (e.is_directory(ec)) std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<Frame> syntheticClip(int32_t w, int32_t h, int n, uint32_t seed) {
  std::vector<Frame> frames;
  for (int f = 0; f < n; ++f) {
    Frame fr;
    fr.width = w;
    fr.height = h;
    fr.index = f;
    fr.pixels.resize(size_t(w) * size_t(h));
    const int sx = w / 3 - f, sy = h / 4 + 2 * f, side = std::max(1, w / 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t p;
        if (x >= sx && x < sx + side && y >= sy && y < sy + side)
          p = mix(uint32_t(x - sx) * 977u + uint32_t(y - sy) * 131u + seed * 7u + 0x1234u);
        else
          p = mix(uint32_t(x - 2 * f + 4096) * 65599u + uint32_t(y - f + 4096) * 2654435761u + seed);
        fr.pixels[size_t(y) * size_t(w) + size_t(x)] = p & 0x00FFFFFFu;
      }
    frames.push_back(std::move(fr));
  }
  return frames;
}

void writeVideo(const std::string& path, const std::vector<Frame>& frames,
                const std::string& pixelFormat, const std::string& codec, TimeBase timeBase,
                TimeBase pixelAspect) {
  VideoSinkOptions o;
  o.timeBase = timeBase;
  o.pixelAspect = pixelAspect;
  o.pixelFormat = pixelFormat;
  o.codec = codec;
  VideoFrameSink sink(path, frames.at(0).width, frames.at(0).height, o);
  for (const Frame& f : frames) sink.write(f);
  sink.close();
}

void writeRaw(const std::string& path, const std::vector<Frame>& frames) {
  RawFrameSink sink(path);
  for (const Frame& f : frames) sink.write(f);
  sink.close();
}

std::vector<Frame> readVideo(const std::string& path) {
  VideoFrameSource source(path, -1);
  std::vector<Frame> frames;
  Frame f;
  while (source.read(f)) frames.push_back(f);
  source.finish();
  return frames;
}

std::vector<Frame> readRaw(const std::string& path, int32_t w, int32_t h) {
  RawFrameSource source(path, w, h);
  std::vector<Frame> frames;
  Frame f;
  while (source.read(f)) frames.push_back(f);
  source.finish();
  return frames;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolResult runTool(const std::vector<std::string>& args, const std::string& cwd) {
  const std::string errFile = cwd + "/.tool-stderr", outFile = cwd + "/.tool-stdout";
  std::string cmd = "cd " + quote(cwd) + " && " + quote(TORVANE_ME_PATH);
  for (const std::string& a : args) cmd += " " + quote(a);
  cmd += " </dev/null 2>" + quote(errFile) + " >" + quote(outFile);
  const int raw = std::system(cmd.c_str());
  ToolResult r;
  if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  r.errors = readFile(errFile);
  r.output = readFile(outFile);
  std::remove(errFile.c_str());
  std::remove(outFile.c_str());
  return r;
}

int firstDifference(const std::vector<Frame>& a, const std::vector<Frame>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].pixels != b[i].pixels) return int(i);
  return a.size() == b.size() ? -1 : int(n);
}
