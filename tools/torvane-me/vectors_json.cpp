#include "vectors_json.h"

#include <cerrno>
#include <cstring>

#include "frame_io.h"

namespace {

void appendVector(std::string& out, const BlockVector& v) {
  const HalfPelVector h = inHalfPels(v);
  char buf[128];
  std::snprintf(buf, sizeof buf, "{\"x\":%d,\"y\":%d,\"plane\":%d,\"sad\":%d", int(h.x), int(h.y),
                int(v.kind), int(v.error));
  out += buf;
}

}  // namespace

HalfPelVector inHalfPels(const BlockVector& v) {
  return HalfPelVector{2 * v.dx + ((v.kind & HalfHorizontal) ? 1 : 0),
                       2 * v.dy + ((v.kind & HalfVertical) ? 1 : 0)};
}

std::string formatVectorsJson(const FrameResult& frame, double time) {
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"frame\":%d,\"time\":%.6f,\"grid\":{\"rows\":%d,\"cols\":%d},\"blocks\":[",
                int(frame.sourceFrame), time, int(frame.blockRows), int(frame.blockCols));
  std::string out = head;
  const size_t blocks = size_t(frame.blockRows) * size_t(frame.blockCols);
  for (size_t b = 0; b < blocks; ++b) {
    const BlockVector& v = frame.vectors[b];
    if (b > 0) out += ',';
    appendVector(out, v);
    if (!v.split) {
      out += ",\"split\":false}";
      continue;
    }
    out += ",\"split\":true,\"quarters\":[";
    for (int k = 0; k < 4; ++k) {
      if (k > 0) out += ',';
      appendVector(out, *v.sub[k]);
      out += '}';
    }
    out += "]}";
  }
  return out + "]}\n";
}

VectorsJson::VectorsJson(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr)
    throw ToolError("cannot create vectors file " + displayPath(path, true) + ": " +
                    std::strerror(errno));
}

VectorsJson::~VectorsJson() {
  if (file_ != nullptr) std::fclose(file_);
}

void VectorsJson::writeFrame(const FrameResult& frame, double time) {
  const std::string line = formatVectorsJson(frame, time);
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0)
    throw ToolError("cannot write vectors file " + displayPath(path_, true) + ": " +
                    std::strerror(errno));
  bytes_ += line.size();
}

void VectorsJson::close() {
  if (file_ == nullptr) return;
  const bool failed = std::fclose(file_) != 0;
  file_ = nullptr;
  if (failed)
    throw ToolError("cannot write vectors file " + displayPath(path_, true) + ": " +
                    std::strerror(errno));
}
