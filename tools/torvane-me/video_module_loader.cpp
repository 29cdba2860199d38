#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>
#include <mutex>

#include "video_module.h"

namespace {

// Atomic because videoStreamInfo reads it without the lock.
std::atomic<const VideoModule*> gLoaded{nullptr};

// The directory of the running executable, with its trailing slash.
std::string executableDirectory() {
  char path[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0)
    throw ToolError(std::string("cannot find the executable's directory: ") + std::strerror(errno));
  // readlink adds no terminator, so the returned length bounds the string.
  std::string dir(path, size_t(n));
  return dir.substr(0, dir.find_last_of('/') + 1);
}

const VideoModule* load() {
  const std::string file = videoModulePath();
  auto refuse = [&](std::string why) {
    if (why.compare(0, file.size() + 2, file + ": ") == 0) why.erase(0, file.size() + 2);
    return ToolError("cannot load the video module " + file + ": " + why +
                     " (video files need it; --raw and --demo do not)");
  };
  // Never unloaded: the objects it makes live until the process ends.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    throw refuse(error != nullptr ? error : "unknown error");
  }
  using Entry = const VideoModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "torvaneVideoModule"));
  const VideoModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kVideoModuleVersion ||
      !std::equal(std::begin(kVideoModuleRecords), std::end(kVideoModuleRecords), module->records))
    throw refuse("it belongs to another build of torvane-me");
  module->installLog();
  return module;
}

}  // namespace

std::string videoModulePath() {
  const std::string dir = executableDirectory();
  // A build tree keeps both side by side (whatever its directory's name); an
  // installed tool (PREFIX/bin/torvane-me) keeps the module under the same
  // prefix, wherever the prefix was moved.
  const std::string beside = dir + kVideoModuleFile, bin = "/bin/";
  if (::access(beside.c_str(), F_OK) != 0 && dir.size() >= bin.size() &&
      dir.compare(dir.size() - bin.size(), bin.size(), bin) == 0)
    return dir.substr(0, dir.size() - bin.size() + 1) + kVideoModuleInstallDir + "/" +
           kVideoModuleFile;
  return beside;
}

const VideoModule& videoModule() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (gLoaded == nullptr) gLoaded = load();
  return *gLoaded.load();
}

const VideoStreamInfo* videoStreamInfo(const FrameSource& source) {
  const VideoModule* module = gLoaded.load();
  return module != nullptr ? module->streamInfo(source) : nullptr;
}
