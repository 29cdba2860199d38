// The soak run: many runs of the filter in one process, as a host that restarts
// runs over and over, with logging on. After every run it reports the resident
// memory, the log's size against 66 + 90 * frames, and the open descriptors.
//
//   torvane_soak [--runs N] [--frames-per-run N] [--size WxH] [--log FILE] [--threads N]
//
// Exits 1 if the log of a run is not exactly its summary slot and one line per
// frame, if a descriptor is left open, if the heap holds more after a later run
// than after the first (with --threads, up to 64 KiB more: freed blocks parked
// in the worker threads' caches count as held), or if the resident memory after a later run exceeds
// that after the first by more than --rss-slack-kb (default 1024; the C
// library keeps some freed memory mapped after a run, once).
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_host.h"

namespace {

long residentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

int openDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory's own descriptor
}

// Bytes the heap holds in live allocations (-1 where the C library cannot say).
long long heapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
  return (long long)mallinfo2().uordblks;
#else
  return -1;
#endif
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A textured picture panned along a slow curve, with a little noise: blocks
// that move by whole and half samples, some that split.
void makeFrame(std::vector<Pixel32>& f, int32_t w, int32_t h, int64_t t) {
  const int ox = int((t * 3) % 97), oy = int((t * 2) % 61);
  uint32_t noise = uint32_t(t) * 2654435761u;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int u = x + ox, v = y + oy;
      const uint32_t r = uint32_t((u * 7 + v * 3) ^ (u * v)) & 0xFF;
      const uint32_t g = uint32_t(u * 5 - v * 9) & 0xFF;
      noise = noise * 1664525u + 1013904223u;
      const uint32_t b = (uint32_t(v * 11) + (noise >> 28)) & 0xFF;
      f[size_t(y) * w + x] = r << 16 | g << 8 | b;
    }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20, framesPerRun = 1000;
  int32_t w = 64, h = 48;
  long slackKb = 1024;
  int threads = 1;
  std::string log = "soak.csv";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i], v = argv[i + 1];
    if (a == "--runs") runs = std::atoi(v.c_str());
    else if (a == "--frames-per-run") framesPerRun = std::atoi(v.c_str());
    else if (a == "--size") std::sscanf(v.c_str(), "%dx%d", &w, &h);
    else if (a == "--log") log = v;
    else if (a == "--rss-slack-kb") slackKb = std::atol(v.c_str());
    else if (a == "--threads") threads = std::max(1, std::atoi(v.c_str()));
    else {
      std::fprintf(stderr, "torvane_soak: unknown option '%s'\n", a.c_str());
      return 2;
    }
  }

  const int fdsBefore = openDescriptors();
  FilterHost host;
  host.setThreads(threads);  // the module's own workers for each run, as torvane-me --threads asks
  FilterSettings s;
  s.writeLog = true;
  s.logPath = log;
  s.showVectors = true;
  host.applySettings(s);

  std::vector<Pixel32> in(size_t(w) * size_t(h)), out(in.size());
  bool ok = true;
  long firstRss = -1, secondRss = -1, maxLaterRss = -1, lastRss = -1;
  long long firstHeap = -1, maxLaterHeap = -1;
  int64_t sourceFrame = 0;
  const auto begin = std::chrono::steady_clock::now();
  std::printf("run  frames  rss_kb  heap_bytes  log_bytes  expected  open_fds\n");
  for (int run = 0; run < runs; ++run) {
    if (!host.start(w, h)) {
      std::fprintf(stderr, "torvane_soak: run %d got no buffers\n", run);
      return 1;
    }
    for (int f = 0; f < framesPerRun; ++f, ++sourceFrame) {
      makeFrame(in, w, h, sourceFrame);
      host.run(in.data(), out.data(), int32_t(sourceFrame % 100000));
    }
    host.end();
    const long rss = residentKb();
    const long long heap = heapInUse();
    const long long bytes = fileSize(log), expected = 66 + 90LL * framesPerRun;
    const int fds = openDescriptors();
    std::printf("%3d  %6d  %6ld  %10lld  %9lld  %8lld  %8d\n", run + 1, framesPerRun, rss, heap,
                bytes, expected, fds);
    std::fflush(stdout);
    if (bytes != expected || fds != fdsBefore) ok = false;
    if (run == 0) {
      firstRss = rss;
      firstHeap = heap;
    } else {
      if (run == 1) secondRss = rss;
      maxLaterRss = std::max(maxLaterRss, rss);
      maxLaterHeap = std::max(maxLaterHeap, heap);
    }
    lastRss = rss;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const long growth = runs > 1 ? maxLaterRss - firstRss : 0;
  const long long heapGrowth = runs > 1 ? maxLaterHeap - firstHeap : 0;
  std::printf("%lld frames in %.1f s (%.0f frames/s)\n", (long long)sourceFrame, seconds,
              double(sourceFrame) / seconds);
  std::printf(
      "resident: %ld kB after run 1, %ld kB after run 2, %ld kB after run %d; largest "
      "after a later run %ld kB (+%ld kB)\n",
      firstRss, secondRss, lastRss, runs, maxLaterRss, growth);
  std::printf("heap in use: %lld bytes after run 1, largest after a later run %lld (%+lld)\n",
              firstHeap, maxLaterHeap, heapGrowth);
  std::printf("descriptors: %d before, %d after\n", fdsBefore, openDescriptors());
  const long long heapSlack = threads > 1 ? 64 * 1024 : 0;
  if (growth > slackKb || heapGrowth > heapSlack) ok = false;
  std::printf("%s\n", ok ? "soak: OK" : "soak: FAILED");
  return ok ? 0 : 1;
}
