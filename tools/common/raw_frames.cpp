#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "frame_io.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#endif

namespace {

void setBinary(FILE* f) {
#if defined(_WIN32)
  _setmode(_fileno(f), _O_BINARY);
#else
  (void)f;
#endif
}

std::string systemError() { return std::strerror(errno); }

#if !defined(_WIN32)
// A mapped file that another program cuts short faults (SIGBUS) where the
// filter reads a page past its new end. While a file is mapped, the handler
// puts a page of zeros in place of such a page and notes it; the source's
// next read reports the input as cut short, so the run ends with an error
// and every output finished. Faults elsewhere keep their usual disposition.
std::atomic<const unsigned char*> gMapBase{nullptr};
std::atomic<size_t> gMapBytes{0};
std::atomic<int> gMapCut{0};  // set by the handler, read by the reader
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free);
uintptr_t gPageSize = 4096;
struct sigaction gPreviousBusAction;

extern "C" void onBusError(int signal, siginfo_t* info, void* context) {
  const unsigned char* base = gMapBase.load();
  const auto* at = static_cast<const unsigned char*>(info->si_addr);
  if (base != nullptr && at >= base && at < base + gMapBytes.load()) {
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~(gPageSize - 1));
    if (mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
        MAP_FAILED) {
      gMapCut.store(1);
      return;  // the read is repeated and finds zeros
    }
  }
  // Not a page of the mapping: as before the mapping (returning repeats the fault).
  sigaction(signal, &gPreviousBusAction, nullptr);
  (void)context;
}

// The whole of a regular file, or nullptr (then the source reads it).
const unsigned char* mapFile(int fd, size_t bytes) {
  const unsigned char* expected = nullptr;
  if (bytes == 0 ||
      !gMapBase.compare_exchange_strong(expected, reinterpret_cast<const unsigned char*>(1)))
    return nullptr;  // another source holds the handler
  void* p = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (p == MAP_FAILED || sigaction(SIGBUS, &action, &gPreviousBusAction) != 0) {
    if (p != MAP_FAILED) munmap(p, bytes);
    gMapBase.store(nullptr);
    return nullptr;
  }
  madvise(p, bytes, MADV_SEQUENTIAL);
  gPageSize = uintptr_t(sysconf(_SC_PAGESIZE));
  gMapCut.store(0);
  gMapBytes.store(bytes);
  gMapBase.store(static_cast<const unsigned char*>(p));
  return static_cast<const unsigned char*>(p);
}

void unmapFile(const unsigned char* base, size_t bytes) {
  sigaction(SIGBUS, &gPreviousBusAction, nullptr);
  munmap(const_cast<unsigned char*>(base), bytes);
  gMapBytes.store(0);
  gMapBase.store(nullptr);
}
#endif

}  // namespace

std::string displayPath(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  return "'" + path + "'";
}

std::string lowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

bool isRawFramesName(const std::string& path) {
  const std::string ext = lowerExtension(path);
  if (path == "-" || ext == "bgra" || ext == "raw") return true;
#if !defined(_WIN32)
  // A device or a pipe (/dev/null, /dev/stdout, a FIFO) has no format of its
  // own to be chosen by: it takes raw frames, as standard output does.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return true;
#endif
  return false;
}

RawFrameSource::RawFrameSource(const std::string& path, int32_t width, int32_t height, bool mapped)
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
      std::fclose(file_);
      file_ = nullptr;
      throw ToolError("input " + displayPath(path, false) + " holds " + std::to_string(st.st_size) +
                      " bytes, less than one " + std::to_string(width) + "x" +
                      std::to_string(height) + " frame (" + std::to_string(frameBytes) + " bytes)");
    }
#if !defined(_WIN32)
    if (mapped && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= SIZE_MAX) {
      map_ = mapFile(fileno(file_), size_t(st.st_size));
      if (map_ != nullptr) mapBytes_ = size_t(st.st_size);
    }
#else
    (void)mapped;
#endif
  }
}

RawFrameSource::~RawFrameSource() {
#if !defined(_WIN32)
  if (map_ != nullptr) unmapFile(map_, mapBytes_);
#endif
  if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool RawFrameSource::read(Frame& frame) {
  const size_t count = size_t(width_) * size_t(height_);
  frame.width = width_;
  frame.height = height_;
  frame.mapped = nullptr;
#if !defined(_WIN32)
  if (map_ != nullptr && !pastMap_) {
    // The file as it is now: one that shrank is cut short, not a shorter input.
    struct stat st;
    if (gMapCut.load() != 0 || fstat(fileno(file_), &st) != 0 || uint64_t(st.st_size) < mapBytes_)
      throw ToolError("input " + displayPath(path_, false) + " was cut short while it was read");
    const size_t bytes = count * sizeof(Pixel32);
    const size_t at = size_t(framesRead_) * bytes;
    if (mapBytes_ - at >= bytes) {
      // The frame's pages are faulted in here, on the reader's thread: the
      // filter's threads would otherwise take those faults at once, queueing
      // on the process's page-table lock. A page cut off meanwhile reads as
      // zeros, and the frame is refused.
      unsigned sum = 0;
      for (size_t page = 0; page < bytes; page += size_t(gPageSize))
        sum += *static_cast<const volatile unsigned char*>(map_ + at + page);
      (void)sum;
      if (gMapCut.load() != 0)
        throw ToolError("input " + displayPath(path_, false) + " was cut short while it was read");
      frame.mapped = reinterpret_cast<const Pixel32*>(map_ + at);
      frame.index = framesRead_++;
      return true;
    }
    // Past the frames mapped: what follows (the rest of a frame, or frames
    // written to the file since it was opened) is read.
    pastMap_ = true;
    if (fseeko(file_, off_t(at), SEEK_SET) != 0)
      throw ToolError("cannot read input " + displayPath(path_, false) + ": " + systemError());
  }
#endif
  frame.pixels.resize(count);
  const size_t bytes = count * sizeof(Pixel32);
  auto* dst = reinterpret_cast<unsigned char*>(frame.pixels.data());
  size_t got = 0;
  while (got < bytes) {
    const size_t n = std::fread(dst + got, 1, bytes - got, file_);
    if (n == 0) break;
    got += n;
  }
  if (std::ferror(file_))
    throw ToolError("cannot read input " + displayPath(path_, false) + ": " + systemError());
  if (got < bytes) {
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
  if (std::fwrite(frame.pixels.data(), 1, bytes, file_) != bytes || std::fflush(file_) != 0)
    throw ToolError("cannot write output " + displayPath(path_, true) + ": " + systemError());
}

void RawFrameSink::close() {
  if (file_ == nullptr) return;
  const bool failed = ownsFile_ ? std::fclose(file_) != 0 : std::fflush(file_) != 0;
  file_ = nullptr;
  if (failed)
    throw ToolError("cannot write output " + displayPath(path_, true) + ": " + systemError());
}
