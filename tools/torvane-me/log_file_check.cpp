#include "log_file_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "frame_io.h"

void checkLogCanBeWritten(const std::string& path) {
  const std::string name = displayPath(path, true);
  struct stat st;
  const bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode))
    throw ToolError("cannot write log " + name + ": it is a directory");
  // The filter rewrites the log's first line after every frame, which only a
  // regular file can take (a device such as /dev/full would fail or drop it).
  if (existed && !S_ISREG(st.st_mode))
    throw ToolError("cannot write log " + name + ": it is not a regular file");
  // Appending creates a missing file and changes no byte of an existing one;
  // the filter itself starts the log afresh at the first frame.
  FILE* f = std::fopen(path.c_str(), "ab");
  if (f == nullptr) throw ToolError("cannot create log " + name + ": " + std::strerror(errno));
  std::fclose(f);
  if (!existed) std::remove(path.c_str());
}

std::string logShortfall(const std::string& path, uint64_t expectedBytes, int64_t frames) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == expectedBytes)
    return "";
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int64_t lines = 0;
  for (size_t at = text.find("Frame #,"); at != std::string::npos;
       at = text.find("Frame #,", at + 1))
    ++lines;
  return "the log " + displayPath(path, true) + " holds " + std::to_string(lines) + " of the " +
         std::to_string(frames) + " frames processed: writing it failed part-way";
}
