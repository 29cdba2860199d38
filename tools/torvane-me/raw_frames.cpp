/*
 * Reads and writes headerless 4-byte pixels, one whole frame after another, through a named file
 * or the standard streams. The frame size comes from the caller, so the byte count is the one
 * check on it: the constructor refuses a regular file that is too short, and read() remembers a
 * partial last frame, which finish() reports once read() has returned false. Standard streams are
 * used but not closed here.
 */
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "frame_io.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void setBinary(FILE* f) {
#if defined(_WIN32)
  // Text mode would translate newline bytes that occur inside pixel data.
  _setmode(_fileno(f), _O_BINARY);
#else
  (void)f;
#endif
}

std::string systemError() { return std::strerror(errno); }

}  // namespace

std::string displayPath(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  return "'" + path + "'";
}

std::string lowerExtension(const std::string& path) {
  // Cutting the directory off first keeps a dot in it from counting: "v1.2/clip" has no extension,
  // while "v1.2/clip.BGRA" gives "bgra".
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

bool isRawFramesName(const std::string& path) { return path == "-" || lowerExtension(path) == "bgra"; }

RawFrameSource::RawFrameSource(const std::string& path, int32_t width, int32_t height)
    : path_(path), width_(width), height_(height) {
  if (path == "-") {
    file_ = stdin;
    setBinary(file_);
  } else {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
      throw ToolError("cannot open input " + displayPath(path, false) + ": " + systemError());
    ownsFile_ = true;
    // A regular file shorter than one frame is refused before any frame is allocated.
    struct stat st;
    const int64_t frameBytes = int64_t(width) * height * 4;
    if (fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && int64_t(st.st_size) < frameBytes) {
      // A constructor that throws gets no destructor call, so the file has to be closed here.
      std::fclose(file_);
      file_ = nullptr;
      throw ToolError("input " + displayPath(path, false) + " holds " + std::to_string(st.st_size) +
                      " bytes, less than one " + std::to_string(width) + "x" + std::to_string(height) +
                      " frame (" + std::to_string(frameBytes) + " bytes)");
    }
  }
}

RawFrameSource::~RawFrameSource() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool RawFrameSource::read(Frame& frame) {
  const size_t count = size_t(width_) * size_t(height_);
  frame.width = width_;
  frame.height = height_;
  frame.pixels.resize(count);
  const size_t bytes = count * sizeof(Pixel32);
  auto* dst = reinterpret_cast<unsigned char*>(frame.pixels.data());
  size_t got = 0;
  while (got < bytes) {
    const size_t n = std::fread(dst + got, 1, bytes - got, file_);
    if (n == 0) break;
    got += n;
  }
  // Tested before the length, so that a failed read is not taken for the end of the input.
  if (std::ferror(file_))
    throw ToolError("cannot read input " + displayPath(path_, false) + ": " + systemError());
  if (got < bytes) {
    // Stays 0 when the input ends on a frame boundary. At 1920x1080 a frame is 8294400 bytes, so
    // 20000000 bytes give two frames and 3411200 left over.
    leftover_ = got;
    return false;
  }
  // The file holds little-endian words; so does every host this tool runs on.
  frame.index = framesRead_++;
  return true;
}

void RawFrameSource::finish() {
  if (leftover_ != 0)
    throw ToolError("input " + displayPath(path_, false) + " ends with " +
                    std::to_string(leftover_) + " bytes left over after " +
                    std::to_string(framesRead_) + " whole frames of " + std::to_string(width_) +
                    "x" + std::to_string(height_) + " (" +
                    std::to_string(size_t(width_) * size_t(height_) * 4) + " bytes each)");
}

int64_t RawFrameSource::frameCount() const {
  if (!ownsFile_) return -1;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  // The division drops a partial last frame, which matches the number of times read() succeeds
  // from the start of the file.
  return int64_t(st.st_size) / (int64_t(width_) * height_ * 4);
}

RawFrameSink::RawFrameSink(const std::string& path) : path_(path) {
  if (path == "-") {
    file_ = stdout;
    setBinary(file_);
  } else {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr)
      throw ToolError("cannot create output " + displayPath(path, true) + ": " + systemError());
    ownsFile_ = true;
  }
}

RawFrameSink::~RawFrameSink() {
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

void RawFrameSink::write(const Frame& frame) {
  const size_t bytes = frame.pixels.size() * sizeof(Pixel32);
  // Flushing after each frame passes it on to a reader of a pipe at once and makes a full disk
  // show up at the frame that hit it.
  if (std::fwrite(frame.pixels.data(), 1, bytes, file_) != bytes || std::fflush(file_) != 0)
    throw ToolError("cannot write output " + displayPath(path_, true) + ": " + systemError());
}

// Call this before destruction to learn of a failed final write, since the destructor ignores the
// result of fclose. A second call does nothing.
void RawFrameSink::close() {
  if (file_ == nullptr) return;
  const bool failed = ownsFile_ ? std::fclose(file_) != 0 : std::fflush(file_) != 0;
  // Cleared before the throw, so the destructor does not close the file again.
  file_ = nullptr;
  if (failed) throw ToolError("cannot write output " + displayPath(path_, true) + ": " + systemError());
}
