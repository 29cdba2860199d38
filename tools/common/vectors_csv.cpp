/*
 * Streams motion vectors to a CSV file. The constructor creates the file and writes the header;
 * each writeFrame() then builds a whole frame's lines in memory and writes them at once, and
 * close() reports a last failure that the destructor would drop. writeFrame() needs the file open,
 * so it must not follow close().
 */
#include "vectors_csv.h"

#include <cerrno>
#include <cstring>

#include "frame_io.h"

namespace {

void appendRecord(std::string& out, int32_t frame, int32_t row, int32_t col, int sub,
                  const BlockVector& v, bool split) {
  // Eight ints of at most 11 characters, the split digit, 8 commas, LF and NUL make 99 bytes, so a
  // record fits.
  char line[128];
  const int n =
      std::snprintf(line, sizeof line, "%d,%d,%d,%d,%d,%d,%d,%d,%d\n", int(frame), int(row),
                    int(col), sub, int(v.dx), int(v.dy), int(v.kind), int(v.error), split ? 1 : 0);
  out.append(line, size_t(n));
}

}  // namespace

VectorsCsv::VectorsCsv(const std::string& path) : path_(path) {
  // Binary mode keeps Windows from turning LF into CR LF, which would also make bytes_ wrong.
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr)
    throw ToolError("cannot create vectors file '" + path + "': " + std::strerror(errno));
  static const char kHeader[] = "frame,row,col,sub,dx,dy,kind,error,split\n";
  if (std::fwrite(kHeader, 1, sizeof kHeader - 1, file_) != sizeof kHeader - 1)
    throw ToolError("cannot write vectors file '" + path + "': " + std::strerror(errno));
  bytes_ = sizeof kHeader - 1;
}

VectorsCsv::~VectorsCsv() {
  if (file_ != nullptr) std::fclose(file_);
}

void VectorsCsv::writeFrame(const FrameResult& frame) {
  std::string out;
  const int32_t frameCount = frame.frameCount;
  for (int32_t i = 0; i < frame.blockRows; ++i) {
    for (int32_t j = 0; j < frame.blockCols; ++j) {
      // Vectors lie row by row: with 80 columns, row 2, column 5 is entry 165.
      const BlockVector& v = frame.vectors[size_t(i) * size_t(frame.blockCols) + size_t(j)];
      appendRecord(out, frameCount, i, j, -1, v, v.split);
      if (!v.split) continue;
      for (int k = 0; k < 4; ++k) appendRecord(out, frameCount, i, j, k, *v.sub[k], false);
    }
  }
  if (std::fwrite(out.data(), 1, out.size(), file_) != out.size() || std::fflush(file_) != 0)
    throw ToolError("cannot write vectors file '" + path_ + "': " + std::strerror(errno));
  // Counted after the flush succeeds, so a frame that failed is left out.
  bytes_ += out.size();
}

void VectorsCsv::close() {
  if (file_ == nullptr) return;
  const bool failed = std::fclose(file_) != 0;
  // Cleared before the throw, or the destructor would close the file a second time.
  file_ = nullptr;
  if (failed) throw ToolError("cannot write vectors file '" + path_ + "': " + std::strerror(errno));
}
