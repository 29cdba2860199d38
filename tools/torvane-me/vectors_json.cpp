/*
 * Turns a frame's block vectors into one line of JSON and passes it to a text output. Each vector
 * is converted to half pels, then printed as an object left open, so that the caller can add the
 * split fields and close it.
 */
#include "vectors_json.h"

#include <cstdio>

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
  // With dx = -3 and HalfHorizontal set in kind, x is -6 + 1 = -5: the half sample is added, even
  // to a negative offset.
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
      // Reached only when split is set, so all four sub entries must then hold a vector.
      appendVector(out, *v.sub[k]);
      out += '}';
    }
    out += "]}";
  }
  return out + "]}\n";
}

VectorsJson::VectorsJson(const std::string& path) : out_(path, "vectors file") {}

void VectorsJson::writeFrame(const FrameResult& frame, double time) {
  out_.write(formatVectorsJson(frame, time));
}
