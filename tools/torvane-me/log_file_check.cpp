#include "log_file_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
